/*
 * Exercises TUpdateService against InstallFixture's local service, where /cdn/tarvenox.json is the
 * version document and /cdn/tarvenox the program to download. Each test starts with a version 1.2
 * program of mode 0750 in a temp bin folder. The checks cover which versions and downloads are
 * accepted, how the swap moves the running file to .delete and puts the download in its place from
 * .new, and how a failed swap still leaves a program to run. RenameFile and IsPackaged are
 * replaceable function hooks: the fixture copies the real ones when it is built and puts them back
 * in TearDown, so a test may swap them freely.
 */
#include "Platform/VersionInfo.h"
#include "Service/Updater.h"
#include "Install/InstallFixture.h"

#include <sys/stat.h>

namespace {

// Builds a fake program from eight bytes that begin with the ELF magic, a version record for
// 1.Minor.0.0 used as both product and file version, and optional trailing bytes, so two builds of
// one version can still be told apart.
QByteArray Program(quint16 Minor, const QByteArray& Tail = {}) {
    TVersionNumbers v;
    v.Product = {1, Minor, 0, 0};
    v.File = v.Product;
    return QByteArray("\x7F" "ELF\x02\x01\x01\x00", 8) + MakeVersionRecord(v) + Tail;
}

// Masks st_mode to the permission bits with 07777; a failed stat returns 0, so a missing file
// reads as mode 0.
mode_t Mode(const QString& FileName) {
    struct stat st {};
    return ::stat(QFile::encodeName(FileName).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class UpdaterTest : public InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        Exe = MakeTempDir("bin") + "tarvenox";
        // The installed program is 1.2, and the download is 1.3 with the tail "new" so a test can
        // tell which file ended up in place.
        WriteFile(Exe, Program(2));
        ::chmod(QFile::encodeName(Exe).constData(), 0750);
        File("/cdn/tarvenox", Program(3, "new").toStdString());
    }
    void TearDown() override {
        TUpdateService::RenameFile = FRealRename;
        TUpdateService::IsPackaged = FRealIsPackaged;
        InstallFixture::TearDown();
    }
    QString Exe;
    TUpdateService::TRenameFunction FRealRename = TUpdateService::RenameFile;
    TUpdateService::TPackagedFunction FRealIsPackaged = TUpdateService::IsPackaged;
};

TEST_F(UpdaterTest, SameOrOlderVersionChangesNothing) {
    for (const char* doc : {R"({"version":"1.2.0.0"})", R"({"version":"1.1.9"})", R"({"other":"9.9"})", "[]"}) {
        File("/cdn/tarvenox.json", doc);
        TUpdateService service;
        EXPECT_FALSE(service.Update(Exe)) << doc;
    }
    EXPECT_EQ(RequestCount("/cdn/tarvenox"), 0);
    EXPECT_EQ(ReadFile(Exe), Program(2));
}

// Both "3.0" and "2" beat 1.2 on their first part; PurgeTmpFiles clears the .delete left by each
// round, since a .delete in the way stops the next swap.
TEST_F(UpdaterTest, NewerMajorVersionIsTaken) {
    for (const char* version : {"3.0", "2"}) {
        WriteFile(Exe, Program(2));
        File("/cdn/tarvenox.json", QStringLiteral(R"({"version":"%1"})").arg(version).toStdString());
        EXPECT_TRUE(TUpdateService().Update(Exe)) << version;
        EXPECT_EQ(ReadFile(Exe), Program(3, "new")) << version;
        TUpdateService::PurgeTmpFiles(Exe);
    }
}

TEST_F(UpdaterTest, NewerVersionIsSwappedInAndTheOldOneRemovedLater) {
    File("/cdn/tarvenox.json", R"({"version":"1.3","notes":"x"})");
    TUpdateService service;
    ASSERT_TRUE(service.Update(Exe));
    // KivJson keeps the version document that was fetched.
    EXPECT_EQ(SafeJsonData(service.KivJson, jvObject).MemberCopy("version").AsString(), "1.3");
    EXPECT_EQ(ReadFile(Exe), Program(3, "new"));
    EXPECT_EQ(Mode(Exe), mode_t(0750)) << "the new program keeps the old one's permissions";
    // The old program stays as .delete until PurgeTmpFiles removes it.
    EXPECT_EQ(ReadFile(Exe + ".delete"), Program(2));
    EXPECT_FALSE(QFileInfo::exists(Exe + ".new"));

    TUpdateService::PurgeTmpFiles(Exe);
    EXPECT_FALSE(QFileInfo::exists(Exe + ".delete"));
    EXPECT_TRUE(QFileInfo::exists(Exe));
    TUpdateService::PurgeTmpFiles(Exe); // nothing left to remove
}

// An HTML page, an empty body and a 404 whose body starts with the ELF magic are all refused with
// an Exception, and neither .new nor .delete is left behind.
TEST_F(UpdaterTest, DownloadsThatAreNoProgramAreRefused) {
    for (const std::pair<int, std::string>& answer : {std::pair<int, std::string>{200, "<html>maintenance</html>"},
                                                      {200, ""}, {404, "\x7F" "ELF"}}) {
        File("/cdn/tarvenox", answer.second, answer.first);
        TUpdateService service;
        EXPECT_THROW(service.UpdateCore(Exe), Exception) << answer.second;
        EXPECT_EQ(ReadFile(Exe), Program(2));
        EXPECT_FALSE(QFileInfo::exists(Exe + ".new"));
        EXPECT_FALSE(QFileInfo::exists(Exe + ".delete"));
    }
    // A script is a program too.
    File("/cdn/tarvenox", "#!/bin/sh\nexec true\n");
    // A file starting with #! passes the check too, so the check accepts more than ELF files.
    TUpdateService().UpdateCore(Exe);
    EXPECT_EQ(ReadFile(Exe), "#!/bin/sh\nexec true\n");
}

TEST_F(UpdaterTest, FailedSwapsLeaveAProgramInPlace) {
    // The running file cannot be moved aside: nothing is swapped, the download waits beside it.
    QDir().mkpath(Exe + ".delete/blocker");
    // A folder named .delete blocks moving the old file aside; UpdateCore does not throw, and the
    // download stays beside it as .new.
    TUpdateService().UpdateCore(Exe);
    EXPECT_EQ(ReadFile(Exe), Program(2));
    EXPECT_EQ(ReadFile(Exe + ".new"), Program(3, "new"));
    QDir(Exe + ".delete").removeRecursively();

    // The new file cannot be moved into place: the old one comes back.
    TUpdateService::RenameFile = [this](const QString& From, const QString& To) {
        return From.endsWith(".new") ? false : FRealRename(From, To);
    };
    TUpdateService().UpdateCore(Exe);
    EXPECT_EQ(ReadFile(Exe), Program(2));
    EXPECT_FALSE(QFileInfo::exists(Exe + ".delete"));
}

// With IsPackaged returning true, Update asks it once about Exe, downloads nothing and records the
// newer version in PackagedNewerVersion, which PackagedUpdateMessage turns into text.
TEST_F(UpdaterTest, APackagedProgramIsLeftToThePackageManager) {
    File("/cdn/tarvenox.json", R"({"version":"1.3"})");
    QStringList asked;
    TUpdateService::IsPackaged = [&](const QString& FileName) {
        asked << FileName;
        return true;
    };
    TUpdateService service;
    EXPECT_FALSE(service.Update(Exe));
    EXPECT_EQ(asked, QStringList{Exe});
    EXPECT_EQ(service.PackagedNewerVersion, "1.3");
    EXPECT_EQ(RequestCount("/cdn/tarvenox"), 0);
    EXPECT_EQ(ReadFile(Exe), Program(2));
    EXPECT_EQ(TUpdateService::PackagedUpdateMessage("1.3"),
              "Доступна новая версия «Tarveno!» (1.3). Установите её через менеджер пакетов системы.");

    // The real test: a program in the user's own folder is replaceable and no package lists it.
    TUpdateService::IsPackaged = FRealIsPackaged;
    // The real check answers false for a file in a temp folder, so the same update goes ahead and
    // PackagedNewerVersion stays empty.
    EXPECT_FALSE(TUpdateService::IsPackaged(Exe));
    TUpdateService fromUserFolder;
    EXPECT_TRUE(fromUserFolder.Update(Exe));
    EXPECT_TRUE(fromUserFolder.PackagedNewerVersion.isEmpty());
    EXPECT_EQ(ReadFile(Exe), Program(3, "new"));
}

} // namespace
