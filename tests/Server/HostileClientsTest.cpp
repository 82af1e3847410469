// The service against clients that do not play by the rules: odd framing, endless bodies, slow heads,
// forged host names and numbers out of range.
#include "ServiceProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const QString kSample = QStringLiteral(TARVENOX_TEST_BIN_DIR "/sample-content");

// A plain TCP connection to the service; reads give up after Seconds without data, so that a request
// the service leaves hanging fails the test instead of blocking it.
class RawConnection {
public:
    explicit RawConnection(int port, int seconds = 20) {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{seconds, 0};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FConnected = connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawConnection() { close(FFd); }
    bool Connected() const { return FConnected; }
    bool Send(const std::string& bytes) {
        return FConnected && send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Everything up to the end of the connection, or up to the read time-out.
    std::string ReadAll() {
        std::string all;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(FFd, buffer, sizeof buffer, 0)) > 0)
            all.append(buffer, size_t(n));
        return all;
    }
    // The status of the first answer; 0 when none came.
    int Status() {
        std::string answer = ReadAll();
        return answer.rfind("HTTP/1.1 ", 0) == 0 ? atoi(answer.c_str() + 9) : 0;
    }
    int Fd() const { return FFd; }

private:
    int FFd = -1;
    bool FConnected = false;
};

std::string Chunked(const std::string& body) {
    char size[32];
    snprintf(size, sizeof size, "%zx", body.size());
    return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

QJsonObject Json(const std::string& body) { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }

TEST(HostileClients, FramingIsCheckedBeforeTheBodyIsRead) {
    ServerProcess server(kSample, {"--seed-demo-user"});
    ASSERT_GT(server.Port(), 0);
    const std::string login = R"({"user":"demo","password":"demo123"})";
    struct Case {
        const char* what;
        std::string request; // sent without closing: an answer must come while the connection is open
        int status;
    } cases[] = {
        {"negative length", "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n", 400},
        {"length with letters", "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n", 400},
        {"two lengths", "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
        {"length and chunked",
         "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"unknown encoding", "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
        {"declared too large", "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nContent-Length: 65537\r\n\r\n", 413},
        {"too large, asks to continue",
         "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 999999999\r\n\r\n", 413},
        {"chunk too large", "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", 413},
        {"chunk size not hex", "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"folded header", "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\n Content-Length: 5\r\n\r\n", 400},
        {"chunked login",
         "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
             Chunked(login), 200},
        {"chunked in small pieces with extensions and trailer",
         "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n"
         "5;x=y\r\n" + login.substr(0, 5) + "\r\n" + "1f\r\n" + login.substr(5) + "\r\n0\r\nX-Trailer: 1\r\n\r\n", 200},
    };
    for (const auto& c : cases) {
        RawConnection conn(server.Port());
        ASSERT_TRUE(conn.Send(c.request)) << c.what;
        EXPECT_EQ(conn.Status(), c.status) << c.what;
    }
    // Two requests in one write are both answered, the second after the first.
    RawConnection conn(server.Port());
    ASSERT_TRUE(conn.Send("GET /tarvenox/integration/on HTTP/1.1\r\nHost: x\r\n\r\n"
                          "POST /api/kiv/login HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                          Chunked(login)));
    std::string both = conn.ReadAll();
    size_t second = both.find("HTTP/1.1 200", 1);
    ASSERT_NE(second, std::string::npos) << both;
    EXPECT_NE(both.find("\"token\"", second), std::string::npos);
}

TEST(HostileClients, AnEndlessChunkedBodyIsRefusedWithoutFillingMemory) {
    ServerProcess server(kSample);
    ASSERT_GT(server.Port(), 0);
    RawConnection conn(server.Port());
    ASSERT_TRUE(conn.Send("POST /api/kiv/public/event HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Sends 256 MiB in chunks of 1 MiB, or until the service stops reading.
    std::atomic<long> sent{0};
    std::thread sender([&] {
        const std::string chunk = "100000\r\n" + std::string(1 << 20, 'A') + "\r\n";
        for (int i = 0; i < 256 && conn.Send(chunk); ++i)
            sent += 1;
    });
    const int status = conn.Status();
    shutdown(conn.Fd(), SHUT_RDWR);
    sender.join();
    EXPECT_EQ(status, 413);
    EXPECT_LT(sent, 256);
    const long peak = server.MemoryKiB("VmHWM");
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024) << "peak resident memory " << peak << " KiB";
}

TEST(HostileClients, SlowHeadsAreCutOffAndHoldUpNobody) {
    ServerProcess server(kSample, {"--header-timeout", "3"});
    ASSERT_GT(server.Port(), 0);
    // More slow clients than the service has workers, each with a request head that never ends.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 48; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server.Port()));
        ASSERT_TRUE(slow.back()->Send("GET /api/kiv/public/catalog HTTP/1.1\r\nHost: x\r\n"));
    }
    auto client = server.Client();
    auto res = client->Get("/api/kiv/public/catalog");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // A header line now and then does not keep a connection: every slow client is cut off.
    std::vector<bool> cut(slow.size(), false);
    EXPECT_TRUE(WaitFor([&] {
        bool all = true;
        for (size_t i = 0; i < slow.size(); ++i) {
            if (!cut[i])
                cut[i] = !slow[i]->Send("X-Slow: " + std::to_string(i) + "\r\n");
            all = all && cut[i];
        }
        usleep(200 * 1000);
        return all;
    }, 30000));
}

TEST(HostileClients, AddressesComeFromThePublicOriginNeverFromTheRequest) {
    const std::string publicUrl = "https://games.example.test/tarvenox";
    for (const bool configured : {false, true}) {
        ServerProcess server(kSample, configured ? QStringList{"--public-url", QString::fromStdString(publicUrl) + "/"}
                                                 : QStringList{});
        ASSERT_GT(server.Port(), 0);
        const std::string origin = configured ? publicUrl : server.Origin();
        auto client = server.Client();
        const httplib::Headers forged{{"Host", "evil.example:80"},
                                      {"X-Forwarded-Host", "evil.example"},
                                      {"X-Forwarded-Proto", "https"}};
        auto catalog = client->Get("/api/kiv/public/catalog", forged);
        ASSERT_TRUE(catalog && catalog->status == 200);
        for (const auto& v : Json(catalog->body).value("data").toArray()) {
            std::string cover = v.toObject().value("attributes").toObject().value("cover_url").toString().toStdString();
            EXPECT_EQ(cover.rfind(origin + "/cdn/covers/", 0), 0u) << cover;
        }
        auto dependency = client->Get("/cdn/meta/dependencies/demo-runtime.json", forged);
        ASSERT_TRUE(dependency && dependency->status == 200);
        auto sources = Json(dependency->body).value("sources").toArray();
        ASSERT_FALSE(sources.isEmpty());
        for (const auto& s : sources)
            EXPECT_EQ(s.toString().toStdString().rfind(origin + "/cdn/dependencies/demo-runtime/", 0), 0u)
                << s.toString().toStdString();
    }
}

// Logins that keep the password hashing busy hold up nobody else: while 24 clients with accounts and
// addresses of their own fail to log in, a file list and the catalog are answered before the logins
// queued ahead of them, which only the hashing slots serve.
TEST(HostileClients, ALoginStormHoldsUpNobody) {
    ServerProcess server(kSample);
    ASSERT_GT(server.Port(), 0);
    constexpr int kClients = 24;
    std::atomic<bool> done{false};
    std::atomic<int> registered{0}, refused{0}, unexpected{0};
    std::vector<std::unique_ptr<httplib::Client>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(server.Client());
    std::vector<std::thread> storm;
    for (int i = 0; i < kClients; ++i)
        storm.emplace_back([&, i] {
            auto& client = clients[size_t(i)];
            const std::string name = "storm" + std::to_string(i);
            const std::string fields =
                R"({"user":")" + name + R"(","email":")" + name + R"(@example.com","password":"secret"})";
            auto account = client->Post("/api/kiv/public/register", fields, "application/json");
            while (account && account->status == 503 && !done) // the hashing has too many waiting already
                account = client->Post("/api/kiv/public/register", fields, "application/json");
            if (!account || account->status != 200) {
                ++unexpected;
                return;
            }
            ++registered;
            const httplib::Headers from{{"X-Real-IP", "198.51.100." + std::to_string(i + 1)}};
            const std::string body = R"({"user":")" + name + R"(","password":"wrong"})";
            while (!done) {
                auto res = client->Post("/api/kiv/login", from, body, "application/json");
                if (res && res->status == 403)
                    ++refused;
                else if (!done && (!res || (res->status != 429 && res->status != 503)))
                    ++unexpected;
            }
        });
    const bool started = WaitFor([&] { return (registered == kClients && refused > 0) || unexpected > 0; }, 60000);
    auto client = server.Client();
    int during = 0, answered = 0;
    for (int i = 0; i < 6 && started; ++i) {
        const int before = refused;
        auto res = client->Get(i % 2 ? "/api/kiv/public/catalog" : "/cdn/meta/apps/demo-dos.json");
        answered += res && res->status == 200;
        during += refused - before;
    }
    // The probe ran while the hashing was still busy.
    const int after = refused;
    const bool stillBusy = started && WaitFor([&] { return refused > after; }, 30000);
    done = true;
    for (auto& c : clients)
        c->stop(); // answers kept back until a lock ends need not be waited for
    for (auto& t : storm)
        t.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(answered, 6);
    EXPECT_TRUE(stillBusy);
    EXPECT_LT(during, 12) << "failed logins answered while six other requests waited";
    EXPECT_EQ(unexpected, 0);
}

// The lock of an address holds for every account tried from it, and only for it; an account's lock
// does not keep out an address that logged in to it before. IPv6 addresses count by their /64.
TEST(HostileClients, FailedLoginsLockTheirAddressAndAccount) {
    ServerProcess server(kSample, {"--seed-demo-user"});
    ASSERT_GT(server.Port(), 0);
    auto client = server.Client();
    auto login = [&](const std::string& from, const std::string& user, const std::string& password) {
        auto res = client->Post("/api/kiv/login", {{"X-Real-IP", from}},
                                R"({"user":")" + user + R"(","password":")" + password + "\"}", "application/json");
        return res ? res->status : -1;
    };
    ASSERT_EQ(login("192.0.2.10", "demo", "demo123"), 200); // this address now knows the account

    struct Step {
        const char *from, *user, *password;
        int status;
    } steps[] = {
        // Ten failures from one address, each for another name: its lock holds for any name after.
        {"203.0.113.5", "nobody0", "x", 403}, {"203.0.113.5", "nobody1", "x", 403},
        {"203.0.113.5", "nobody2", "x", 403}, {"203.0.113.5", "nobody3", "x", 403},
        {"203.0.113.5", "nobody4", "x", 403}, {"203.0.113.5", "nobody5", "x", 403},
        {"203.0.113.5", "nobody6", "x", 403}, {"203.0.113.5", "nobody7", "x", 403},
        {"203.0.113.5", "nobody8", "x", 403}, {"203.0.113.5", "nobody9", "x", 403},
        {"203.0.113.5", "demo", "demo123", 429},
        {"203.0.113.6", "demo", "demo123", 200},
        // Five failures for one account, from five addresses: locked for new addresses, not known ones.
        {"203.0.113.21", "demo", "x", 403}, {"203.0.113.22", "demo", "x", 403}, {"203.0.113.23", "demo", "x", 403},
        {"203.0.113.24", "demo", "x", 403}, {"203.0.113.25", "DEMO", "x", 403},
        {"203.0.113.26", "demo@example.com", "demo123", 429},
        {"192.0.2.10", "demo", "demo123", 200},
        // One /64 network is one address; the next network is another.
        {"2001:db8::1", "v6-0", "x", 403}, {"2001:db8::2", "v6-1", "x", 403}, {"2001:db8::3", "v6-2", "x", 403},
        {"2001:db8::4", "v6-3", "x", 403}, {"2001:db8::5", "v6-4", "x", 403}, {"2001:db8::6", "v6-5", "x", 403},
        {"2001:db8::7", "v6-6", "x", 403}, {"2001:db8::8", "v6-7", "x", 403}, {"2001:db8::9", "v6-8", "x", 403},
        {"2001:db8::a", "v6-9", "x", 403}, {"2001:db8::ffff:1", "v6-10", "x", 429},
        {"2001:db8:0:1::1", "v6-10", "x", 403},
    };
    for (const auto& s : steps)
        EXPECT_EQ(login(s.from, s.user, s.password), s.status) << s.from << " " << s.user;
}

// Straight to the service (a proxy in front may serve ranges its own way): overlapping ranges get the
// whole file, and answers other than files are never cut into ranges.
TEST(HostileClients, RangesOfOtherAnswersAreIgnored) {
    ServerProcess server(kSample);
    ASSERT_GT(server.Port(), 0);
    auto client = server.Client();
    const char* file = "/cdn/apps/demo-arcade/demo-arcade.ini";
    const std::string whole = client->Get(file)->body;
    auto overlapping = client->Get(file, {{"Range", "bytes=0-20,10-30"}});
    ASSERT_TRUE(overlapping);
    EXPECT_EQ(overlapping->status, 200);
    EXPECT_EQ(overlapping->body, whole);
    for (const char* path : {"/api/kiv/public/catalog", "/cdn/meta/apps/demo-dos.json"}) {
        const std::string plain = client->Get(path)->body;
        auto cut = client->Get(path, {{"Range", "bytes=0-0,0-0,0-0,0-0,0-0,0-0,0-0,0-0"}});
        ASSERT_TRUE(cut) << path;
        EXPECT_EQ(cut->status, 200) << path;
        EXPECT_EQ(cut->body, plain) << path;
    }
}

} // namespace
