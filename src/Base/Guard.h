#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

class QObject;

// Qt calls our code from signals, timers, queued calls and event handlers; an error that unwinds through
// Qt's frames leaves Qt in an undefined state and leaks its event data. Every such entry point runs its
// body through RunGuarded, which hands the error to the hook the windows register at start-up (the error
// report). The core itself has no windows, so without a hook the error is only logged.

using TUnhandledErrorHook = void (*)(QObject* Sender, std::exception_ptr Error);
TUnhandledErrorHook UnhandledErrorHook();
void SetUnhandledErrorHook(TUnhandledErrorHook Hook);

// Passes Error to the hook: directly on the main thread, queued to it from any other thread (Sender is
// then dropped when it is gone by the time the report runs). Never throws.
void ReportUnhandledError(QObject* Sender, std::exception_ptr Error) noexcept;

// Runs Action; whatever it raises ends in ReportUnhandledError naming Sender.
void RunGuarded(QObject* Sender, const std::function<void()>& Action) noexcept;

// A slot for connect(), QTimer::singleShot or invokeMethod that runs Action through RunGuarded; the
// signal's arguments are passed on when Action takes them:
//   connect(timer, &QTimer::timeout, this, Guarded(this, [this] { Tick(); }));
namespace GuardDetail {
// A slot that ignores the signal's arguments takes none.
template <typename F, typename... A>
void Call(F& Action, A&&... Args) {
    if constexpr (std::is_invocable_v<F&, A...>)
        Action(std::forward<A>(Args)...);
    else
        Action();
}
}  // namespace GuardDetail

template <typename F>
auto Guarded(QObject* Sender, F Action) {
    return [Sender, Action = std::move(Action)](auto&&... Args) mutable -> void
               requires(std::is_invocable_v<F&, decltype(Args)...> || std::is_invocable_v<F&>) {
        RunGuarded(Sender, [&] { GuardDetail::Call(Action, std::forward<decltype(Args)>(Args)...); });
    };
}

// RunGuarded for a handler with a result (an event filter's "handled"): Fallback when Action raised.
template <typename R, typename F>
R RunGuardedOr(QObject* Sender, R Fallback, F&& Action) noexcept {
    R result = Fallback;
    RunGuarded(Sender, [&] { result = Action(); });
    return result;
}
