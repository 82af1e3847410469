/*
 * Checks the platform helpers about the program's own file. PlatformCanReplaceFile is tested under
 * combinations of folder and file permissions. PlatformIsPackageFile is tested against the dpkg
 * database, and PlatformRunningProgramFile against Qt's canonical application path. AsUser makes
 * the permission test meaningful when the tests run as root.
 */
#include "Platform/Installation.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs Check as an unprivileged user when the tests run as root: the file-system identity of this thread
// is switched for the call, which also drops root's right to write anywhere.
bool AsUser(const std::function<bool()>& Check) {
    // Root ignores permission bits, so running the check as root would report every file
    // replaceable.
    if (::geteuid() != 0)
        return Check();
    ::setfsuid(65534);
    const bool result = Check();
    ::setfsuid(0);
    // The identity is restored before returning, so the chmod calls that follow run as root again.
    return result;
}

} // namespace

TEST(Installation, ReplaceableOnlyWhereFolderAndFileAreWritable) {
    // The unprivileged user must be able to reach the folders: a world-readable temporary folder.
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tarvenox-install-XXXXXX"));
    ASSERT_TRUE(root.isValid());
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    const QString dir = root.path() + QLatin1Char('/');
    struct TCase {
        const char* Name;
        mode_t Folder;
        mode_t File;
        bool Replaceable;
    } cases[] = {
        {"user's own folder", 0777, 0777, true},
        {"read-only folder, as /usr/bin is", 0555, 0777, false},
        {"read-only program", 0777, 0555, false},
    };
    // Replacing is expected only when both the folder and the program file are writable; either
    // one being read-only gives false.
    for (const TCase& c : cases) {
        const QString folder = dir + QString::fromUtf8(c.Name).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString exe = folder + QStringLiteral("/tarvenox");
        // The file is written first and its permissions set before the folder's, because a 0555
        // folder would block creating the file. The folder is set back to 0755 afterwards so it
        // can be removed.
        WriteFile(exe, "#!/bin/sh\n");
        ::chmod(QFile::encodeName(exe).constData(), c.File);
        ::chmod(QFile::encodeName(folder).constData(), c.Folder);
        EXPECT_EQ(AsUser([&] { return PlatformCanReplaceFile(exe); }), c.Replaceable) << c.Name;
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
}

TEST(Installation, PackageFilesAreThoseTheDpkgDatabaseLists) {
    // Package ownership comes from the dpkg list files, so without them the test cannot say
    // anything.
    if (!QFileInfo::exists(QStringLiteral("/var/lib/dpkg/info/coreutils.list")))
        GTEST_SKIP() << "no dpkg database";
    EXPECT_TRUE(PlatformIsPackageFile(QStringLiteral("/usr/bin/env")));
    const QString own = MakeTempDir(QStringLiteral("own")) + QStringLiteral("tarvenox");
    WriteFile(own, "#!/bin/sh\n");
    // A freshly written file appears in no package list, and the folder /usr/bin reports false.
    EXPECT_FALSE(PlatformIsPackageFile(own));
    EXPECT_FALSE(PlatformIsPackageFile(QStringLiteral("/usr/bin")));
}

TEST(Installation, RunningProgramIsTheRealFile) {
    // The result must be the resolved path: an existing regular file, not a link, equal to the
    // canonical form of the application path.
    const QString exe = PlatformRunningProgramFile();
    EXPECT_TRUE(QFileInfo(exe).isFile());
    EXPECT_FALSE(QFileInfo(exe).isSymLink());
    EXPECT_EQ(exe, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}
