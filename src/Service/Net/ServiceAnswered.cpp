/*
 * Holds the single answered-listener behind a mutex.
 */
#include "Service/Net/ServiceAnswered.h"

#include <mutex>

namespace {
std::mutex gLock;
std::function<void()> gListener;
} // namespace

void SetServiceAnsweredListener(std::function<void()> Listener) {
    std::lock_guard lock(gLock);
    gListener = std::move(Listener);
}

void NotifyServiceAnswered() {
    // Called outside the lock, so a listener that sets a new listener does not deadlock.
    std::function<void()> listener;
    {
        std::lock_guard lock(gLock);
        listener = gListener;
    }
    if (listener)
        listener();
}
