/*
 * Tests the header lists built by GetHttpHeaders, GetJsonHeaders and GetJsonApiHeaders: their
 * names, values and order with and without a user token. It also checks the order on the wire
 * through a raw capture server. ExternalRequest must drop the program's own headers, and a request
 * from a worker thread must carry the token set on the main thread. SetUp and TearDown clear the
 * token so no test leaks it into another.
 */
#include "Service/Net/HttpHeadersProvider.h"
#include "Base/MainThread.h"
#include "App/Paths.h"
#include "App/User.h"
#include "Service/Net/FileDownloader.h"
#include "TestSupport.h"

#include <BuildConfig.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <QtConcurrent>
#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Answers every request with 200 and keeps the raw request head, so that the order of the header
// lines on the wire can be checked (the HTTP test server only offers headers sorted by name).
class RawCaptureServer {
public:
    // The listening socket and the port that Url() reports both come from ListenOnLoopback.
    RawCaptureServer() {
        FSocket = ListenOnLoopback(FPort);
        FThread = std::thread([this] { Serve(); });
    }
    // Shutting the socket down makes the blocked accept fail, which ends Serve. Joining before
    // that would wait forever.
    ~RawCaptureServer() {
        shutdown(FSocket, SHUT_RDWR);
        close(FSocket);
        FThread.join();
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/x").arg(FPort); }
    // Header names of the last request, in the order they were sent.
    QStringList HeaderNames() {
        std::lock_guard lock(FMutex);
        QStringList names;
        const QList<QByteArray> lines = FHead.split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                names << QString::fromLatin1(lines[i].left(colon));
        }
        return names;
    }

private:
    void Serve() {
        for (;;) {
            // Once the socket is shut down, accept returns a negative value and the thread ends.
            const int client = accept(FSocket, nullptr, nullptr);
            if (client < 0)
                return;
            QByteArray head;
            char buffer[4096];
            while (!head.contains("\r\n\r\n")) {
                const ssize_t n = recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, n);
            }
            {
                std::lock_guard lock(FMutex);
                // Stored under the mutex because HeaderNames() reads it from the test thread.
                FHead = head;
            }
            const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
            // MSG_NOSIGNAL avoids SIGPIPE if the client has already gone. The size leaves out the
            // array's terminating NUL.
            send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
            close(client);
        }
    }

    int FSocket = -1;
    int FPort = 0;
    std::thread FThread;
    std::mutex FMutex;
    QByteArray FHead;
};

class HttpHeadersProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitPaths();
        CurrentUser().SetToken(QString());
    }
    void TearDown() override { CurrentUser().SetToken(QString()); }
};

QStringList Names(const TNetHeaders& headers) {
    QStringList names;
    for (const auto& h : headers)
        names << h.Name;
    return names;
}

QString Value(const TNetHeaders& headers, const QString& name) {
    for (const auto& h : headers)
        if (h.Name == name)
            return h.Value;
    return QStringLiteral("<none>");
}

} // namespace

// The text is the product version and the file version joined by "/". The test program's version
// record must exist for the comparison to mean anything.
TEST_F(HttpHeadersProviderTest, VersionTextIsProductAndFileVersionOfTheProgram) {
    TFileVersionInfo info;
    GetFileVersionInfo(QCoreApplication::applicationFilePath(), info);
    ASSERT_FALSE(info.ProductVersion.isEmpty()) << "the test program carries no version record";
    // The build's version has four parts, so both texts are the full version.
    EXPECT_EQ(GetVersionText(), QStringLiteral(TARVENOX_VERSION_TEXT "/" TARVENOX_VERSION_TEXT));
}

TEST_F(HttpHeadersProviderTest, ListsKeepTheirOrderWithAndWithoutToken) {
    const QString agent = QStringLiteral("Tarveno! v") + GetVersionText();
    struct Case {
        const char* name;
        QString token;
        std::function<TNetHeaders()> make;
        QStringList expected;
        QString contentType;
    };
    const QString ua = QStringLiteral("User-Agent"), kiv = QStringLiteral("Kiv-Signature"),
                  ct = QStringLiteral("Content-Type"), ut = QStringLiteral("User-Token"),
                  acc = QStringLiteral("Accept");
    // The order is always User-Agent and Kiv-Signature, then Content-Type for the JSON kinds, then
    // User-Token only when a token is set, and Accept last for JSON:API.
    const std::vector<Case> cases = {
        {"plain", {}, [] { return GetHttpHeaders(QString()); }, {ua, kiv}, QStringLiteral("<none>")},
        {"plain+token",
         "tok",
         [] { return GetHttpHeaders(QString()); },
         {ua, kiv, ut},
         QStringLiteral("<none>")},
        {"json", {}, [] { return GetJsonHeaders(); }, {ua, kiv, ct}, QStringLiteral("application/json")},
        {"json+token",
         "tok",
         [] { return GetJsonHeaders(); },
         {ua, kiv, ct, ut},
         QStringLiteral("application/json")},
        {"jsonapi",
         {},
         [] { return GetJsonApiHeaders(); },
         {ua, kiv, ct, acc},
         QStringLiteral("application/vnd.api+json")},
        {"jsonapi+token",
         "tok",
         [] { return GetJsonApiHeaders(); },
         {ua, kiv, ct, ut, acc},
         QStringLiteral("application/vnd.api+json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentUser().SetToken(c.token);
        const TNetHeaders headers = c.make();
        EXPECT_EQ(Names(headers), c.expected);
        EXPECT_EQ(Value(headers, ua), agent);
        EXPECT_EQ(Value(headers, kiv), GetInstallKey());
        EXPECT_EQ(Value(headers, ct), c.contentType);
        if (!c.token.isEmpty()) {
            EXPECT_EQ(Value(headers, ut), c.token);
        }
        if (c.expected.contains(acc)) {
            EXPECT_EQ(Value(headers, acc), QStringLiteral("application/vnd.api+json"));
        }
    }
    // The install key is 36 characters long.
    EXPECT_EQ(GetInstallKey().size(), 36);
}

TEST_F(HttpHeadersProviderTest, HeadersGoOnTheWireInListOrder) {
    RawCaptureServer server;
    const QStringList ours = {QStringLiteral("User-Agent"), QStringLiteral("Kiv-Signature"),
                              QStringLiteral("Content-Type"), QStringLiteral("User-Token"),
                              QStringLiteral("Accept")};
    // The HTTP client may add its own headers, such as Host, so only the program's headers are
    // compared.
    auto sentOfOurs = [&] {
        QStringList names;
        for (const QString& n : server.HeaderNames())
            if (ours.contains(n))
                names << n;
        return names;
    };

    CurrentUser().SetToken(QStringLiteral("tok"));
    TFileDownloader withToken;
    // EnableJsonApiGet makes Get send the JSON:API list, Accept included.
    withToken.EnableJsonApiGet();
    EXPECT_EQ(withToken.Get(server.Url()), QStringLiteral("ok\r\n"));
    EXPECT_EQ(sentOfOurs(), ours);

    CurrentUser().SetToken(QString());
    TFileDownloader withoutToken;
    withoutToken.EnableJsonApiGet();
    withoutToken.Get(server.Url());
    // With the token cleared, User-Token is left out and the others keep their order.
    EXPECT_EQ(sentOfOurs(), (QStringList{QStringLiteral("User-Agent"), QStringLiteral("Kiv-Signature"),
                                         QStringLiteral("Content-Type"), QStringLiteral("Accept")}));
}

TEST_F(HttpHeadersProviderTest, ExternalRequestCarriesNoneOfOurHeaders) {
    std::mutex mutex;
    httplib::Headers seen;
    TestHttpServer server;
    server.Server().Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        seen = req.headers;
        res.set_content("data", "application/octet-stream");
    });
    server.Start();
    CurrentUser().SetToken(QStringLiteral("tok"));

    TFileDownloader external;
    // Even with a token set and JSON:API enabled, an external request sends neither the signature,
    // the token nor the content type. Any User-Agent it sends must not name the program.
    external.ExternalRequest = true;
    external.EnableJsonApiGet();
    EXPECT_EQ(external.Get(server.Origin() + QStringLiteral("/file")), QStringLiteral("data\r\n"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.count("Kiv-Signature"), 0u);
    EXPECT_EQ(seen.count("User-Token"), 0u);
    EXPECT_EQ(seen.count("Content-Type"), 0u);
    const auto agent = seen.find("User-Agent");
    if (agent != seen.end()) {
        EXPECT_EQ(agent->second.find("Tarveno!"), std::string::npos);
    }
}

TEST_F(HttpHeadersProviderTest, WorkerRequestCarriesTheMainThreadsToken) {
    std::mutex mutex;
    std::string token;
    TestHttpServer server;
    server.Server().Get("/me", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        token = req.get_header_value("User-Token");
        res.set_content("{}", "application/json");
    });
    server.Start();
    // The token is set on the test's main thread, and the request runs on a QtConcurrent pool
    // thread.
    CurrentUser().SetToken(QStringLiteral("worker-token"));

    const QString url = server.Origin() + QStringLiteral("/me");
    QFuture<QString> done = QtConcurrent::run([url] {
        EXPECT_FALSE(IsMainThread());
        return TFileDownloader().Get(url);
    });
    // The test waits until the worker finishes, or fails if WaitFor gives up.
    ASSERT_TRUE(WaitFor([&] { return done.isFinished(); }));
    EXPECT_EQ(done.result(), QStringLiteral("{}\r\n"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(token, "worker-token");
}
