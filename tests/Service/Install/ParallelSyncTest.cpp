#include "Platform/HttpClient.h"
#include "Platform/DiskSpace.h"
#include "Service/Install/AppManager.h"
#include "Service/Net/FileDownloader.h"
#include "Service/Net/HttpExceptions.h"
#include "InstallFixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QProcess>

namespace {

class ParallelSyncTest : public InstallFixture {
protected:
    void GameMeta(const std::string& Files) {
        Meta("apps", "game", R"({"name":"Game","description":"A game","version":"1.0","files":[)" + Files + "]}");
    }
    static std::string Body(size_t Size, int Seed) {
        std::string body(Size, '\0');
        for (size_t i = 0; i < Size; ++i)
            body[i] = char((i * 7 + size_t(Seed) * 13) % 251);
        return body;
    }
    static std::string Sha(const std::string& Body) {
        return QCryptographicHash::hash(QByteArray::fromStdString(Body), QCryptographicHash::Sha256).toHex().toStdString();
    }
    std::vector<TRecordedRequest> RequestsSince(size_t Before, const std::string& Path) {
        std::vector<TRecordedRequest> found;
        const auto all = Requests();
        for (size_t i = Before; i < all.size(); ++i)
            if (all[i].Path == Path)
                found.push_back(all[i]);
        return found;
    }
};

// Files run side by side; the first that fails ends the synchronisation with its error, files that
// finished stay, and the halves of the others stay as parts. The next try (as after the launcher was
// killed) asks only for the rest of each part and checks the whole.
TEST_F(ParallelSyncTest, AFailureAmongParallelFilesKeepsTheOthersPartsForTheNextTry) {
    AddGame("game");
    constexpr int Big = 4;
    std::vector<std::string> bodies;
    std::string entries;
    for (int i = 0; i < Big; ++i) {
        bodies.push_back(Body(300000, i));
        const std::string name = "big" + std::to_string(i) + ".dat";
        StalledFile("/cdn/apps/game/" + name, bodies.back());
        entries += Entry(name, bodies.back().size(), "2024-01-01T00:00:00", {}, Sha(bodies.back())) + ",";
    }
    for (int i = 0; i < 3; ++i) {
        const std::string name = "small" + std::to_string(i) + ".dat";
        File("/cdn/apps/game/" + name, "small");
        entries += Entry(name, 5, "2024-01-01T00:00:00", {}, Sha("small")) + ",";
    }
    File("/cdn/apps/game/missing.dat", "gone", 404);
    entries += Entry("missing.dat", 5, "2024-01-01T00:00:00");
    GameMeta(entries);
    // The failure comes once the client holds every half and every small file.
    HoldErrorsUntil = [this] {
        for (int i = 0; i < Big; ++i)
            if (QFileInfo(TFileDownloader::PartFileName(Games + QStringLiteral("game/big%1.dat").arg(i))).size() < 150000)
                return false;
        for (int i = 0; i < 3; ++i)
            if (!QFileInfo::exists(Games + QStringLiteral("game/small%1.dat").arg(i)))
                return false;
        return true;
    };

    auto manager = std::make_shared<TAppManager>("game");
    manager->MaxParallel = 8;
    try {
        manager->SyncFiles();
        ADD_FAILURE() << "a missing file was taken";
    } catch (const EDownloadException& e) {
        EXPECT_TRUE(e.Message().contains("missing.dat")) << e.Message().toStdString();
    }
    EXPECT_EQ(StalledRequests.load(), Big) << "every big file was half-way at once";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFile(Games + QStringLiteral("game/small%1.dat").arg(i)), "small");
    for (int i = 0; i < Big; ++i)
        EXPECT_EQ(QFileInfo(TFileDownloader::PartFileName(Games + QStringLiteral("game/big%1.dat").arg(i))).size(),
                  150000);

    Release = true;
    File("/cdn/apps/game/missing.dat", "found");
    const size_t before = Requests().size();
    std::make_shared<TAppManager>("game")->SyncFiles();
    for (int i = 0; i < Big; ++i) {
        const std::string name = "big" + std::to_string(i) + ".dat";
        EXPECT_EQ(ReadFile(Games + "game/" + QString::fromStdString(name)).toStdString(), bodies[size_t(i)]) << name;
        const auto asked = RequestsSince(before, "/cdn/apps/game/" + name);
        ASSERT_EQ(asked.size(), 1u) << name;
        EXPECT_EQ(asked[0].Range, "bytes=150000-") << name;
    }
    EXPECT_TRUE(RequestsSince(before, "/cdn/apps/game/small0.dat").empty()) << "finished files stay finished";
    EXPECT_EQ(FolderContents(), QStringList({"big0.dat", "big1.dat", "big2.dat", "big3.dat", "missing.dat",
                                             "small0.dat", "small1.dat", "small2.dat"}));
}

// A part that already holds the whole file (the launcher stopped between its last byte and its new
// name) is checked and renamed without a request; one whose bytes are wrong is fetched anew.
TEST_F(ParallelSyncTest, ACompletePartIsCheckedNotFetchedAgain) {
    AddGame("game");
    const std::string body = Body(400000, 1);
    File("/cdn/apps/game/whole.dat", body);
    GameMeta(Entry("whole.dat", body.size(), "2024-01-01T00:00:00", {}, Sha(body)));
    const QString target = Games + "game/whole.dat";
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged part" : "sound part");
        QFile::remove(target);
        // A cut first try leaves a part with its note; the test then completes the part by hand.
        StalledFile("/cdn/apps/game/whole.dat", body);
        Release = false;
        StalledRequests = 0;
        auto manager = std::make_shared<TAppManager>("game");
        manager->InstallWhenNotAvailable();
        const std::shared_ptr<TInstallTask> task = InstallTasks().first();
        task->Start();
        // Half of it is in the part: the answer's headers, and so the part's note, are in too.
        ASSERT_TRUE(WaitFor([&] { return QFileInfo(TFileDownloader::PartFileName(target)).size() == 200000; }));
        task->Cancel();
        ASSERT_TRUE(WaitFor([&] { return task->Status() == tsFail; }));
        ClearInstallTasks();
        Release = true;
        std::string whole = body;
        if (damaged)
            whole[1000] ^= 1;
        WriteFile(TFileDownloader::PartFileName(target), QByteArray::fromStdString(whole));

        const size_t before = Requests().size();
        std::make_shared<TAppManager>("game")->SyncFiles();
        EXPECT_EQ(ReadFile(target).toStdString(), body);
        EXPECT_EQ(RequestsSince(before, "/cdn/apps/game/whole.dat").size(), damaged ? 1u : 0u);
        EXPECT_EQ(FolderContents(), QStringList({"whole.dat"}));
    }
}

// A paused install goes on from its parts: started again in the same run, or after a restart of the
// launcher (new managers and tasks, only the files on disk carried over).
TEST_F(ParallelSyncTest, APausedInstallGoesOnFromItsParts) {
    AddGame("game");
    const std::string body = Body(400000, 4);
    GameMeta(Entry("paused.dat", body.size(), "2024-01-01T00:00:00", {}, Sha(body)));
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "in the same run");
        QDir(Games + "game").removeRecursively();
        StalledFile("/cdn/apps/game/paused.dat", body);
        Release = false;
        StalledRequests = 0;
        std::make_shared<TAppManager>("game")->InstallWhenNotAvailable();
        std::shared_ptr<TInstallTask> task = InstallTasks().first();
        task->Start();
        ASSERT_TRUE(WaitFor(
            [&] { return QFileInfo(TFileDownloader::PartFileName(Games + "game/paused.dat")).size() == 200000; }));
        task->Pause();
        ASSERT_TRUE(WaitFor([&] { return task->Status() == tsPaused; }));
        EXPECT_EQ(QFileInfo(TFileDownloader::PartFileName(Games + "game/paused.dat")).size(), 200000);
        Release = true;
        if (restart) {
            ClearInstallTasks();
            std::make_shared<TAppManager>("game")->InstallWhenNotAvailable();
            task = InstallTasks().first();
        }
        const size_t before = Requests().size();
        task->Start();
        ASSERT_TRUE(WaitFor([&] { return task->Status() == tsSuccess || task->Status() == tsFail; }));
        ASSERT_EQ(task->Status(), tsSuccess) << task->ErrorMessage().toStdString();
        EXPECT_EQ(ReadFile(Games + "game/paused.dat").toStdString(), body);
        const auto asked = RequestsSince(before, "/cdn/apps/game/paused.dat");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].Range, "bytes=200000-");
        ClearInstallTasks();
    }
}

// Before anything starts the task knows what is left to download: files out of date, less their parts.
TEST_F(ParallelSyncTest, TheTaskKnowsWhatIsLeftToDownload) {
    AddGame("game");
    GameMeta(Entry("fresh.dat", 5, "2024-01-01T00:00:00") + "," + Entry("missing.dat", 1000, "2024-01-01T00:00:00") +
             "," + Entry("half.dat", 400000, "2024-01-01T00:00:00"));
    WriteFile(Games + "game/fresh.dat", "fresh");
    SetWriteTime(Games + "game/fresh.dat", Utc("2024-01-01T00:00:00"));
    WriteFile(TFileDownloader::PartFileName(Games + "game/half.dat"), QByteArray(150000, 'h'));
    std::make_shared<TAppManager>("game")->InstallWhenNotAvailable();
    ASSERT_EQ(InstallTaskCount(), 1);
    EXPECT_EQ(InstallTasks().first()->DownloadSize(), 1000 + 250000);
}

// A transfer that breaks is tried again from its part after a pause; one that keeps breaking fails the
// synchronisation with a Russian message naming the file, its part kept.
TEST_F(ParallelSyncTest, ABrokenTransferIsRetriedFromItsPart) {
    AddGame("game");
    const std::string body = Body(400000, 2);
    BreakingFile("/cdn/apps/game/flaky.dat", body, 2);
    GameMeta(Entry("flaky.dat", body.size(), "2024-01-01T00:00:00", {}, Sha(body)));
    auto manager = std::make_shared<TAppManager>("game");
    manager->RetryPauseMs = 1;
    manager->SyncFiles();
    EXPECT_EQ(ReadFile(Games + "game/flaky.dat").toStdString(), body);
    std::vector<std::string> ranges;
    for (const auto& r : RequestsSince(0, "/cdn/apps/game/flaky.dat"))
        ranges.push_back(r.Range);
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=200000-", "bytes=200000-"}));

    BreakingFile("/cdn/apps/game/flaky.dat", body, 100);
    GameMeta(Entry("flaky.dat", body.size(), "2024-02-01T00:00:00", {}, Sha(body)));
    QDir(MetaPath()).removeRecursively();
    auto again = std::make_shared<TAppManager>("game");
    again->RetryPauseMs = 1;
    again->MaxRetries = 2;
    const size_t before = Requests().size();
    try {
        again->SyncFiles();
        ADD_FAILURE() << "a file that never arrives was taken";
    } catch (const ENetHTTPClientException& e) {
        EXPECT_EQ(e.Kind, TNetErrorKind::ConnectionBroken);
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("«flaky.dat»"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("Связь с сервером прервалась")));
        EXPECT_FALSE(e.Details().isEmpty());
    }
    EXPECT_EQ(RequestsSince(before, "/cdn/apps/game/flaky.dat").size(), 3u);
    EXPECT_EQ(QFileInfo(TFileDownloader::PartFileName(Games + "game/flaky.dat")).size(), 200000);
}

// A disk that fills up during the download fails with the sizes in Russian and keeps what arrived.
TEST_F(ParallelSyncTest, AFullDiskIsToldWithTheSizesAndKeepsTheParts) {
    AddGame("game");
    const QString folder = Games + "game";
    QDir().mkpath(folder);
    if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=256k", "tmpfs", folder}) != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    struct TUnmount {
        QString Folder;
        ~TUnmount() { QProcess::execute(QStringLiteral("umount"), {Folder}); }
    } unmount{folder};

    // The check before the start sees room; the disk fills while the file arrives (something else wrote).
    SetDiskSpaceHook([](const QString&, TDiskSpace& Space) { Space.Available = qint64(1) << 30; });
    struct TUnhook {
        ~TUnhook() { SetDiskSpaceHook(nullptr); }
    } unhook;

    const std::string body = Body(600000, 3);
    File("/cdn/apps/game/large.dat", body);
    GameMeta(Entry("large.dat", body.size(), "2024-01-01T00:00:00", {}, Sha(body)));
    try {
        std::make_shared<TAppManager>("game")->SyncFiles();
        ADD_FAILURE() << "the disk took more than it holds";
    } catch (const EDiskFull& e) {
        EXPECT_TRUE(e.ForUser());
        EXPECT_GT(e.Needed, 600000 - 256 * 1024);
        EXPECT_LT(e.Free, 64 * 1024);
        EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("Недостаточно места на диске"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("свободно"))) << e.Message().toStdString();
    }
    EXPECT_GT(QFileInfo(TFileDownloader::PartFileName(folder + "/large.dat")).size(), 0) << "the part stays";
}

} // namespace
