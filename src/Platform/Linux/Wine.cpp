/*
 * Looks on PATH for Wine, noting whether its 32-bit libraries are present, and for known DOSBox
 * builds.
 */
#include "Platform/Wine.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

TWineInfo FindWine() {
    TWineInfo info;
    info.Program = QStandardPaths::findExecutable(QStringLiteral("wine"));
    if (info.Program.isEmpty())
        return info;
    // 32-bit Windows programs need Wine's i386 libraries: Debian's wine32 (with its own loader), a WoW64
    // build, or an upstream build beside the program.
    const QString prefix = QFileInfo(QFileInfo(info.Program).canonicalFilePath()).absolutePath() + QStringLiteral("/../");
    const QStringList kernel32 = {
        QStringLiteral("/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll"),
        QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/i386-windows/kernel32.dll"),
        QStringLiteral("/usr/lib/wine/i386-windows/kernel32.dll"),
        QStringLiteral("/usr/lib32/wine/i386-windows/kernel32.dll"),
        prefix + QStringLiteral("lib/wine/i386-windows/kernel32.dll"),
        prefix + QStringLiteral("lib32/wine/i386-windows/kernel32.dll"),
    };
    // Any one candidate found sets Runs32Bit; if none exists, the field is left untouched.
    for (const QString& file : kernel32)
        if (QFileInfo::exists(file))
            info.Runs32Bit = true;
    return info;
}

// Returns command names, not paths, in this fixed order, for each one found on PATH.
QStringList FindSystemDosBoxes() {
    QStringList found;
    for (const char* name : {"dosbox", "dosbox-x", "dosbox-staging"})
        if (!QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            found.append(QString::fromLatin1(name));
    return found;
}
