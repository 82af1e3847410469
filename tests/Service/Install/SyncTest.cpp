#include "Service/Net/HttpExceptions.h"
#include "Service/Net/FileDownloader.h"
#include "Service/Install/AppManager.h"
#include "InstallFixture.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QUrl>

#include <sys/stat.h>
#include <set>
#include <thread>

namespace {

// Exposes the progress handler so that exact read counts can be fed to it.
class TProbeManager : public TAppManager {
public:
    using TAppManager::TAppManager;
    using TSyncAbstractManager::DownloadProgress;
    using TSyncAbstractManager::FlushProgress;
};

class SyncTest : public InstallFixture {
protected:
    void GameMeta(const std::string& Files) {
        Meta("apps", "game", R"({"name":"Game","description":"A game","version":"1.0","files":[)" + Files + "]}");
    }
    std::shared_ptr<TAppManager> Manager() { return std::make_shared<TAppManager>("game"); }
};

TEST_F(SyncTest, SizeAndWriteTimeDecideWhatIsDownloaded) {
    AddGame("game");
    GameMeta(Entry("same.dat", 5, "2024-01-02T03:04:05") + "," + Entry("sub\\new.dat", 3, "2023-06-07T08:09:10") +
             "," + Entry("short.dat", 4, "2024-01-02T03:04:05"));
    File("/cdn/apps/game/same.dat", "fresh");
    File("/cdn/apps/game/sub/new.dat", "new");
    File("/cdn/apps/game/short.dat", "long");
    const QString same = Games + "game/same.dat";
    WriteFile(same, "XXXXX");
    SetWriteTime(same, Utc("2024-01-02T03:04:05"));
    WriteFile(Games + "game/short.dat", "lon");
    SetWriteTime(Games + "game/short.dat", Utc("2024-01-02T03:04:05"));

    Manager()->SyncFiles();
    EXPECT_EQ(RequestCount("/cdn/apps/game/same.dat"), 0) << "right size and time: content is not looked at";
    EXPECT_EQ(ReadFile(same), "XXXXX");
    EXPECT_EQ(ReadFile(Games + "game/short.dat"), "long");
    const QString fresh = Games + "game/sub/new.dat";
    EXPECT_EQ(ReadFile(fresh), "new");
    EXPECT_EQ(WriteTime(fresh), Utc("2023-06-07T08:09:10"));

    // The same content with another time stamp is fetched again and stamped anew.
    SetWriteTime(fresh, Utc("2023-06-07T08:09:11"));
    Manager()->SyncFiles();
    EXPECT_EQ(RequestCount("/cdn/apps/game/sub/new.dat"), 2);
    EXPECT_EQ(RequestCount("/cdn/apps/game/short.dat"), 1);
    EXPECT_EQ(WriteTime(fresh), Utc("2023-06-07T08:09:10"));
    EXPECT_EQ(FolderContents(), QStringList({"same.dat", "short.dat", "sub/new.dat"}));
}

TEST_F(SyncTest, AddressesOfServiceFilesAndOfSources) {
    AddGame("game");
    const std::string origin = ("http://127.0.0.1:" + std::to_string(QUrl(ServiceOrigin()).port()));
    GameMeta(Entry("DATA\\MAPS\\LEVEL#1.DAT", 4, "2024-01-01T00:00:00") + "," +
             Entry("ext.bin", 3, "2024-01-01T00:00:00",
                   R"([")" + origin + R"(/ext/first",")" + origin + R"(/ext/second"])"));
    File("/cdn/apps/game/DATA/MAPS/LEVEL#1.DAT", "map1");
    File("/ext/first", "one");
    File("/ext/second", "two");
    Manager()->SyncFiles();

    EXPECT_EQ(ReadFile(Games + "game/DATA/MAPS/LEVEL#1.DAT"), "map1");
    EXPECT_EQ(ReadFile(Games + "game/ext.bin"), "one");
    bool sawService = false, sawFirst = false;
    for (const auto& r : Requests()) {
        if (r.Path == "/cdn/apps/game/DATA/MAPS/LEVEL#1.DAT") {
            sawService = true;
            EXPECT_TRUE(r.ServiceHeaders);
        }
        if (r.Path == "/ext/first") {
            sawFirst = true;
            EXPECT_FALSE(r.ServiceHeaders) << "another host gets none of the service's headers";
        }
        EXPECT_NE(r.Path, "/ext/second");
    }
    EXPECT_TRUE(sawService);
    EXPECT_TRUE(sawFirst);
}

TEST_F(SyncTest, NamesThatLeaveTheFolderFailBeforeAnythingIsWritten) {
    AddGame("game");
    File("/cdn/apps/game/good.dat", "good");
    for (const char* bad : {"", "/etc/passwd", "\\\\server\\x", "..\\outside.dat", "sub\\..\\..\\outside.dat",
                            "C:\\Windows\\x.dll", "c:x", "folder\\", "sub\\\\x", "."}) {
        GameMeta(Entry("good.dat", 4, "2024-01-01T00:00:00") + "," + Entry(bad, 1, "2024-01-01T00:00:00"));
        try {
            Manager()->SyncFiles();
            ADD_FAILURE() << bad;
        } catch (const EInOutError& e) {
            EXPECT_TRUE(e.Message().startsWith("Invalid file name")) << e.Message().toStdString();
        }
        EXPECT_EQ(RequestCount("/cdn/apps/game/good.dat"), 0) << bad;
        EXPECT_FALSE(QFileInfo::exists(Games + "game")) << bad;
        EXPECT_FALSE(QFileInfo::exists(Games + "outside.dat")) << bad;
    }
    EXPECT_EQ(SafeRelativeFileName("a\\b c\\#1.dat"), "a/b c/#1.dat");
    EXPECT_EQ(SafeRelativeFileName(".\\x"), "./x");
}

// The list bounds what is written: an answer longer than the listed size fails that file at once, and
// a size that cannot be is an error of the list, before anything is fetched.
TEST_F(SyncTest, ListedSizesBoundTheDownloadsAndMustBeSane) {
    AddGame("game");
    File("/cdn/apps/game/small.dat", std::string(5000, 'x'));
    File("/cdn/apps/game/later.dat", "l");
    GameMeta(Entry("small.dat", 29, "2024-01-01T00:00:00") + "," + Entry("later.dat", 1, "2024-01-01T00:00:00"));
    EXPECT_THROW(Manager()->SyncFiles(), EResponseTooLarge);
    // Files run side by side: the later one may have finished, but nothing of the long answer stays.
    EXPECT_TRUE(FolderContents().isEmpty() || FolderContents() == QStringList({"later.dat"}))
        << FolderContents().join(' ').toStdString();

    // A file the run above never asked for: a request for it from that run cannot arrive late.
    File("/cdn/apps/game/fine.dat", "f");
    for (const char* size : {"-5", "1000000000000000000"}) {
        GameMeta(Entry("fine.dat", 1, "2024-01-01T00:00:00") + R"(,{"file":"bad.dat","size":)" + size +
                 R"(,"updated":"2024-01-01T00:00:00","hash":"x"})");
        QDir(MetaPath()).removeRecursively(); // the list is cached for some minutes
        try {
            Manager()->SyncFiles();
            ADD_FAILURE() << size;
        } catch (const EInOutError& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("размер"))) << e.Message().toStdString();
        }
        EXPECT_EQ(RequestCount("/cdn/apps/game/fine.dat"), 0) << size;
    }
}

TEST_F(SyncTest, FailedUpdateKeepsTheOldCopyAndStopsThere) {
    AddGame("game");
    GameMeta(Entry("old.dat", 3, "2024-01-01T00:00:00") + "," + Entry("later.dat", 1, "2024-01-01T00:00:00"));
    File("/cdn/apps/game/old.dat", "server error", 500);
    File("/cdn/apps/game/later.dat", "l");
    WriteFile(Games + "game/old.dat", "old");
    EXPECT_THROW(Manager()->SyncFiles(), EDownloadException);
    EXPECT_EQ(ReadFile(Games + "game/old.dat"), "old");
    // A file that finished beside the failing one stays; no part is left behind.
    EXPECT_TRUE(FolderContents() == QStringList({"old.dat"}) ||
                FolderContents() == QStringList({"later.dat", "old.dat"}))
        << FolderContents().join(' ').toStdString();
}

TEST_F(SyncTest, ProgramsAndScriptsBecomeExecutable) {
    AddGame("game");
    const std::string elf("\x7F" "ELF\x02\x01\x01", 7);
    GameMeta(Entry("run.sh", 10, "2024-01-01T00:00:00") + "," + Entry("bin\\game", elf.size(), "2024-01-01T00:00:00") +
             "," + Entry("readme.txt", 4, "2024-01-01T00:00:00"));
    File("/cdn/apps/game/run.sh", "#!/bin/sh\n");
    File("/cdn/apps/game/bin/game", elf);
    File("/cdn/apps/game/readme.txt", "text");
    Manager()->SyncFiles();
    const auto executable = [](const QString& name) {
        struct stat st {};
        return ::stat(QFile::encodeName(name).constData(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
    };
    EXPECT_TRUE(executable(Games + "game/run.sh"));
    EXPECT_TRUE(executable(Games + "game/bin/game"));
    EXPECT_FALSE(executable(Games + "game/readme.txt"));
}

TEST_F(SyncTest, ProgressCountsThousandsOfBytes) {
    TAppLibraryItem* item = AddGame("game");
    GameMeta(Entry("up-to-date.dat", 600000, "2024-01-01T00:00:00") + "," +
             Entry("second.dat", 400000, "2024-01-01T00:00:00"));
    WriteFile(Games + "game/up-to-date.dat", QByteArray(600000, '\0'));
    SetWriteTime(Games + "game/up-to-date.dat", Utc("2024-01-01T00:00:00"));
    File("/cdn/apps/game/second.dat", std::string(400000, 'x'));
    auto manager = std::make_shared<TProbeManager>("game");
    manager->SyncFiles();
    ASSERT_TRUE(WaitFor([&] { return item->CurrentDownloadSize() >= 390; }));
    EXPECT_EQ(item->TotalDownloadSize(), 1000) << "the up-to-date file counts in the total";
    EXPECT_LE(item->CurrentDownloadSize(), 400);

    // Reads of 1500, 3000 and 4200 bytes of one file: the remainders below 1000 are dropped.
    auto probe = std::make_shared<TProbeManager>("game");
    const int before = item->CurrentDownloadSize();
    std::thread worker([&] {
        for (int r : {1500, 3000, 4200})
            probe->DownloadProgress(r);
        probe->FlushProgress();
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return item->CurrentDownloadSize() == before + 3; }));
}

// A second download of the same item in one run shows its own progress from 0, not on top of the first.
TEST_F(SyncTest, EachDownloadCountsFromZero) {
    TAppLibraryItem* item = AddGame("game");
    GameMeta(Entry("data.dat", 400000, "2024-01-01T00:00:00"));
    File("/cdn/apps/game/data.dat", std::string(400000, 'x'));
    QList<std::pair<int, int>> seen; // current, total
    item->SubscribeOnDownloadProgress(
        {&seen, "seen", [&](void*) { seen.append({item->CurrentDownloadSize(), item->TotalDownloadSize()}); }});
    for (int run = 0; run < 2; ++run) {
        seen.clear();
        if (run > 0)
            SetWriteTime(Games + "game/data.dat", Utc("2020-01-01T00:00:00")); // out of date again
        Manager()->SyncFiles();
        ASSERT_TRUE(WaitFor([&] { return !seen.isEmpty() && seen.last().first >= 390; })) << run;
        EXPECT_EQ(seen.first(), std::make_pair(0, 400)) << run;
        for (const auto& [current, total] : seen)
            EXPECT_LE(current, total) << run;
    }
    item->UnsubscribeOnDownloadProgress({&seen, "seen", nullptr});
}

// Cut in the middle (the task cancelled), the download goes on from the bytes on disk at the next try;
// a server that ignores ranges sends the whole file, which starts the part anew.
TEST_F(SyncTest, CutDownloadResumesFromTheBytesOnDisk) {
    AddGame("game");
    for (const bool ranges : {true, false}) {
        SCOPED_TRACE(ranges ? "server with ranges" : "server without ranges");
        Release = false;
        StalledRequests = 0;
        RangeSupport = ranges;
        QDir(Games + "game").removeRecursively();
        std::string body(600000, '\0');
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = char(i * 7 % 251);
        const std::string hash = QCryptographicHash::hash(QByteArray::fromStdString(body), QCryptographicHash::Sha256)
                                     .toHex()
                                     .toStdString();
        GameMeta(Entry("big.dat", body.size(), "2024-01-01T00:00:00", {}, hash));
        StalledFile("/cdn/apps/game/big.dat", body);
        auto manager = Manager();
        manager->InstallWhenNotAvailable();
        ASSERT_EQ(InstallTaskCount(), 1);
        const std::shared_ptr<TInstallTask> task = InstallTasks().first();
        const QString part = TFileDownloader::PartFileName(Games + "game/big.dat");
        task->Start();
        // The server has sent its half, and some of it is on disk (not only in the socket's buffers).
        ASSERT_TRUE(WaitFor([&] { return StalledRequests.load() > 0 && QFileInfo(part).size() > 0; }));
        task->Cancel();
        ASSERT_TRUE(WaitFor([&] { return task->Status() == tsFail; }));
        ASSERT_NE(task->Error(), nullptr);
        EXPECT_EQ(task->Error()->ClassName(), "EOperationCancelled");
        ClearInstallTasks();
        const QString target = Games + "game/big.dat";
        EXPECT_FALSE(QFileInfo::exists(target)) << "a cut download never takes the file's name";
        const qint64 kept = QFileInfo(TFileDownloader::PartFileName(target)).size();
        EXPECT_GT(kept, 0);

        Release = true;
        const size_t before = Requests().size();
        Manager()->SyncFiles();
        EXPECT_EQ(ReadFile(target).toStdString(), body);
        EXPECT_EQ(WriteTime(target), Utc("2024-01-01T00:00:00"));
        const TRecordedRequest again = Requests().back();
        EXPECT_EQ(Requests().size(), before + 1);
        EXPECT_EQ(again.Range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_EQ(FolderContents(), QStringList({"big.dat"})) << "nothing of the part is left";
    }
}

TEST_F(SyncTest, WrongContentIsFetchedOnceMoreFromTheNextSourceThenFails) {
    AddGame("game");
    const std::string origin = "http://127.0.0.1:" + std::to_string(QUrl(ServiceOrigin()).port());
    const std::string good = "the right bytes", bad = "the wrong bytes";
    const std::string hash =
        QCryptographicHash::hash(QByteArray::fromStdString(good), QCryptographicHash::Sha256).toHex().toStdString();
    File("/ext/bad", bad);
    File("/ext/good", good);
    File("/cdn/apps/game/plain.dat", bad);
    GameMeta(Entry("two.dat", good.size(), "2024-01-01T00:00:00",
                   R"([")" + origin + R"(/ext/bad",")" + origin + R"(/ext/good"])", hash));
    Manager()->SyncFiles();
    EXPECT_EQ(ReadFile(Games + "game/two.dat").toStdString(), good);
    EXPECT_EQ(RequestCount("/ext/bad"), 1);
    EXPECT_EQ(RequestCount("/ext/good"), 1);

    // One source (or none: the service's own address) that keeps sending wrong bytes: tried twice, then
    // the task fails naming the file, and nothing of it is left.
    AddGame("other");
    Meta("apps", "other",
         R"({"name":"Other","version":"1.0","files":[)" + Entry("sub\\plain.dat", bad.size(), "2024-01-01T00:00:00", {}, hash) +
             "]}");
    File("/cdn/apps/other/sub/plain.dat", bad);
    try {
        std::make_shared<TAppManager>("other")->SyncFiles();
        ADD_FAILURE() << "a file of the wrong content was taken";
    } catch (const EFileCheckException& e) {
        EXPECT_TRUE(e.Message().contains(QString::fromUtf8("«sub/plain.dat»"))) << e.Message().toStdString();
    }
    EXPECT_EQ(RequestCount("/cdn/apps/other/sub/plain.dat"), 2);
    EXPECT_TRUE(QDir(Games + "other/sub").isEmpty());
}

// An install task reads every file that passes the size and time test and compares it with its hash:
// a damaged byte is found and only that file is fetched again.
TEST_F(SyncTest, CheckingFindsADamagedFileOfTheRightSizeAndTime) {
    TAppLibraryItem* item = AddGame("game");
    const QByteArray good(300000, 'g'), other(200000, 'o');
    const auto sha = [](const QByteArray& b) {
        return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex().toStdString();
    };
    GameMeta(Entry("damaged.dat", good.size(), "2024-01-01T00:00:00", {}, sha(good)) + "," +
             Entry("sound.dat", other.size(), "2024-01-01T00:00:00", {}, sha(other)) + "," +
             Entry("nohash.dat", 3, "2024-01-01T00:00:00", {}, ""));
    File("/cdn/apps/game/damaged.dat", good.toStdString());
    File("/cdn/apps/game/sound.dat", other.toStdString());
    File("/cdn/apps/game/nohash.dat", "new");
    QByteArray damaged = good;
    damaged[123456] = 'X';
    for (const auto& [name, bytes] : {std::pair{"damaged.dat", damaged}, {"sound.dat", other}, {"nohash.dat", "old"}}) {
        WriteFile(Games + "game/" + name, bytes);
        SetWriteTime(Games + "game/" + name, Utc("2024-01-01T00:00:00"));
    }
    // An update looks at sizes and times only.
    Manager()->SyncFiles();
    EXPECT_EQ(Requests().size(), 1u) << "the metadata alone";

    auto manager = Manager();
    manager->VerifyContent = true;
    manager->SyncFiles();
    EXPECT_EQ(ReadFile(Games + "game/damaged.dat"), good);
    EXPECT_EQ(WriteTime(Games + "game/damaged.dat"), Utc("2024-01-01T00:00:00"));
    EXPECT_EQ(RequestCount("/cdn/apps/game/damaged.dat"), 1);
    EXPECT_EQ(RequestCount("/cdn/apps/game/sound.dat"), 0);
    EXPECT_EQ(RequestCount("/cdn/apps/game/nohash.dat"), 0) << "without a hash, size and time decide";
    // The checking shows as progress: every file once, the mended one once more.
    ASSERT_TRUE(WaitFor([&] { return item->CurrentDownloadSize() >= 790; }));
    EXPECT_EQ(item->TotalDownloadSize(), 800);
}

// Names near the file system's 255-byte limit: the names used beside them while they download fit too.
TEST_F(SyncTest, FilesWithNamesNearTheLimitAreUpdated) {
    AddGame("game");
    const std::string longName = std::string(120, 'x') + "\xD1\x91" + std::string(129, 'y') + ".dat"; // 255 bytes
    ASSERT_EQ(longName.size(), 255u);
    GameMeta(Entry(longName, 400000, "2024-01-01T00:00:00"));
    File("/cdn/apps/game/" + longName,
         std::string(400000, 'n'));
    const QString local = Games + "game/" + QString::fromStdString(longName);
    WriteFile(local, "old copy");
    Manager()->SyncFiles();
    EXPECT_EQ(ReadFile(local), QByteArray(400000, 'n'));
    EXPECT_EQ(FolderContents(), QStringList({QString::fromStdString(longName)}));

    for (const QString& suffix : {QStringLiteral(".tvx-part"), QStringLiteral(".part-abcdef")}) {
        const QString sibling = SiblingFileName(local, suffix);
        const QString name = QFileInfo(sibling).fileName();
        EXPECT_LE(QFile::encodeName(name).size(), 255);
        EXPECT_TRUE(name.endsWith(suffix));
        EXPECT_NE(sibling, SiblingFileName(local.chopped(5) + "z.dat", suffix)) << "still one name per file";
    }
    EXPECT_EQ(SiblingFileName(Games + "a.dat", ".tvx-part"), Games + "a.dat.tvx-part");
}

} // namespace
