/*
 * Tests THttpClient and THttpTransferGroup against local TestHttpServer instances. Their handlers
 * block on a mutex and condition variable, so each test can hold a request open, count what
 * arrived and release it at a chosen moment. They cover stopping requests through a TStopScope on
 * the calling thread, what headers and bodies survive redirects, and parallel transfers over
 * reused connections. They also cover how a refused transfer or a stop ends a group, the kinds of
 * connection errors, and the shared download rate limit.
 */
#include "Platform/HttpClient.h"
#include "Base/Cancellation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QBuffer>
#include <QElapsedTimer>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// A stop of the thread's work ends a request that waits on a silent service, with the error its scope
// names, although nobody watches the transfer's progress.
TEST(HttpClientTest, AStopEndsARequestTheServiceDoesNotAnswer) {
    std::mutex lock;
    std::condition_variable changed;
    int waiting = 0;
    bool release = false;
    TestHttpServer server;
    // Each request raises waiting and then blocks until release, so the service stays silent for
    // as long as the test wants.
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
    // The stop's error decides the class thrown: Abort gives EAbort, OperationCancelled gives
    // EOperationCancelled.
    for (const auto& [error, raised] : {std::pair{TStopError::Abort, QStringLiteral("EAbort")},
                                        std::pair{TStopError::OperationCancelled, QStringLiteral("EOperationCancelled")}}) {
        std::stop_source stop;
        QString seen;
        const int before = asked();
        // The init-capture gives the thread its own copy of the current error kind.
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
            // The stop is requested only after the server holds this request, so it ends a
            // transfer in progress rather than one not yet sent.
            changed.wait(guard, [&] { return waiting > before; });
        }
        stop.request_stop();
        // join orders the request thread's write to seen before the check below.
        request.join();
        EXPECT_EQ(seen, raised);
    }
    // Once stopped, a request is not even sent.
    const int sent = asked();
    std::stop_source stopped;
    // The token is already stopped before the scope is entered.
    stopped.request_stop();
    std::thread([&] {
        const TStopScope scope(stopped.get_token(), TStopError::Abort);
        QBuffer body;
        body.open(QIODevice::ReadWrite);
        EXPECT_THROW(THttpClient().Get(server.Origin() + "/silent", body, {}), EAbort);
    }).join();
    {
        std::lock_guard guard(lock);
        // Wakes every handler still held from the earlier requests.
        release = true;
    }
    changed.notify_all();
    // The count is unchanged, so the stopped request never reached the server.
    EXPECT_EQ(asked(), sent);
}

// The launcher's headers and bodies reach only the origin that was asked: a redirect to another port
// is followed without them, and one of a request with a body is refused.
TEST(HttpClientTest, RedirectsCarryHeadersAndBodiesOnlyToTheOriginAsked) {
    TestHttpServer other;
    std::mutex lock;
    std::vector<std::string> seen; // "<method> <token> <signature> <body>" as the other host got it
    // Joins method, token, signature and body with spaces; a request with none of them gives GET
    // followed by three spaces.
    const auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        seen.push_back(req.method + " " + req.get_header_value("User-Token") + " " +
                       req.get_header_value("Kiv-Signature") + " " + req.body);
        res.set_content("there", "text/plain");
    };
    other.Server().Get("/there", record);
    other.Server().Post("/there", record);
    other.Start();

    TestHttpServer asked;
    const auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
        // The query chooses the redirect status and whether it stays on the asked origin or points
        // at the other server's port.
        const int status = std::stoi(req.get_param_value("status"));
        if (req.get_param_value("to") == "here")
            res.set_redirect("/here", status);
        else
            res.set_redirect((other.Origin() + "/there").toStdString(), status);
    };
    asked.Server().Get("/go", redirect);
    asked.Server().Post("/go", redirect);
    const auto here = [&](const httplib::Request& req, httplib::Response& res) {
        // The same-origin target echoes method, token and body, showing whether they were kept
        // across the redirect.
        res.set_content(req.method + " " + req.get_header_value("User-Token") + " " + req.body, "text/plain");
    };
    asked.Server().Get("/here", here);
    asked.Server().Post("/here", here);
    asked.Start();

    const TNetHeaders secrets{{"User-Token", "tok"}, {"Kiv-Signature", "sig"}};
    struct TCase {
        const char* Name;
        bool Post;
        int Status;
        const char* To;
        const char* Body; // what the final answer says, or null when the request is refused
        const char* OtherSaw;
    };
    // Redirects to the other origin are followed for GET, with no token, signature or body sent
    // on. Any POST redirected there is refused before the other server sees it. Same-origin
    // redirects keep the token, and the 307 one keeps the POST body as well.
    const TCase cases[] = {
        {"get 302 elsewhere", false, 302, "other", "there", "GET   "},
        {"get 307 elsewhere", false, 307, "other", "there", "GET   "},
        {"get 301 elsewhere", false, 301, "other", "there", "GET   "},
        {"post 307 elsewhere", true, 307, "other", nullptr, nullptr},
        {"post 302 elsewhere", true, 302, "other", nullptr, nullptr},
        {"get 302 same origin", false, 302, "here", "GET tok ", nullptr},
        {"post 307 same origin", true, 307, "here", "POST tok password", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        {
            std::lock_guard guard(lock);
            seen.clear();
        }
        const QString url = asked.Origin() + QStringLiteral("/go?status=%1&to=%2").arg(c.Status).arg(c.To);
        QBuffer answer;
        answer.open(QIODevice::ReadWrite);
        QByteArray password("password");
        QBuffer body(&password);
        body.open(QIODevice::ReadOnly);
        try {
            const int status = c.Post ? THttpClient().Post(url, body, answer, secrets)
                                      : THttpClient().Get(url, answer, secrets);
            EXPECT_EQ(status, 200);
            // A thrown ENetHTTPClientException skips to the catch, so reaching here with a null
            // expected body means a refused redirect was followed.
            ASSERT_NE(c.Body, nullptr) << "followed";
            EXPECT_EQ(answer.data().toStdString(), c.Body);
        } catch (const ENetHTTPClientException& e) {
            EXPECT_EQ(c.Body, nullptr) << e.Message().toStdString();
            // A refused request writes nothing into the answer.
            EXPECT_TRUE(answer.data().isEmpty());
        }
        // The lock is held to the end of the iteration, while seen is compared.
        std::lock_guard guard(lock);
        if (c.OtherSaw)
            EXPECT_EQ(seen, std::vector<std::string>{c.OtherSaw});
        else
            EXPECT_TRUE(seen.empty());
    }
}



// A transfer group runs at most its number of transfers at once, keeps its connections between them, and
// tells each transfer's end with its status.
TEST(HttpTransferGroupTest, RunsTransfersSideBySideOverKeptConnections) {
    constexpr int Parallel = 4;
    constexpr int Files = 18;
    std::mutex lock;
    std::condition_variable changed;
    int inFlight = 0, maxInFlight = 0, seen = 0;
    std::set<int> ports;
    TestHttpServer server;
    // The client's port names the connection, so the set of ports counts the connections used.
    server.Server().Get(R"(/f/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock guard(lock);
        ports.insert(req.remote_port);
        ++seen;
        maxInFlight = std::max(maxInFlight, ++inFlight);
        changed.notify_all();
        // The first answers wait until the group has all its slots busy.
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return maxInFlight == Parallel; });
        --inFlight;
        res.set_content("file " + req.matches[1].str(), "text/plain");
    });
    // Keep-alive lets idle connections stay open so the group can reuse them.
    server.Server().set_keep_alive_timeout(5);
    server.Start();

    struct TFile : THttpTransfer {
        QBuffer Body;
        int Status = -1;
    };
    int next = 0;
    std::vector<std::shared_ptr<TFile>> files;
    THttpTransferGroup group(Parallel);
    group.Run(
        [&](qint64&) -> THttpTransferGroup::TTransferPtr {
            if (next == Files)
                return nullptr;
            auto file = std::make_shared<TFile>();
            file->Url = server.Origin() + QStringLiteral("/f/%1").arg(next++);
            file->Body.open(QIODevice::ReadWrite);
            file->Sink = &file->Body;
            files.push_back(file);
            return file;
        },
        [&](const THttpTransferGroup::TTransferPtr& t, int Status, std::exception_ptr Error) {
            EXPECT_FALSE(Error);
            // The group hands back the same object the supplier made, so it can be cast to TFile.
            static_cast<TFile*>(t.get())->Status = Status;
        });
    for (int i = 0; i < Files; ++i) {
        EXPECT_EQ(files[size_t(i)]->Status, 200);
        EXPECT_EQ(files[size_t(i)]->Body.data(), QByteArray("file ") + QByteArray::number(i));
    }
    std::lock_guard guard(lock);
    EXPECT_EQ(maxInFlight, Parallel);
    // 18 files over at most 4 client ports show that connections were kept between transfers.
    EXPECT_LE(ports.size(), size_t(Parallel));
}

// The first transfer whose end the caller refuses stops the others at once (they are told), and its
// error reaches the caller; a stop of the thread's work does the same with the stop's error.
TEST(HttpTransferGroupTest, AFailureOrAStopEndsEveryTransfer) {
    std::mutex lock;
    std::condition_variable changed;
    int hanging = 0;
    bool release = false;
    TestHttpServer server;
    server.Server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock guard(lock);
        ++hanging;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        res.set_content("late", "text/plain");
    });
    server.Server().Get("/missing", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock guard(lock);
        // The 404 comes only once the three /hang requests are held, so the failure meets
        // transfers that are still running.
        changed.wait(guard, [&] { return hanging == 3 || release; }); // fails once the others run
        res.status = 404;
    });
    server.Start();

    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "failure");
        {
            std::lock_guard guard(lock);
            hanging = 0;
        }
        std::stop_source stop;
        std::vector<QString> told;
        QString raised;
        std::thread worker([&] {
            const TStopScope scope(stop.get_token());
            QBuffer sink;
            sink.open(QIODevice::ReadWrite);
            int n = 0;
            // Eight slots for four transfers, so all of them run at once.
            THttpTransferGroup group(8);
            try {
                group.Run(
                    [&](qint64&) -> THttpTransferGroup::TTransferPtr {
                        if (n == 4)
                            return nullptr;
                        auto t = std::make_shared<THttpTransfer>();
                        // n++ runs on every call: in the failure round the fourth transfer, made
                        // when n is 3, asks for /missing, while in the stop round all four hang.
                        t->Url = server.Origin() + (n++ == 3 && !byStop ? "/missing" : "/hang");
                        t->Sink = &sink;
                        return t;
                    },
                    [&](const THttpTransferGroup::TTransferPtr& t, int Status, std::exception_ptr Error) {
                        // Transfers ended by the group arrive with an error and are only recorded,
                        // as their last URL segment and the exception class.
                        if (Error) {
                            try {
                                std::rethrow_exception(Error);
                            } catch (const Exception& e) {
                                told.push_back(t->Url.section('/', -1) + " " + e.ClassName());
                            }
                            return;
                        }
                        if (Status != 200)
                            throw EInOutError(QStringLiteral("status %1").arg(Status));
                    });
            } catch (const Exception& e) {
                raised = e.ClassName() + " " + e.Message();
            }
        });
        if (byStop) {
            // In the stop round the stop waits until the server holds all four requests.
            ASSERT_TRUE(WaitFor([&] {
                std::lock_guard guard(lock);
                return hanging == 4;
            }));
            stop.request_stop();
        }
        worker.join();
        // With no error given, the scope's stop raises EOperationCancelled.
        EXPECT_EQ(raised, byStop ? QStringLiteral("EOperationCancelled Operation cancelled")
                                 : QStringLiteral("EInOutError status 404"));
        // A failure tells the three other transfers and a stop tells all four; none of those told
        // is /missing.
        EXPECT_EQ(told.size(), byStop ? 4u : 3u);
        for (const QString& t : told)
            EXPECT_TRUE(t.startsWith("hang ")) << t.toStdString();
    }
    std::lock_guard guard(lock);
    // Handlers from both rounds stay blocked until this release.
    release = true;
    changed.notify_all();
}

// Connection errors say in Russian what happened, with curl's text in the details, and whether a new
// try may help.
TEST(HttpClientTest, ConnectionErrorsAreToldByKind) {
    int closedPort = 0;
    {
        TestHttpServer gone;
        gone.Start();
        closedPort = gone.Port();
    }
    TestHttpServer server;
    server.Server().Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "application/octet-stream",
                                 [](size_t, size_t, httplib::DataSink& sink) {
                                     // Declares 1000 bytes, sends 100 and then fails the provider,
                                     // so the body is cut short.
                                     sink.write(std::string(100, 'x').data(), 100);
                                     return false; // the connection drops after 100 of 1000 bytes
                                 });
    });
    server.Start();
    // No connection at all is not worth retrying, while a connection cut mid-body is Transient.
    const struct {
        QString Url;
        TNetErrorKind Kind;
        const char* Message;
        bool Transient;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort), TNetErrorKind::NoConnection, "Нет связи с сервером",
         false},
        {server.Origin() + "/cut", TNetErrorKind::ConnectionBroken, "Связь с сервером прервалась", true},
    };
    for (const auto& c : cases) {
        QBuffer body;
        body.open(QIODevice::ReadWrite);
        try {
            THttpClient().Get(c.Url, body, {});
            // Reached only if the request succeeded.
            ADD_FAILURE() << "no error for " << c.Url.toStdString();
        } catch (const ENetHTTPClientException& e) {
            EXPECT_EQ(e.Kind, c.Kind);
            EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8(c.Message))) << e.Message().toStdString();
            EXPECT_TRUE(e.ForUser());
            // The details start with the transport's own error text, while the message is the one
            // meant for the user.
            EXPECT_TRUE(e.Details().startsWith("Error sending data: (")) << e.Details().toStdString();
            EXPECT_EQ(e.Transient(), c.Transient);
        }
    }
}

} // namespace

// A lone request that counts against the speed limit waits for its allowance on its own thread, and a
// stop still ends it there; one that does not count is never held back.
TEST(HttpClientTest, ASpeedLimitedGetKeepsToTheLimitAndCanBeStopped) {
    // 60 KiB: at 40 KiB/s a plain transfer takes 1.5 s, and at 1 KiB/s about a minute.
    const std::string payload(60 * 1024, 'x');
    TestHttpServer server;
    server.Server().Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(payload, "application/octet-stream");
    });
    server.Start();
    struct TNoLimitAfter {
        // Puts the limit back to 0 however the test ends, early assertion returns included.
        ~TNoLimitAfter() { SetDownloadRateLimit(0); }
    } noLimitAfter;
    const auto get = [&](bool Limited, const TReceiveDataEvent& OnData = {}) {
        QBuffer body;
        body.open(QIODevice::ReadWrite);
        THttpClient client;
        client.SpeedLimited = Limited;
        EXPECT_EQ(client.Get(server.Origin() + "/file", body, {}, OnData), 200);
        return body.size();
    };

    // 40 KiB/s: no faster than the bytes beyond the burst and a chunk of debt per transfer allow.
    SetDownloadRateLimit(40 * 1024);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(get(true), qint64(payload.size()));
    // 800 ms rather than 1.5 s leaves room for the burst the limiter grants.
    EXPECT_GE(timer.elapsed(), 800);

    // A group's transfers share that limit: paused while it holds them back, every byte arrives.
    struct TFile : THttpTransfer {
        QBuffer Body;
    };
    std::vector<std::shared_ptr<TFile>> files;
    timer.restart();
    // Two transfers of 60 KiB share 40 KiB/s: 120 KiB takes 3 s, bounded below at 1.8 s to allow
    // for the burst.
    THttpTransferGroup(2).Run(
        [&](qint64&) -> THttpTransferGroup::TTransferPtr {
            if (files.size() == 2)
                return nullptr;
            auto file = std::make_shared<TFile>();
            file->Url = server.Origin() + QStringLiteral("/file");
            file->Body.open(QIODevice::ReadWrite);
            file->Sink = &file->Body;
            files.push_back(file);
            return file;
        },
        [&](const THttpTransferGroup::TTransferPtr&, int Status, std::exception_ptr Error) {
            EXPECT_FALSE(Error);
            EXPECT_EQ(Status, 200);
        });
    for (const auto& file : files)
        EXPECT_EQ(file->Body.size(), qint64(payload.size()));
    EXPECT_GE(timer.elapsed(), 1800);

    SetDownloadRateLimit(1024);
    // Not speed limited, so all 60 KiB arrive despite a limit of 1 KiB/s.
    EXPECT_EQ(get(false), qint64(payload.size()));

    std::stop_source stop;
    QString seen;
    // The first chunk of data requests the stop, and the request, held to 1 KiB/s, must still end
    // with EAbort.
    std::thread request([&] {
        const TStopScope scope(stop.get_token(), TStopError::Abort);
        try {
            get(true, [&](const void*, qint64, qint64, bool&) { stop.request_stop(); });
        } catch (const Exception& e) {
            seen = e.ClassName();
        }
    });
    request.join();
    EXPECT_EQ(seen, QStringLiteral("EAbort"));
}
