#pragma once

#include <QString>

// The operating system's error codes, as EOSError carries them, for the code above Platform that tells
// some of them apart or shows them to the user.

enum class TSystemError {
    NotFound,     // no such file or folder
    AccessDenied, // no right to it
    NotAProgram,  // a file the system cannot run
    TimedOut,     // the other side did not answer in time
    Other,
};

// Which of the errors above a system code stands for.
TSystemError SystemErrorKind(int Code);
// The system's code for one of them, to raise EOSError with.
int SystemErrorCode(TSystemError Kind);
// The system's own description of a code, in the language of the system's locale.
QString SystemErrorText(int Code);
