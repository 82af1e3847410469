#pragma once

// The one way to stop work: whoever may stop it holds a std::stop_source, the work holds its
// std::stop_token and looks at it at its cancellation points. A default token never stops. Install
// tasks, HTTP transfers, folder moves and the windows that wait on the service all stop this way.

#include "Base/Exceptions.h"

#include <chrono>
#include <stop_token>

// How stopped work ends: an install task's with EOperationCancelled, a wait the user walked away from
// with the silent EAbort.
enum class TStopError { OperationCancelled, Abort };

[[noreturn]] void ThrowStopped(TStopError Error);

// Cancellation point: raises Error once a stop was requested on Token.
inline void ThrowIfStopped(const std::stop_token& Token, TStopError Error = TStopError::OperationCancelled) {
    if (Token.stop_requested())
        ThrowStopped(Error);
}

// Sleeps up to Timeout, less when a stop is requested on Token meanwhile; true when one was.
bool SleepUnlessStopped(const std::stop_token& Token, std::chrono::milliseconds Timeout);

// While one lives, Token is the stop of the work on its thread, so that code far below (the HTTP
// transfers) stops with that work without being handed the token. Scopes nest; one whose token can
// never stop leaves the outer one in force.
class TStopScope {
public:
    explicit TStopScope(std::stop_token Token, TStopError Error = TStopError::OperationCancelled);
    ~TStopScope();
    TStopScope(const TStopScope&) = delete;
    TStopScope& operator=(const TStopScope&) = delete;

private:
    friend std::stop_token ThreadStopToken();
    friend void ThrowIfThreadStopped();
    std::stop_token FToken;
    TStopError FError;
    const TStopScope* FOuter;
};

// The innermost scope's token on this thread; one that never stops outside every scope.
std::stop_token ThreadStopToken();
// Cancellation point of the work on this thread: raises the innermost scope's error once it is stopped,
// or once the launcher shuts down (EAbort outside every scope).
void ThrowIfThreadStopped();

// The launcher's shut-down, begun by the main thread once its event loop has ended: every cancellation
// point stops its work from then on (a transfer within a second), and no worker waits for the main
// thread any more. It cannot be undone.
void BeginShutdown();
bool ShutdownBegun();
// Stops when the shut-down begins: a scope of this token makes a thread's transfers watch for it.
std::stop_token ShutdownToken();
