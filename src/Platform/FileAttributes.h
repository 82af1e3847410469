#pragma once

#include <QDateTime>
#include <QString>

class QFile;

// What a file is and what it may do, beyond QFileInfo: whether it is a program, its execute bit, its
// times. One place for each, so that launching, installing and self-updating agree.

// What kind of program a file is, read from its first bytes.
enum class TExecutableKind {
    Unknown,   // unreadable, or not a program this launcher knows
    Native,    // a program of this system: an ELF image or a "#!" script
    Windows32, // a PE image for 32-bit x86
    Windows64, // a PE image for x86-64
    WindowsOther, // a PE image for another machine, or a DOS program without a PE header
};

// Reads the headers only (the "MZ" header, the PE signature at its e_lfanew, the machine field).
TExecutableKind ReadExecutableKind(const QString& FileName);
// The same for a file open for reading; its position does not move.
TExecutableKind ReadExecutableKind(QFile& File);

// Lets whoever may read the file also run it (an execute bit beside each read bit). An open file keeps
// the change however it is named afterwards. False when the mode cannot be changed.
bool MakeExecutable(const QString& FileName);
bool MakeExecutable(QFile& File);

// Gives To the permissions of From, so it can be started as From could; 0755 when From cannot be read.
void CopyPermissions(const QString& From, const QString& To);

// Sets the last-write time of an open file (to the millisecond); the access time stays. False when the
// file system refuses.
bool SetFileModified(QFile& File, const QDateTime& Modified);

// A regular file's size and last-write time in milliseconds since the epoch (UTC), from one look at it.
struct TFileStamp {
    qint64 Size = 0;
    qint64 ModifiedMs = 0;
};
// False for a missing file, a folder or anything else that is not a regular file.
bool ReadFileStamp(const QString& FileName, TFileStamp& Stamp);

// What a folder's files take on disk, in bytes (allocated blocks): symbolic links are not followed (a Wine
// prefix links to the system's root) and a file with several hard links counts once. 0 for a missing folder.
qint64 FolderDiskUsage(const QString& Folder);
