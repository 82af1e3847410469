#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

// Shared by the fuzz targets: a private home (HOME and the XDG folders in a temporary folder, nothing
// reaches the real home or the network) and the launcher's start-up steps the parsers rely on.
void FuzzInit();

// The private folder of this process (ends with "/").
QString FuzzDir();

inline QByteArray FuzzBytes(const uint8_t* Data, size_t Size) {
    return QByteArray(reinterpret_cast<const char*>(Data), qsizetype(Size));
}

// Writes Bytes to a file of the private folder and gives its path.
QString FuzzFile(const QString& Name, const QByteArray& Bytes);

// Ends the run with a message: a property the parser promises does not hold.
[[noreturn]] void FuzzFail(const QString& Why);
