#include "Service/Net/FileDownloader.h"
#include "Service/Install/AppManager.h"
#include "Lib/ByteSize.h"
#include "Service/Install/DiskCheck.h"
#include "Platform/DiskSpace.h"
#include "InstallFixture.h"

#include <QDirIterator>

namespace {

// The games folder's disk as the tests want it: little room, or no writing at all.
class DiskTest : public InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        SetDiskSpaceHook([this](const QString&, TDiskSpace& Space) {
            if (Available >= 0)
                Space.Available = Available;
            if (ReadOnly) {
                Space.Writable = false;
                Space.Reason = QStringLiteral("Read-only file system");
            }
        });
    }
    void TearDown() override {
        SetDiskSpaceHook(nullptr);
        InstallFixture::TearDown();
    }
    void GameMeta(const std::string& Files, const std::string& Extra = {}) {
        Meta("apps", "game", R"({"name":"Game","version":"1.0",)" + Extra + R"("files":[)" + Files + "]}");
    }
    static std::string Files(const std::string& Name, size_t Size) {
        return Entry(Name, Size, "2024-01-01T00:00:00");
    }
    // Every entry below the games folder, folders included.
    QStringList GamesContents() const {
        QStringList names;
        QDirIterator it(Games, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << it.next().mid(Games.size());
        names.sort();
        return names;
    }
    // The message of what SyncFiles raised, checked to be of type E.
    template <class E>
    QString SyncError() {
        try {
            std::make_shared<TAppManager>("game")->SyncFiles();
        } catch (const E& e) {
            EXPECT_TRUE(e.ForUser());
            return e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "another error: " << e.what();
            return {};
        }
        ADD_FAILURE() << "no error";
        return {};
    }

    qint64 Available = -1;
    bool ReadOnly = false;
};

// What is still to download is what counts: files up to date and bytes kept from a cut download are
// deducted; when the rest does not fit, nothing is asked for and nothing is made.
TEST_F(DiskTest, FreeSpaceIsComparedWithWhatIsStillToDownload) {
    struct TCase {
        const char* Name;
        qint64 Available;
        qint64 UpToDate; // bytes of "a.dat" already in place (0: none)
        qint64 Kept;     // bytes of "b.dat" kept from a cut download
        const char* Short; // the message's figures, or null when it fits
    };
    const TCase cases[] = {
        {"nothing on disk", 1500000, 0, 0, "нужно ещё 1,9 МБ, а в папке"},
        {"one file up to date", 1500000, 1000000, 0, nullptr},
        {"a part kept", 1500000, 0, 600000, nullptr},
        {"a part kept, still short", 700000, 0, 600000, "нужно ещё 1,3 МБ"},
        {"exactly enough", 2000000, 0, 0, nullptr},
    };
    AddGame("game");
    GameMeta(Files("a.dat", 1000000) + "," + Files("b.dat", 1000000));
    File("/cdn/apps/game/a.dat", std::string(1000000, 'a'));
    File("/cdn/apps/game/b.dat", std::string(1000000, 'b'));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QDir(Games + "game").removeRecursively();
        if (c.UpToDate > 0) {
            WriteFile(Games + "game/a.dat", QByteArray(1000000, 'a'));
            SetWriteTime(Games + "game/a.dat", Utc("2024-01-01T00:00:00"));
        }
        if (c.Kept > 0)
            WriteFile(TFileDownloader::PartFileName(Games + "game/b.dat"), QByteArray(c.Kept, 'b'));
        Available = c.Available;
        // What the install will fetch counts the kept bytes as there, and tells them apart.
        const TInstallTarget target = std::make_shared<TAppManager>("game")->CheckTarget();
        EXPECT_EQ(target.Kept, c.Kept);
        EXPECT_EQ(target.Bytes, 2000000 - c.UpToDate - c.Kept);
        const auto fileRequests = [&] {
            return RequestCount("/cdn/apps/game/a.dat") + RequestCount("/cdn/apps/game/b.dat");
        };
        const int before = fileRequests();
        if (c.Short == nullptr) {
            std::make_shared<TAppManager>("game")->SyncFiles();
            EXPECT_EQ(ReadFile(Games + "game/b.dat"), QByteArray(1000000, 'b'));
            continue;
        }
        const QString message = SyncError<EDiskSpaceShort>();
        EXPECT_TRUE(message.startsWith(QStringLiteral("Недостаточно места на диске."))) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.Short))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("свободно ") + FormatByteSize(c.Available)));
        EXPECT_EQ(fileRequests(), before) << "nothing is fetched";
        EXPECT_EQ(QFileInfo::exists(TFileDownloader::PartFileName(Games + "game/b.dat")), c.Kept > 0)
            << "a kept part stays for the next try";
    }
}

// An installation is checked as a whole before its first task starts: a game and its component that
// each fit alone may not fit together.
TEST_F(DiskTest, TheTasksOfAnInstallationAreCheckedTogether) {
    AddGame("game");
    GameMeta(Files("a.dat", 600000), R"("component":["dosbox"],)");
    Meta("components", "dosbox", R"({"name":"DOSBox","version":"1.0","files":[)" + Files("d.bin", 600000) + "]}");
    auto manager = std::make_shared<TAppManager>("game");
    RetainManager(manager);
    manager->InstallWhenNotAvailable();
    ASSERT_EQ(InstallTaskCount(), 2);
    Available = 1000000;
    try {
        CheckInstallTasksBeforeStart(InstallTasks());
        ADD_FAILURE() << "no error";
    } catch (const EDiskSpaceShort& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("нужно ещё 1,1 МБ"))) << e.Message().toStdString();
    }
    InstallTasks().first()->SetEnabled(false); // the component is already there, say
    EXPECT_NO_THROW(CheckInstallTasksBeforeStart(InstallTasks()));
    EXPECT_TRUE(Requests().empty() || Requests().back().Path.find("/cdn/meta/") == 0) << "only metadata was read";
}

// A games folder on a disk that is gone is not made anew on the system disk; the default one is.
TEST_F(DiskTest, AMissingGamesFolderIsMadeOnlyWhenItIsTheDefault) {
    File("/cdn/apps/game/a.dat", "a");
    GameMeta(Files("a.dat", 1));
    TAppLibraryItem* game = AddGame("game");
    const QString oldDefault = Lib::DefaultLibraryPath;
    for (const bool isDefault : {false, true}) {
        SCOPED_TRACE(isDefault ? "default folder" : "folder of an unmounted disk");
        const QString folder = Games + (isDefault ? "home/Apps/" : "mnt/disk/Games/");
        Lib::DefaultLibraryPath = isDefault ? folder : oldDefault;
        game->Path = folder + "game/";
        if (isDefault) {
            std::make_shared<TAppManager>("game")->SyncFiles();
            EXPECT_EQ(ReadFile(folder + "game/a.dat"), "a");
        } else {
            const QString message = SyncError<EFolderUnreachable>();
            EXPECT_TRUE(message.contains(QStringLiteral("недоступна"))) << message.toStdString();
            EXPECT_TRUE(message.contains(QDir::cleanPath(folder))) << message.toStdString();
            EXPECT_FALSE(QFileInfo::exists(Games + "mnt"));
        }
    }
    Lib::DefaultLibraryPath = oldDefault;
}

// A folder that cannot be written, or a name its file system cannot hold, fails before any transfer and
// leaves nothing behind: no folder, no part file.
TEST_F(DiskTest, WhatCannotBeWrittenFailsBeforeAnyTransfer) {
    AddGame("game");
    const std::string tooLong(256, 'n');
    File("/cdn/apps/game/a.dat", "a");
    File("/cdn/apps/game/" + tooLong, "n");

    ReadOnly = true;
    GameMeta(Files("a.dat", 1));
    QString message = SyncError<EFolderReadOnly>();
    EXPECT_TRUE(message.contains(QStringLiteral("нельзя записать файлы"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Read-only file system")));
    ReadOnly = false;

    for (const std::string& name : {tooLong, "sub\\" + tooLong + "\\a.dat"}) {
        GameMeta(Files("a.dat", 1) + "," + Files(name, 1));
        QDir(MetaPath()).removeRecursively(); // the list is cached for some minutes
        message = SyncError<ENameTooLong>();
        EXPECT_TRUE(message.contains(QStringLiteral("длиннее, чем позволяет файловая система"))) << message.toStdString();
    }
    EXPECT_TRUE(Requests().empty() || Requests().back().Path.find("/cdn/meta/") == 0) << "only metadata was read";
    EXPECT_EQ(GamesContents(), QStringList());
}

} // namespace
