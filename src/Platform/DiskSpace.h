#pragma once

#include <QString>

// Bytes an ordinary user may still write on the file system that holds Path. A Path that does not exist
// yet (a game's folder before its install) is measured at its nearest existing parent folder. -1 when
// nothing of Path can be looked at.
qint64 FreeDiskSpace(const QString& Path);

// Whether a failed write's system error code means the file system is full (or the user's quota is).
bool IsDiskFullError(int Code);
