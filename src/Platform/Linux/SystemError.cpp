/*
 * Translates errno codes to TSystemError kinds and back, and gives the C library's message for a
 * code.
 */
#include "Platform/SystemError.h"

#include <cerrno>
#include <cstring>

TSystemError SystemErrorKind(int Code) {
    switch (Code) {
    case ENOENT:
        return TSystemError::NotFound;
    case EACCES:
    case EPERM:
        return TSystemError::AccessDenied;
    case ENOEXEC:
        return TSystemError::NotAProgram;
    case ETIMEDOUT:
        return TSystemError::TimedOut;
    default:
        return TSystemError::Other;
    }
}

// Not an exact inverse: EPERM maps to AccessDenied and back to EACCES, and every unlisted code
// becomes Other and then EIO.
int SystemErrorCode(TSystemError Kind) {
    switch (Kind) {
    case TSystemError::NotFound:
        return ENOENT;
    case TSystemError::AccessDenied:
        return EACCES;
    case TSystemError::NotAProgram:
        return ENOEXEC;
    case TSystemError::TimedOut:
        return ETIMEDOUT;
    case TSystemError::Other:
        break;
    }
    return EIO;
}

QString SystemErrorText(int Code) {
    return QString::fromLocal8Bit(std::strerror(Code));
}
