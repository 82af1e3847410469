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

} // namespace
