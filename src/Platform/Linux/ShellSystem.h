#pragma once

// The operating system's side of Platform/Shell.h, one implementation per platform. Only Shell.cpp calls
// these; everyone else goes through the Platform* functions so that the test hook sees every call.

#include "Base/Exceptions.h"
#include "Platform/Shell.h"

#include <sys/types.h>

bool SystemShellOpen(const QString& Target);
void SystemShellStart(const QString& File, const QStringList& Arguments, const QString& WorkingFolder,
                      TShowMode Show, const QStringList& Environment = {});
void SystemRunElevatedAndWait(const QString& File, const QStringList& Arguments);

// How SystemSpawn starts a program. Detached: handed to init through a second fork, in a session of its
// own, nothing left to reap. Otherwise the caller gets the child's pid and reaps it; NewProcessGroup puts
// it in a process group of its own, so its whole tree can be told apart and ended. (Not a session of its
// own: SDL 1.2, and so Debian's DOSBox, cannot open the X display without a controlling session.)
struct TSpawnOptions {
    bool Detached = true;
    bool NewProcessGroup = true;
    QStringList Environment;   // "NAME=value" on top of the launcher's own environment
    QString ErrorOutputFile;   // the program's output and error output go there (replaced), its input is
                               // empty; empty: all three inherited
};
// Starts Program (a full path) with Arguments in WorkingFolder; 0 when detached, else the child's pid. A
// failed exec comes back as EOSError with the child's real error code.
pid_t SystemSpawn(const QString& Program, const QStringList& Arguments, const QString& WorkingFolder,
                  const TSpawnOptions& Options);
// A child that SystemSpawn did not detach is claimed for its caller, who waits for it and then releases it.
void SystemReleaseChild(pid_t Pid);
// Reaps the launcher's children that ended and that no caller waits for: orphans it adopted as a child
// subreaper. Children in the launcher's own process group are left to whoever started them.
void SystemReapAdoptedOrphans();

// A bare name is looked up in WorkingFolder first, then on PATH; a relative path is taken from WorkingFolder.
QString SystemResolveProgram(const QString& File, const QString& WorkingFolder);

// The error a failed start raises: the system's code and its message.
EOSError OSError(int Code);
