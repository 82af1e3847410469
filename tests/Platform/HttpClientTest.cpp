#include "Platform/HttpClient.h"
#include "Base/Cancellation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QBuffer>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Requests share a connection only inside a reuse scope, and only on its thread.
TEST(HttpClientTest, ConnectionsAreReusedOnlyInsideAScope) {
    TestHttpServer server;
    std::mutex lock;
    std::vector<int> ports;
    server.Server().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        ports.push_back(req.remote_port);
        res.set_content("x", "text/plain");
    });
    // Idle connections stay open long enough to be reused; the client closes every one it opened.
    server.Server().set_keep_alive_timeout(5);
    server.Start();
    const auto get = [&] {
        QBuffer body;
        body.open(QIODevice::ReadWrite);
        EXPECT_EQ(THttpClient().Get(server.Origin() + "/x", body, {}), 200);
    };
    const auto distinct = [&] {
        std::lock_guard guard(lock);
        const size_t n = std::set<int>(ports.begin(), ports.end()).size();
        ports.clear();
        return n;
    };

    std::thread([&] {
        get();
        get();
    }).join();
    EXPECT_EQ(distinct(), 2u);

    std::thread([&] {
        {
            THttpConnectionReuse reuse;
            get();
            get();
            get();
        }
        get(); // the scope's end closed the connection
    }).join();
    EXPECT_EQ(distinct(), 2u);
}

// A stop of the thread's work ends a request that waits on a silent service, with the error its scope
// names, although nobody watches the transfer's progress.
TEST(HttpClientTest, AStopEndsARequestTheServiceDoesNotAnswer) {
    TestHttpServer server;
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    bool release = false;
    server.Server().Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock guard(lock);
        ++waiting;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        res.set_content("late", "text/plain");
    });
    server.Start();
    const auto asked = [&] {
        std::lock_guard guard(lock);
        return waiting;
    };
    for (const auto& [error, raised] : {std::pair{TStopError::Abort, QStringLiteral("EAbort")},
                                        std::pair{TStopError::OperationCancelled, QStringLiteral("EOperationCancelled")}}) {
        std::stop_source stop;
        QString seen;
        const int before = asked();
        std::thread request([&, error = error] {
            const TStopScope scope(stop.get_token(), error);
            QBuffer body;
            body.open(QIODevice::ReadWrite);
            try {
                THttpClient().Get(server.Origin() + "/silent", body, {});
            } catch (const Exception& e) {
                seen = e.ClassName();
            }
        });
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return waiting > before; });
        }
        stop.request_stop();
        request.join();
        EXPECT_EQ(seen, raised);
    }
    // Once stopped, a request is not even sent.
    const int sent = asked();
    std::stop_source stopped;
    stopped.request_stop();
    std::thread([&] {
        const TStopScope scope(stopped.get_token(), TStopError::Abort);
        QBuffer body;
        body.open(QIODevice::ReadWrite);
        EXPECT_THROW(THttpClient().Get(server.Origin() + "/silent", body, {}), EAbort);
    }).join();
    {
        std::lock_guard guard(lock);
        release = true;
    }
    changed.notify_all();
    EXPECT_EQ(asked(), sent);
}

} // namespace
