/*
 * Keeps, for each thread, a chain of TStopScope objects, whose innermost member answers
 * ThreadStopToken and ThrowIfThreadStopped, plus one process-wide stop source for the shut-down.
 * Scopes link through FOuter and must end in the reverse order of their start, as stack objects
 * do.
 */
#include "Base/Cancellation.h"

#include <condition_variable>
#include <mutex>

namespace {

// The innermost installed scope of this thread; null outside every scope.
thread_local const TStopScope* tScope = nullptr;

std::stop_source& Shutdown() {
    // A function-local static is built once, on first use, with thread-safe initialization.
    static std::stop_source source;
    return source;
}

} // namespace

void ThrowStopped(TStopError Error) {
    if (Error == TStopError::Abort)
        throw EAbort(QStringLiteral("Operation aborted"));
    throw EOperationCancelled(QStringLiteral("Operation cancelled"));
}

bool SleepUnlessStopped(const std::stop_token& Token, std::chrono::milliseconds Timeout) {
    // Nothing else notifies this private condition variable, so only a stop request or the timeout
    // ends the wait.
    std::mutex lock;
    std::condition_variable_any wake;
    std::unique_lock guard(lock);
    // The wait's own answer may miss a stop that comes while it starts; the token does not.
    wake.wait_for(guard, Token, Timeout, [&] { return Token.stop_requested(); });
    return Token.stop_requested();
}

TStopScope::TStopScope(std::stop_token Token, TStopError Error)
    : FToken(std::move(Token)), FError(Error), FOuter(tScope) {
    if (FToken.stop_possible())
        tScope = this;
}

TStopScope::~TStopScope() {
    // Only the current innermost scope restores its outer one; a scope that was never installed
    // leaves tScope as it is.
    if (tScope == this)
        tScope = FOuter;
}

std::stop_token ThreadStopToken() {
    return tScope ? tScope->FToken : std::stop_token();
}

void ThrowIfThreadStopped() {
    if (tScope)
        ThrowIfStopped(tScope->FToken, tScope->FError);
    // The scope's own token is checked first; only then does a begun shut-down raise the scope's
    // error.
    if (ShutdownBegun())
        ThrowStopped(tScope ? tScope->FError : TStopError::Abort);
}

void BeginShutdown() {
    Shutdown().request_stop();
}

bool ShutdownBegun() {
    return Shutdown().stop_requested();
}

std::stop_token ShutdownToken() {
    return Shutdown().get_token();
}
