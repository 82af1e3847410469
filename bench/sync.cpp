// Download speed of file synchronisation against tarvenox-server on 127.0.0.1, next to curl fetching the
// same files with one process (connections reused, one file at a time), and the time of a re-check when
// everything is up to date. Prints:
//   big: N MB/s, curl: M MB/s        (a game of 1 GiB in 64 files)
//   small: N files/s, curl: M files/s (a game of 20,000 files of 4 KiB)
//   recheck: N s                     (the small game again, nothing to download; best of three)
//   resume: N s for the second half, full: M s (one file of 1 GiB, cut at half and taken up again)
//   verify: N MB/s                   (an install task checking the big game's content, read from disk)
//   wan: N files/s, curl --parallel: M files/s (300 files of 4 KiB through a loopback proxy of this
//                                    program's own that delays every byte by 25 ms each way)
//   cpu: N s/GiB, curl: M s/GiB      (processor time of the big game's download and check, and curl's)
//   limit: N KB/s with a limit of M KB/s (an install of 8 MiB under the user's speed limit)
// Usage: sync [path of tarvenox-server]; the default is the one built beside this program.

#include "App/Paths.h"
#include "App/Settings.h"
#include "App/User.h"
#include "Service/AppsLibrary.h"
#include "Service/Install/AppManager.h"
#include "Service/Net/FileDownloader.h"
#include "Service/Install/Tasks.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <thread>
#include <arpa/inet.h>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct TGame {
    QString Key;
    QStringList Files; // relative names with "/"
    qint64 Bytes = 0;
};

QProcess* gService = nullptr;
QTemporaryDir* gRoot = nullptr;

[[noreturn]] void Fail(const QString& Why) {
    std::fprintf(stderr, "sync: %s\n", qPrintable(Why));
    if (gService) {
        gService->kill();
        gService->waitForFinished(5000);
    }
    if (gRoot)
        gRoot->remove();
    std::exit(1);
}

void WriteBytes(const QString& FileName, const char* Data, qint64 Size) {
    QDir().mkpath(QFileInfo(FileName).absolutePath());
    QFile f(FileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(Data, Size) != Size)
        Fail(QStringLiteral("cannot write ") + FileName);
}

TGame MakeGame(const QString& Content, const QString& Key, int Count, qint64 Size, int PerFolder) {
    TGame game;
    game.Key = Key;
    const QString dir = Content + "/apps/" + Key + "/";
    const char doc[] = "{\"name\":\"Bench\",\"version\":\"1.0\"}";
    WriteBytes(dir + "app.json", doc, qint64(sizeof doc - 1));
    QByteArray block(Size, Qt::Uninitialized);
    auto* words = reinterpret_cast<quint32*>(block.data());
    QRandomGenerator rng(42);
    rng.fillRange(words, block.size() / 4);
    for (int i = 0; i < Count; ++i) {
        const QString name =
            QStringLiteral("d%1/f%2.dat").arg(i / PerFolder, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
        std::memcpy(block.data(), &i, sizeof i); // every file differs
        WriteBytes(dir + "files/" + name, block.constData(), Size);
        game.Files << name;
        game.Bytes += Size;
    }
    return game;
}

// Runs Work on a worker while the main thread serves its hand-overs; gives the seconds Work took.
double TimeOnWorker(const std::function<void()>& Work) {
    QEventLoop loop;
    double seconds = 0;
    QString error;
    std::thread worker([&] {
        QElapsedTimer timer;
        timer.start();
        try {
            Work();
        } catch (const Exception& e) {
            error = e.Message();
        }
        seconds = timer.nsecsElapsed() / 1e9;
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (!error.isEmpty())
        Fail(error);
    return seconds;
}

double SyncGame(const TGame& Game) {
    auto manager = std::make_shared<TAppManager>(Game.Key); // the metadata fetch is not timed
    return TimeOnWorker([&] { manager->SyncFiles(); });
}

double CurlGame(const TGame& Game, const QString& Origin, const QString& Target, const QStringList& Extra = {}) {
    QDir().mkpath(Target);
    const QString config = Target + ".curlrc";
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("cannot write ") + config);
    for (const QString& name : Game.Files)
        f.write(QStringLiteral("url = \"%1/cdn/apps/%2/%3\"\noutput = \"%4/%3\"\n")
                    .arg(Origin, Game.Key, name, Target)
                    .toUtf8());
    f.close();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    curl.start(QStringLiteral("curl"), QStringList{"-s", "-f", "--create-dirs", "-K", config} + Extra);
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        Fail(QStringLiteral("curl failed"));
    return timer.nsecsElapsed() / 1e9;
}

// A TCP proxy on 127.0.0.1 in front of Target's port: every chunk is passed on DelayMs after it
// arrived, in both directions, as a link with twice that round trip would.
class TDelayProxy {
public:
    TDelayProxy(int TargetPort, int DelayMs) : FTarget(TargetPort), FDelay(DelayMs) {
        FListen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 64) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            Fail(QStringLiteral("the proxy cannot listen"));
        FPort = ntohs(a.sin_port);
        std::thread([this] { Accept(); }).detach();
    }
    int Port() const { return FPort; }

private:
    struct TPipe {
        std::mutex Lock;
        std::condition_variable Changed;
        std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> Chunks;
        bool Closed = false;
    };
    static int Connect(int Port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(Port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void Accept() {
        for (;;) {
            const int client = ::accept(FListen, nullptr, nullptr);
            if (client < 0)
                return;
            const int server = Connect(FTarget);
            if (server < 0) {
                ::close(client);
                continue;
            }
            Relay(client, server);
            Relay(server, client);
        }
    }
    // From -> To, each chunk held back by the delay; the reading side never waits for the writing one.
    void Relay(int From, int To) {
        auto pipe = std::make_shared<TPipe>();
        const auto delay = std::chrono::milliseconds(FDelay);
        std::thread([pipe, From, delay] {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(From, buffer, sizeof buffer);
                std::lock_guard lock(pipe->Lock);
                if (n <= 0) {
                    pipe->Closed = true;
                    pipe->Changed.notify_all();
                    return;
                }
                pipe->Chunks.emplace_back(std::chrono::steady_clock::now() + delay, std::string(buffer, size_t(n)));
                pipe->Changed.notify_all();
            }
        }).detach();
        std::thread([pipe, To] {
            for (;;) {
                std::unique_lock lock(pipe->Lock);
                pipe->Changed.wait(lock, [&] { return pipe->Closed || !pipe->Chunks.empty(); });
                if (pipe->Chunks.empty()) {
                    ::shutdown(To, SHUT_WR);
                    return;
                }
                auto [due, data] = std::move(pipe->Chunks.front());
                pipe->Chunks.pop_front();
                lock.unlock();
                std::this_thread::sleep_until(due);
                for (size_t done = 0; done < data.size();) {
                    const ssize_t n = ::write(To, data.data() + done, data.size() - done);
                    if (n <= 0)
                        return;
                    done += size_t(n);
                }
            }
        }).detach();
    }

    int FTarget, FDelay, FListen = -1, FPort = 0;
};

// Processor time (user and system) of this process, or of its waited-for children, in seconds.
double CpuSeconds(int Who) {
    rusage usage{};
    ::getrusage(Who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void AddGameItem(const QString& Key, const QString& Games) {
    auto item = std::make_unique<TAppLibraryItem>();
    item->SetKey(Key);
    item->Path = Games + Key + "/";
    AppsLibrary().Add(std::move(item));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString server = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QCoreApplication::applicationDirPath() + "/../server/tarvenox-server";
    if (!QFileInfo(server).isExecutable())
        Fail(QStringLiteral("no server at ") + server);

    // On disk (not in memory), removed at the end.
    QTemporaryDir root(QStringLiteral("/var/tmp/tarvenox-bench-XXXXXX"));
    if (!root.isValid())
        Fail(QStringLiteral("no temporary folder"));
    gRoot = &root;
    const QString home = root.path();
    for (const auto& [name, sub] : {std::pair{"HOME", ""}, {"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"},
                                    {"XDG_CACHE_HOME", "/cache"}})
        qputenv(name, (home + sub).toUtf8());

    const QString content = home + "/content";
    const TGame big = MakeGame(content, "big", 64, 16 << 20, 64);
    const TGame small = MakeGame(content, "small", 20000, 4096, 200);
    const TGame one = MakeGame(content, "one", 1, qint64(1) << 30, 1);
    const TGame wan = MakeGame(content, "wan", 300, 4096, 100);
    const TGame lim = MakeGame(content, "lim", 8, 1 << 20, 8);

    QProcess service;
    service.setStandardErrorFile(QProcess::nullDevice());
    gService = &service;
    service.start(server, {"--content", content, "--db", home + "/server.db", "--listen", "127.0.0.1:0"});
    if (!service.waitForReadyRead(30000))
        Fail(QStringLiteral("the server did not start"));
    const QByteArray line = service.readLine().trimmed();
    const QByteArray prefix = "listening on ";
    if (!line.startsWith(prefix))
        Fail(QStringLiteral("unexpected server output: ") + QString::fromUtf8(line));
    const QString origin = "http://" + QString::fromUtf8(line.mid(prefix.size()));
    qputenv("TARVENOX_SERVICE_URL", origin.toUtf8());

    InitPaths();
    Core::LoadSettings();
    Lib::LoadSettings();
    InitUser();
    const QString games = home + "/games/";
    QDir().mkpath(games); // a games folder the user chose exists; only the default one is made on demand
    Lib::SetPath(games);
    InitLibraries();
    AddGameItem(big.Key, games);
    AddGameItem(small.Key, games);
    AddGameItem(wan.Key, games);
    AddGameItem(lim.Key, games);

    // Warm the server's file lists (it hashes new files once, which may take longer than a client's
    // patience) before anything is timed.
    for (const TGame* game : {&big, &small, &one, &wan, &lim}) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "-f", "-o", "/dev/null", "--max-time", "1800",
                                            origin + "/cdn/meta/apps/" + game->Key + ".json"});
        if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
            Fail(QStringLiteral("the server gave no file list for ") + game->Key);
    }
    std::make_shared<TAppManager>(big.Key);
    std::make_shared<TAppManager>(small.Key);

    // Best of three rounds, ours and curl's taking turns, so that a burst of other work on the machine
    // does not decide the figures. Every run writes into a new folder: files deleted just before would
    // slow the file system down for whoever creates files next.
    double bigOwn = 1e9, bigCurl = 1e9, smallOwn = 1e9, smallCurl = 1e9;
    double bigOwnCpu = 1e9, bigCurlCpu = 1e9;
    for (int round = 0; round < 3; ++round) {
        for (const TGame* game : {&big, &small}) {
            if (qEnvironmentVariableIsSet("SYNC_BENCH_SMALL_ONLY") && game == &big)
                continue;
            const QString suffix = QStringLiteral("-%1").arg(round);
            AppsLibrary().FindItemByKey(game->Key)->Path = games + game->Key + suffix + "/";
            ::sync();
            const double ownCpu = CpuSeconds(RUSAGE_SELF);
            const double ownTime = SyncGame(*game);
            const double ownCpuUsed = CpuSeconds(RUSAGE_SELF) - ownCpu;
            ::sync();
            const double curlCpu = CpuSeconds(RUSAGE_CHILDREN);
            const double curlTime = CurlGame(*game, origin, home + "/curl/" + game->Key + suffix);
            if (game == &big) {
                bigOwnCpu = std::min(bigOwnCpu, ownCpuUsed);
                bigCurlCpu = std::min(bigCurlCpu, CpuSeconds(RUSAGE_CHILDREN) - curlCpu);
            }
            (game == &big ? bigOwn : smallOwn) = std::min(game == &big ? bigOwn : smallOwn, ownTime);
            (game == &big ? bigCurl : smallCurl) = std::min(game == &big ? bigCurl : smallCurl, curlTime);
            if (qEnvironmentVariableIsSet("SYNC_BENCH_VERBOSE"))
                std::fprintf(stderr, "round %d %s: %.2f s, curl %.2f s\n", round, qPrintable(game->Key), ownTime,
                             curlTime);
        }
    }
    // A link with a round trip of 50 ms: the launcher's parallel transfers next to curl's.
    TDelayProxy proxy(QUrl(origin).port(), 25);
    const QString proxyOrigin = QStringLiteral("http://127.0.0.1:%1").arg(proxy.Port());
    double wanOwn = 1e9, wanCurl = 1e9;
    for (int round = 0; round < 3; ++round) {
        const QString suffix = QStringLiteral("-%1").arg(round);
        AppsLibrary().FindItemByKey(wan.Key)->Path = games + wan.Key + suffix + "/";
        auto manager = std::make_shared<TAppManager>(wan.Key);
        manager->BaseUrl = proxyOrigin + "/cdn/apps/" + wan.Key + "/";
        wanOwn = std::min(wanOwn, TimeOnWorker([&] { manager->SyncFiles(); }));
        wanCurl = std::min(wanCurl, CurlGame(wan, proxyOrigin, home + "/curl/" + wan.Key + suffix,
                                             {"--parallel", "--parallel-max", "8", "--no-progress-meter"}));
    }

    ::sync();
    // The best of three: a single pass of 0.1 s is at the mercy of whatever else the machine does.
    double recheck = 1e9;
    for (int round = 0; round < 3; ++round)
        recheck = std::min(recheck, TimeOnWorker([&] {
                               auto manager = std::make_shared<TAppManager>(small.Key); // metadata from the cache
                               manager->SyncFiles();
                           }));

    // A download cut at half and taken up again, next to the whole file in one go.
    const QString oneUrl = origin + "/cdn/apps/one/" + one.Files.first();
    const QString oneTarget = home + "/one/" + one.Files.first();
    double full = 1e9, resume = 1e9;
    for (int round = 0; round < 3; ++round) {
        TFileDownloader::DiscardPart(oneTarget);
        QFile::remove(oneTarget);
        ::sync();
        full = std::min(full, TimeOnWorker([&] { TFileDownloader().DownloadResuming(oneUrl, oneTarget, "one"); }));
        QFile::remove(oneTarget);
        TimeOnWorker([&] {
            TFileDownloader cut;
            cut.OnReceiveDataEvent = [&](const void*, qint64, qint64 Read, bool& Abort) {
                Abort = Read >= one.Bytes / 2;
            };
            try {
                cut.DownloadResuming(oneUrl, oneTarget, "one");
            } catch (const EAbort&) {
            }
        });
        if (QFileInfo(TFileDownloader::PartFileName(oneTarget)).size() < one.Bytes / 2)
            Fail(QStringLiteral("the cut download kept less than half"));
        ::sync();
        resume = std::min(resume, TimeOnWorker([&] { TFileDownloader().DownloadResuming(oneUrl, oneTarget, "one"); }));
        if (QFileInfo(oneTarget).size() != one.Bytes)
            Fail(QStringLiteral("the resumed download is incomplete"));
    }
    QFile::remove(oneTarget);

    // Checking an installed game reads every file once; the files are pushed out of the page cache first
    // so that the figure is the disk's, not the memory's.
    const QString checked = games + big.Key + "-0/";
    AppsLibrary().FindItemByKey(big.Key)->Path = checked;
    double verify = 1e9;
    for (int round = 0; round < 2; ++round) {
        ::sync();
        for (const QString& name : big.Files) {
            const int fd = ::open(QFile::encodeName(checked + name).constData(), O_RDONLY);
            if (fd >= 0) {
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            }
        }
        verify = std::min(verify, TimeOnWorker([&] {
                              auto manager = std::make_shared<TAppManager>(big.Key);
                              manager->VerifyContent = true;
                              manager->SyncFiles();
                          }));
    }

    // The user's speed limit, held over some five seconds of an install.
    constexpr int LimitKB = 1536;
    Core::SetDownloadSpeedLimit(LimitKB);
    const double limited = TimeOnWorker([&] { std::make_shared<TAppManager>(lim.Key)->SyncFiles(); });
    Core::SetDownloadSpeedLimit(0);

    std::printf("big: %.0f MB/s, curl: %.0f MB/s\n", big.Bytes / 1e6 / bigOwn, big.Bytes / 1e6 / bigCurl);
    std::printf("small: %.0f files/s, curl: %.0f files/s\n", small.Files.size() / smallOwn,
                small.Files.size() / smallCurl);
    std::printf("recheck: %.2f s\n", recheck);
    std::printf("resume: %.2f s for the second half, full: %.2f s\n", resume, full);
    std::printf("verify: %.0f MB/s\n", big.Bytes / 1e6 / verify);
    std::printf("wan: %.0f files/s, curl --parallel: %.0f files/s\n", wan.Files.size() / wanOwn,
                wan.Files.size() / wanCurl);
    const double gib = double(big.Bytes) / double(qint64(1) << 30);
    std::printf("cpu: %.2f s/GiB, curl: %.2f s/GiB\n", bigOwnCpu / gib, bigCurlCpu / gib);
    std::printf("limit: %.0f KB/s with a limit of %d KB/s\n", lim.Bytes / 1024.0 / limited, LimitKB);

    DoneInstallTasks();
    DoneLibraries();
    service.terminate();
    service.waitForFinished(10000);
    return 0;
}
