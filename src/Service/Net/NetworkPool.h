#pragma once

// Work that waits on the service (requests, reports, update checks) has threads of its own: on the
// shared QThreadPool::globalInstance(), which scales covers and runs other short jobs, a service that
// accepts connections and never answers would hold every thread for a minute and keep the window black.

#include <functional>

class QThreadPool;

QThreadPool& NetworkPool();

// Runs Work on the network pool. Its transfers stop once the shut-down begins (Base/Cancellation.h).
// An error escaping Work is dropped: background work has nobody to tell, and whoever must know catches.
void StartNetworkWork(std::function<void()> Work);

// Part of the shut-down, after BeginShutdown: waits for the pool's work, which stops within a second or
// two. Work stuck elsewhere is left behind after a few seconds rather than keeping the launcher alive.
void WaitForNetworkWork();
