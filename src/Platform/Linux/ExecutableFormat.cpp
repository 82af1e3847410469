/*
 * Tells native Linux programs and scripts apart from Windows programs by reading the start of the
 * file. For Windows PE files it also reads the machine field after the PE signature.
 */
#include "Platform/ExecutableFormat.h"

#include <QFile>
#include <QtEndian>

TExecutableKind ReadExecutableKind(const QString& FileName) {
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return TExecutableKind::Unknown;
    const QByteArray head = file.read(64);
    if (head.startsWith("\x7f" "ELF") || head.startsWith("#!"))
        return TExecutableKind::Native;
    if (head.size() < 64 || !head.startsWith("MZ"))
        return TExecutableKind::Unknown;
    // The little-endian 32-bit value at 0x3c of an MZ header gives the offset of the PE signature.
    // An offset inside the first 64 bytes is not accepted.
    const quint32 peOffset = qFromLittleEndian<quint32>(head.constData() + 0x3c);
    if (peOffset < 64 || !file.seek(peOffset))
        return TExecutableKind::WindowsOther;
    const QByteArray pe = file.read(6);
    if (pe.size() < 6 || !pe.startsWith(QByteArray("PE\0\0", 4)))
        return TExecutableKind::WindowsOther;
    switch (qFromLittleEndian<quint16>(pe.constData() + 4)) {
    case 0x014c:
        return TExecutableKind::Windows32;
    case 0x8664:
        return TExecutableKind::Windows64;
    default:
        return TExecutableKind::WindowsOther;
    }
}
