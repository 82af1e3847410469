#include "Service/Net/NetworkPool.h"

#include "Base/Cancellation.h"

#include <QThreadPool>

namespace {

// Threads blocked on a silent service each hold one; a few more than the requests that run at once.
constexpr int MaxNetworkThreads = 8;
constexpr int LeaveBehindAfterMs = 5000;

} // namespace

QThreadPool& NetworkPool() {
    // Never destroyed: work left behind at shut-down must not be waited for by a destructor.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(MaxNetworkThreads);
        p->setExpiryTimeout(30000);
        return p;
    }();
    return *pool;
}

void StartNetworkWork(std::function<void()> Work) {
    if (ShutdownBegun())
        return;
    NetworkPool().start([Work = std::move(Work)] {
        try {
            const TStopScope stopScope(ShutdownToken(), TStopError::Abort);
            Work();
        } catch (...) {
        }
    });
}

void WaitForNetworkWork() {
    NetworkPool().clear(); // work not yet started has nothing to finish
    NetworkPool().waitForDone(LeaveBehindAfterMs);
}
