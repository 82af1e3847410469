#pragma once

#include <QString>

// How the program was installed: whether it may replace its own files, or whether they belong to the
// system's package manager.

// True when this process may swap FileName for another file: the folder and the file are writable by
// the user the process runs as (its file-system identity, as the kernel checks it).
bool PlatformCanReplaceFile(const QString& FileName);

// True when FileName is a file that the system's package manager lists among the files of an installed package
// (Linux: the dpkg database). False where there is no such database.
bool PlatformIsPackageFile(const QString& FileName);

// The running program's own file, links resolved: a swap renames files beside the program itself, not
// beside a link to it.
QString PlatformRunningProgramFile();
