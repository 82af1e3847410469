#pragma once

#include <QString>

#include <functional>

// What the file system that holds a folder offers: room, the longest name, whether new files can be made.

struct TDiskSpace {
    qint64 Available = -1;   // bytes an unprivileged user may still write; -1 when unknown
    int NameMax = 255;       // bytes of one part of a path
    quint64 FileSystem = 0;  // the same number for folders on the same file system
    bool Writable = false;   // a new file could be made in the folder just now
    QString Reason;          // the system's words when it could not (or when the folder cannot be read)
};

// Looks at Folder, which must exist; false (with Reason) when it does not or cannot be looked at.
// Writability is tried with a file that is made and removed at once, so a read-only mount or a folder
// of another owner shows as it is, whatever its mode bits say.
bool ReadDiskSpace(const QString& Folder, TDiskSpace& Space);

// Tests stand in for a full or read-only disk here: the hook sees each answer before the caller does.
using TDiskSpaceHook = std::function<void(const QString& Folder, TDiskSpace& Space)>;
void SetDiskSpaceHook(TDiskSpaceHook Hook);

// Path itself when it is a folder, otherwise its nearest parent that is one: where a folder that is not
// made yet would be made.
QString NearestExistingFolder(const QString& Path);

// Bytes an ordinary user may still write on the file system that holds Path. A Path that does not exist
// yet (a game's folder before its install) is measured at its nearest existing parent folder. -1 when
// nothing of Path can be looked at.
qint64 FreeDiskSpace(const QString& Path);

// Whether a failed write's system error code means the file system is full (or the user's quota is).
bool IsDiskFullError(int Code);
