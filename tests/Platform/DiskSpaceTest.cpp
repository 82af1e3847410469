/*
 * Checks the disk-space helpers on real folders. ReadDiskSpace fills a TDiskSpace for an existing
 * folder and fails for a missing one. FreeDiskSpace and NearestExistingFolder measure a path that
 * does not exist yet at its closest existing ancestor, and IsDiskFullError sorts errno codes.
 */
#include "Platform/DiskSpace.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>

TEST(DiskSpace, FoldersAsTheyAre) {
    const QString folder = MakeTempDir(QStringLiteral("space"));
    TDiskSpace space;
    ASSERT_TRUE(ReadDiskSpace(folder, space));
    EXPECT_GT(space.Available, 0);
    EXPECT_GE(space.NameMax, 14);
    EXPECT_TRUE(space.Writable) << space.Reason.toStdString();
    // The writability probe must remove whatever it created, so the fresh folder is still empty.
    EXPECT_TRUE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
        << "the probe leaves nothing";

    TDiskSpace same;
    ASSERT_TRUE(ReadDiskSpace(MakeTempDir(QStringLiteral("space2")), same));
    EXPECT_EQ(same.FileSystem, space.FileSystem);

    // A file system nobody can write to, root included.
    TDiskSpace proc;
    // /proc is a different, read-only file system, so Writable turns false and Reason says why.
    ASSERT_TRUE(ReadDiskSpace(QStringLiteral("/proc"), proc));
    EXPECT_FALSE(proc.Writable);
    EXPECT_FALSE(proc.Reason.isEmpty());
    EXPECT_NE(proc.FileSystem, space.FileSystem);

    TDiskSpace missing;
    // Unlike FreeDiskSpace, ReadDiskSpace does not climb to a parent: a missing folder is a
    // failure with a Reason.
    EXPECT_FALSE(ReadDiskSpace(folder + QStringLiteral("gone/"), missing));
    EXPECT_FALSE(missing.Reason.isEmpty());
}

TEST(DiskSpace, MeasuredAtTheNearestExistingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 here = FreeDiskSpace(dir.path());
    ASSERT_GT(here, 0);
    // A game folder that the install has yet to create lies on the same disk as its parent.
    const qint64 below = FreeDiskSpace(dir.path() + QStringLiteral("/not/made/yet/"));
    EXPECT_GT(below, 0);
    // Other writes may change free space between the two reads, so 64 MiB of drift is allowed.
    EXPECT_LT(qAbs(below - here), qint64(64) * 1024 * 1024);
    EXPECT_EQ(NearestExistingFolder(dir.path() + QStringLiteral("/not/made/yet/")), QDir::cleanPath(dir.path()));
    EXPECT_EQ(NearestExistingFolder(dir.path()), QDir::cleanPath(dir.path()));
    // A file is no folder to make things in.
    QFile file(dir.path() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A path through a regular file stops at that file's folder.
    EXPECT_EQ(NearestExistingFolder(file.fileName() + QStringLiteral("/below")), QDir::cleanPath(dir.path()));
}

TEST(DiskSpace, FullDiskCodes) {
    EXPECT_TRUE(IsDiskFullError(ENOSPC));
    EXPECT_TRUE(IsDiskFullError(EDQUOT));
    EXPECT_FALSE(IsDiskFullError(EACCES));
    EXPECT_FALSE(IsDiskFullError(0));
}
