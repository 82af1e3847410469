#include "Platform/DiskSpace.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>

TEST(DiskSpace, MeasuredAtTheNearestExistingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const qint64 here = FreeDiskSpace(dir.path());
    ASSERT_GT(here, 0);
    // A game folder that the install has yet to create lies on the same disk as its parent.
    const qint64 below = FreeDiskSpace(dir.path() + QStringLiteral("/not/made/yet/"));
    EXPECT_GT(below, 0);
    EXPECT_LT(qAbs(below - here), qint64(64) * 1024 * 1024);
}

TEST(DiskSpace, FullDiskCodes) {
    EXPECT_TRUE(IsDiskFullError(ENOSPC));
    EXPECT_TRUE(IsDiskFullError(EDQUOT));
    EXPECT_FALSE(IsDiskFullError(EACCES));
    EXPECT_FALSE(IsDiskFullError(0));
}
