// Closing the launcher while its requests wait on a service that accepts connections and never answers.
#include "App/Paths.h"
#include "App/Settings.h"
#include "App/User.h"
#include "Base/Cancellation.h"
#include "Service/AppsLibrary.h"
#include "Service/EventReporter.h"
#include "Service/EventReporter/Outbox.h"
#include "Service/ImageProviders.h"
#include "Service/Install/Tasks.h"
#include "Service/Net/NetworkPool.h"
#include "Service/Updates/Checker.h"
#include "Service/Users/OwnProfileProvider.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QThreadPool>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Takes connections and never answers; counts them, so a test knows when its requests are stuck.
class TSilentService {
public:
    TSilentService() : FSocket(ListenOnLoopback(FPort, 16)) {
        std::thread([this] {
            for (;;) {
                const int client = accept(FSocket, nullptr, nullptr);
                if (client < 0)
                    return;
                ++FAccepted; // left open and unread
            }
        }).detach();
    }
    QString Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }
    int Accepted() const { return FAccepted; }

private:
    int FPort = 0;
    int FSocket;
    std::atomic<int> FAccepted{0};
};

// The shut-down cannot be undone, so each case runs in a child process of its own; a watchdog ends the
// child should it hang, long before the requests' own 60-second time-outs.
class Shutdown : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Requests of every kind wait on the silent service (an update check, the profile, a launch event, the
// outbox, a cover fetched on the shared pool), and one more update check wants the main thread just as it begins to close: main's shut-down
// steps, in its order, end promptly, and no worker is left behind.
TEST_F(Shutdown, StepsEndPromptlyWhileRequestsWaitOnASilentService) {
    const auto run = [] {
        StartHangWatchdog();
        TSilentService service;
        qputenv("TARVENOX_SERVICE_URL", service.Origin().toUtf8());
        InitPaths();
        Lib::SetPath(MakeTempDir(QStringLiteral("games")));
        InitLibraries();
        InitImageProvider();
        auto item = std::make_unique<TAppLibraryItem>();
        item->SetKey(QStringLiteral("arcade"));
        item->Path = Lib::GetPath() + QStringLiteral("arcade/");
        item->Version = QStringLiteral("1.0");
        QDir().mkpath(item->Path);
        TAppLibraryItem* raw = item.get();
        AppsLibrary().Add(std::move(item));
        raw->SetState(lisInstalled);
        CurrentUser().SetToken(QStringLiteral("t"));

        StartNetworkWork([] { TAppsUpdatesChecker().CheckUpdates(AppsLibrary()); });
        StartNetworkWork([] { GetOwnProfile(QStringLiteral("me")); });
        ReportLaunch(QString());
        ReportInstall(QStringLiteral("arcade")); // kept in the outbox, whose round waits too
        const QString cover = service.Origin() + QStringLiteral("/cdn/covers/arcade.png");
        QThreadPool::globalInstance()->start([cover] {
            try {
                GetPictureFile(cover);
            } catch (...) {
            }
        });
        if (!WaitFor([&] { return service.Accepted() >= 5; }, 15000)) {
            std::fprintf(stderr, "the requests never reached the service\n");
            std::_Exit(3);
        }
        StartNetworkWork([] { TAppsUpdatesChecker().CheckUpdates(AppsLibrary()); });

        // As main does once its event loop has ended; the shared pool is what the application object's
        // destructor waits for.
        BeginShutdown();
        WaitForNetworkWork();
        const int leftBehind = NetworkPool().activeThreadCount();
        QThreadPool::globalInstance()->waitForDone();
        DoneInstallTasks();
        DoneLibraries();
        DoneOutbox();
        DoneImageProvider();
        std::fprintf(stderr, "ended, left behind: %d\n", leftBehind);
        std::fflush(stderr);
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "ended, left behind: 0");
}

} // namespace
