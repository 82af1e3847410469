/*
 * Tests TFileDownloader against routes on the fixture's TestHttpServer and against two raw socket
 * servers. Get either returns the body as text or writes it into a caller's stream. DownloadFile
 * and DownloadResuming write a target file and must leave no file behind, including ".part" files,
 * after any failure. MaxSize bounds an answer whether or not the server announced its length. The
 * free functions FileNameToUrlPath and StreamToText are tested separately at the end.
 */
#include "Service/Net/FileDownloader.h"
#include "Service/Net/HttpExceptions.h"
#include "App/Paths.h"
#include "App/User.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QBuffer>
#include <QDir>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

class FileDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitPaths();
        // Every route is registered before Start().
        FServer.Server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        FServer.Server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        FServer.Server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
            // The redirect carries its own body. The test expects only the final page's body to be
            // returned.
            res.set_redirect("/hello", 302);
            res.set_content("moved body", "text/plain");
        });
        FServer.Server().Get("/old-missing", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/missing", 301);
        });
        // Counted atomically because the handler runs on the server thread. The folder-target test
        // uses the count to show that no request was sent.
        FServer.Server().Get("/big", [this](const httplib::Request&, httplib::Response& res) {
            ++FBigRequests;
            res.set_content(BigBody(), "application/octet-stream");
        });
        // Records the path as the server decoded it, under the mutex, for the file-name test.
        FServer.Server().Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(FMutex);
            FLastPath = req.path;
            res.set_content("file", "application/octet-stream");
        });
        // A body without announced length that goes on and on (64 MiB).
        FServer.Server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            // Chunked answers carry no length, so only a running byte count can stop them. The
            // provider sends 64 KiB chunks of spaces until the offset reaches 64 MiB, which takes
            // 1024 chunks.
            res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 64u * 1024 * 1024) {
                    sink.done();
                    return true;
                }
                static const std::string chunk(64 * 1024, ' ');
                return sink.write(chunk.data(), chunk.size());
            });
        });
        FServer.Start();
    }
    QString Url(const char* path) const { return FServer.Origin() + QString::fromUtf8(path); }
    // A 3 MiB body built once, with byte i set to i*7 mod 251 (for example, i=36 gives 252 mod 251
    // = 1). Any lost or shifted chunk therefore changes the content.
    static const std::string& BigBody() {
        static const std::string body = [] {
            std::string s(3 * 1024 * 1024, '\0');
            for (size_t i = 0; i < s.size(); ++i)
                s[i] = char(i * 7 % 251);
            return s;
        }();
        return body;
    }
    // Everything in the folder, so that stray ".part" files are caught too.
    static QStringList Entries(const QString& dir) {
        return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    std::atomic<int> FBigRequests{0};
    std::mutex FMutex;
    std::string FLastPath;
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FServer;
};

} // namespace

// A 404 gives EDownloadException carrying the status, the URL as given and a fixed message with
// two CRs before the status line.
TEST_F(FileDownloaderTest, NotFoundRaisesWithStatusUrlAndMessage) {
    const QString url = Url("/missing");
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    try {
        TFileDownloader().Get(url, &sink);
        FAIL() << "no error";
    } catch (const EDownloadException& e) {
        EXPECT_EQ(e.StatusCode, 404);
        EXPECT_EQ(e.Url, url);
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Failed to download: ") + url + QStringLiteral("\r\rHTTP Status Code: 404"));
        EXPECT_EQ(e.ClassName(), QStringLiteral("EDownloadException"));
    }
    // The caller's stream keeps the answer.
    EXPECT_EQ(sink.data(), QByteArray("not here"));
}

TEST_F(FileDownloaderTest, RedirectsAreFollowedAndTheFinalStatusCounts) {
    // The 302 is followed, and only the final page's body is returned, as text with CRLF.
    EXPECT_EQ(TFileDownloader().Get(Url("/old")), QStringLiteral("hello\r\n"));
    try {
        // Through a 301 to a 404, the final status is reported, but with the URL that was first
        // requested.
        TFileDownloader().Get(Url("/old-missing"));
        FAIL() << "no error";
    } catch (const EDownloadException& e) {
        EXPECT_EQ(e.StatusCode, 404);
        EXPECT_EQ(e.Url, Url("/old-missing"));
    }
}

// The body is appended at the stream's current position and earlier content is kept.
TEST_F(FileDownloaderTest, StreamIsWrittenFromItsPosition) {
    QBuffer sink;
    sink.open(QIODevice::ReadWrite);
    sink.write("head:");
    TFileDownloader().Get(Url("/hello"), &sink);
    EXPECT_EQ(sink.data(), QByteArray("head:hello"));
}

// A refused connection surfaces as ENetHTTPClientException, not as EDownloadException.
TEST_F(FileDownloaderTest, TransportFailurePassesThrough) {
    // Nobody listens on the discard port.
    EXPECT_THROW(TFileDownloader().Get(QStringLiteral("http://127.0.0.1:9/x")), ENetHTTPClientException);
}

// A server on 127.0.0.1 that closes its first Drops connections once their request has arrived, without
// a word, and answers "ok" on the ones after.
class TDroppingServer {
public:
    // Binding port zero on loopback lets the system choose a port, which getsockname then reports.
    explicit TDroppingServer(int Drops) : FDrops(Drops) {
        FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(FSocket, 8);
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &length);
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    // Serve checks FStop at least every 20 ms, so join returns quickly. The socket is closed only
    // after the thread has stopped using it.
    ~TDroppingServer() {
        FStop = true;
        FThread.join();
        ::close(FSocket);
    }
    QString Url() const { return QStringLiteral("http://127.0.0.1:%1/doc").arg(FPort); }
    int Connections() const { return FConnections; }

private:
    // The loop reads until the blank line that ends the request head, or until the client stops
    // sending.
    void Serve() {
        while (!FStop) {
            pollfd p{FSocket, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int client = ::accept(FSocket, nullptr, nullptr);
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                request.append(buffer, size_t(n));
            }
            // The post-increment counts connections from zero. With Drops 1, connection 0 is
            // closed without a reply and connection 1 gets "ok".
            if (FConnections++ >= FDrops) {
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                (void)!::write(client, answer.data(), answer.size());
            }
            ::close(client);
        }
    }
    int FDrops;
    int FSocket = -1;
    int FPort = 0;
    std::atomic<int> FConnections{0};
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// A connection dropped before any answer is asked once more at once; dropped again, it fails as broken.
TEST_F(FileDownloaderTest, AConnectionDroppedBeforeAnyAnswerIsAskedOnceMore) {
    {
        // One drop is retried once, so the body arrives on the second of exactly two connections.
        TDroppingServer server(1);
        QBuffer body;
        body.open(QIODevice::ReadWrite);
        TFileDownloader().Get(server.Url(), &body);
        EXPECT_EQ(body.data(), QByteArray("ok"));
        EXPECT_EQ(server.Connections(), 2);
    }
    // With two drops, the single retry is also cut off, so the error is ConnectionBroken. A count
    // of exactly 2 shows no third attempt is made.
    TDroppingServer server(2);
    try {
        TFileDownloader().Get(server.Url());
        ADD_FAILURE() << "a second drop fails the request";
    } catch (const ENetHTTPClientException& e) {
        EXPECT_EQ(e.Kind, TNetErrorKind::ConnectionBroken);
    }
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(FileDownloaderTest, MissingStreamIsAnAssertion) {
    // A null stream is refused with EAssertionFailed.
    EXPECT_THROW(TFileDownloader().Get(Url("/hello"), nullptr), EAssertionFailed);
}

// The missing nested folders must be created. Progress reports are (length, read) pairs whose read
// count never goes down and whose last pair equals the full body size.
TEST_F(FileDownloaderTest, DownloadCreatesFoldersAndStoresTheExactBody) {
    const QString dir = MakeTempDir(QStringLiteral("dl"));
    const QString file = dir + QStringLiteral("a/b/big.bin");
    std::vector<std::pair<qint64, qint64>> reports;
    TFileDownloader downloader;
    downloader.OnReceiveDataEvent = [&](const void*, qint64 length, qint64 read, bool&) {
        reports.emplace_back(length, read);
    };
    downloader.DownloadFile(Url("/big"), file);

    EXPECT_EQ(ReadFile(file), QByteArray::fromStdString(BigBody()));
    // Only the target is left in its folder, with no temporary file beside it.
    EXPECT_EQ(Entries(dir + QStringLiteral("a/b")), QStringList{QStringLiteral("big.bin")});
    ASSERT_FALSE(reports.empty());
    const qint64 size = qint64(BigBody().size());
    EXPECT_EQ(reports.back(), std::make_pair(size, size));
    for (size_t i = 1; i < reports.size(); ++i)
        EXPECT_LE(reports[i - 1].second, reports[i].second);
}

TEST_F(FileDownloaderTest, FailedDownloadLeavesNoFileBehind) {
    struct Case {
        const char* name;
        const char* path;
        bool abortInCallback;
    };
    const Case cases[] = {
        {"status", "/missing", false},
        {"redirect to status", "/old-missing", false},
        {"error from the progress callback", "/big", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure is tried with and without an older file at the target.
        for (bool existedBefore : {false, true}) {
            const QString dir = MakeTempDir(QStringLiteral("fail"));
            const QString file = dir + QStringLiteral("target.dat");
            if (existedBefore)
                WriteFile(file, "old content");
            TFileDownloader downloader;
            if (c.abortInCallback)
                downloader.OnReceiveDataEvent = [](const void*, qint64, qint64 read, bool&) {
                    if (read > 0)
                        throw EOperationCancelled(QStringLiteral("cancelled by user"));
                };
            try {
                downloader.DownloadFile(Url(c.path), file);
                ADD_FAILURE() << "no error";
            } catch (const EOperationCancelled& e) {
                EXPECT_TRUE(c.abortInCallback);
                EXPECT_EQ(e.Message(), QStringLiteral("cancelled by user"));
            } catch (const EDownloadException& e) {
                EXPECT_FALSE(c.abortInCallback);
                EXPECT_EQ(e.StatusCode, 404);
            }
            // The folder ends up empty even when a file existed before, so a failed download also
            // removes the old target.
            EXPECT_EQ(Entries(dir), QStringList());
        }
    }
}

// An answer longer than allowed fails before more is written, whether its length is announced or not,
// and leaves nothing behind; one of exactly the allowed size is fine.
TEST_F(FileDownloaderTest, AnswersAboveTheirBoundFailAndLeaveNothing) {
    enum TWay { Text, File, Resuming };
    const qint64 big = qint64(BigBody().size());
    struct TCase {
        const char* Name;
        const char* Path;
        TWay Way;
        qint64 MaxSize;
        bool TooLarge;
    };
    // The 3 MiB body announces a length above 1000, while the 64 MiB chunked body passes 100000
    // only as it flows. MaxSize -1 on Get relies on the default document cap, which the chunked
    // body also exceeds. A bound equal to the body size is allowed, so the bound is inclusive.
    const TCase cases[] = {
        {"announced, file", "/big", File, 1000, true},
        {"announced, resuming", "/big", Resuming, 1000, true},
        {"unannounced, file", "/endless", File, 100000, true},
        {"unannounced, resuming", "/endless", Resuming, 100000, true},
        {"document under the default cap", "/endless", Text, -1, true},
        {"exact size, file", "/big", File, big, false},
        {"exact size, resuming", "/big", Resuming, big, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString dir = MakeTempDir(QStringLiteral("bound"));
        const QString file = dir + QStringLiteral("f.bin");
        TFileDownloader downloader;
        downloader.MaxSize = c.MaxSize;
        try {
            if (c.Way == Text)
                downloader.Get(Url(c.Path));
            else if (c.Way == File)
                downloader.DownloadFile(Url(c.Path), file);
            else
                downloader.DownloadResuming(Url(c.Path), file, QStringLiteral("v1"));
            EXPECT_FALSE(c.TooLarge) << "no error";
            // Only the exact-size cases reach this line.
            EXPECT_EQ(ReadFile(file), QByteArray::fromStdString(BigBody()));
        } catch (const EResponseTooLarge& e) {
            EXPECT_TRUE(c.TooLarge) << e.Message().toStdString();
            EXPECT_EQ(e.Url, Url(c.Path));
            // Neither the target nor any partial or resume file may remain.
            EXPECT_TRUE(Entries(dir).isEmpty()) << Entries(dir).join(' ').toStdString();
        }
    }
}

TEST_F(FileDownloaderTest, TransportFailureLeavesNoFileBehind) {
    const QString dir = MakeTempDir(QStringLiteral("dead"));
    WriteFile(dir + QStringLiteral("x.bin"), "old");
    // A transport failure also deletes an existing target.
    EXPECT_THROW(
        TFileDownloader().DownloadFile(QStringLiteral("http://127.0.0.1:9/x"), dir + QStringLiteral("x.bin")),
        ENetHTTPClientException);
    EXPECT_EQ(Entries(dir), QStringList());
}

TEST_F(FileDownloaderTest, DownloadOverAnExistingFileReplacesIt) {
    const QString dir = MakeTempDir(QStringLiteral("replace"));
    WriteFile(dir + QStringLiteral("h.txt"), "a much longer old content");
    // The file is replaced, not overwritten in place: no tail of the longer old content remains
    // and no extra file is left.
    TFileDownloader().DownloadFile(Url("/hello"), dir + QStringLiteral("h.txt"));
    EXPECT_EQ(ReadFile(dir + QStringLiteral("h.txt")), QByteArray("hello"));
    EXPECT_EQ(Entries(dir), QStringList{QStringLiteral("h.txt")});
}

TEST_F(FileDownloaderTest, FolderAsTargetFailsBeforeAnyRequest) {
    const QString dir = MakeTempDir(QStringLiteral("folder"));
    // An existing folder as the target fails with EInOutError before any request. Both the temp
    // folder and a subfolder are tried, and the subfolder survives.
    EXPECT_THROW(TFileDownloader().DownloadFile(Url("/big"), dir), EInOutError);
    QDir().mkpath(dir + QStringLiteral("sub"));
    EXPECT_THROW(TFileDownloader().DownloadFile(Url("/big"), dir + QStringLiteral("sub")), EInOutError);
    EXPECT_EQ(FBigRequests, 0);
    EXPECT_TRUE(QDir(dir + QStringLiteral("sub")).exists());
}

TEST_F(FileDownloaderTest, FileNamesBecomeUrlPaths) {
    // Backslashes become slashes and '#' becomes %23. Spaces, parentheses, '+', '&' and an
    // existing %20 pass through unchanged, and an empty name stays empty.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("data\\maps\\level#1.dat"), QStringLiteral("data/maps/level%231.dat")},
        {QStringLiteral("my file (1)+&.txt"), QStringLiteral("my file (1)+&.txt")},
        {QStringLiteral("a/b\\c%20.txt"), QStringLiteral("a/b/c%20.txt")},
        {QString(), QString()},
    };
    for (const auto& [name, path] : cases)
        EXPECT_EQ(FileNameToUrlPath(name), path) << name.toStdString();
}

TEST_F(FileDownloaderTest, UrlPathsWithSpacesAndHashesReachTheServer) {
    const QString dir = MakeTempDir(QStringLiteral("names"));
    // The recorded path contains a literal '#', so it was sent as part of the path and not as a
    // fragment.
    TFileDownloader().DownloadFile(FServer.Origin() + QStringLiteral("/files/") +
                                       FileNameToUrlPath(QStringLiteral("maps\\my level#1.dat")),
                                   dir + QStringLiteral("l.dat"));
    std::lock_guard lock(FMutex);
    EXPECT_EQ(FLastPath, "/files/maps/my level#1.dat");
}

TEST(BodyTextTest, DecodesByByteOrderMarkAndEndsEveryLineWithCrLf) {
    const QString word = QString::fromUtf8("Привет");
    // Builds a byte-order mark followed by each UTF-16 code unit of word + "\n2" in the chosen
    // byte order.
    auto utf16 = [&](bool littleEndian) {
        QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE") : QByteArray("\xFE\xFF");
        for (QChar c : word + QStringLiteral("\n2")) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
        }
        return bytes;
    };
    // Empty input stays empty with no CRLF. Lone LF, lone CR and CRLF each become one CRLF, and a
    // last line without an ending gets one. Without a mark, the bytes are read as UTF-8.
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray(), QString()},
        {QByteArray("x"), QStringLiteral("x\r\n")},
        {QByteArray("a\nb\rc\r\nd\r\n"), QStringLiteral("a\r\nb\r\nc\r\nd\r\n")},
        {QByteArray("a\n\nb"), QStringLiteral("a\r\n\r\nb\r\n")},
        {QByteArray("\r\n"), QStringLiteral("\r\n")},
        {QByteArray("\xEF\xBB\xBF") + word.toUtf8(), word + QStringLiteral("\r\n")},
        {word.toUtf8(), word + QStringLiteral("\r\n")},
        {utf16(true), word + QStringLiteral("\r\n2\r\n")},
        {utf16(false), word + QStringLiteral("\r\n2\r\n")},
    };
    for (const auto& [bytes, text] : cases) {
        QBuffer stream;
        stream.setData(bytes);
        stream.open(QIODevice::ReadOnly);
        // The stream is left at its end, so StreamToText must read from the start regardless of
        // the position.
        stream.seek(stream.size());
        EXPECT_EQ(StreamToText(stream), text) << bytes.toHex().toStdString();
    }
}
