/*
 * Tests reading version records from executables: the test binary's own, and fake files built
 * around MakeVersionRecord. GetFileVersionInfo turns the numbers into product and file version
 * texts. When it finds no whole record, it leaves its output untouched.
 */
#include "Platform/VersionInfo.h"
#include "App/Paths.h"
#include "BuildConfig.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

QString FakeExecutable(const TVersionNumbers& v) {
    // The static counter gives each fake file its own name across calls.
    static int n = 0;
    const QString name = MakeTempDir(QStringLiteral("exe")) + QStringLiteral("fake%1").arg(n++);
    // The record sits after 1000 filler bytes and before 100 zero bytes, not at the start or end
    // of the file.
    WriteFile(name, QByteArray(1000, '\x90') + MakeVersionRecord(v) + QByteArray(100, '\0'));
    return name;
}

} // namespace

TEST(VersionInfo, OwnExecutableCarriesTheBuildVersion) {
    TVersionNumbers v;
    ASSERT_TRUE(ReadExecutableVersion(QCoreApplication::applicationFilePath(), v));
    EXPECT_EQ(v, OwnVersionNumbers());
    TFileVersionInfo info;
    GetFileVersionInfo(QCoreApplication::applicationFilePath(), info);
    EXPECT_EQ(info.ProductVersion, QStringLiteral("2.0.24.3"));
    EXPECT_EQ(info.FileVersion, QStringLiteral("2.0.24.3"));
}

TEST(VersionInfo, VersionTexts) {
    struct Case {
        TVersionNumbers numbers;
        const char* product;
        const char* file;
    };
    const Case cases[] = {
        {{{2, 0, 0, 0}, {2, 0, 0, 0}}, "2.0", "2.0"},
        {{{2, 1, 5, 0}, {2, 1, 5, 0}}, "2.1.5", "2.1.5"},
        {{{2, 0, 0, 7}, {2, 0, 0, 7}}, "2.0.0.7", "2.0.0.7"},
        {{{2, 1, 0, 0}, {2, 1, 0, 1}}, "2.1", "2.1.0.1"},
        {{{65535, 1, 2, 3}, {0, 0, 0, 0}}, "65535.1.2.3", "0.0.0.0"},
    };
    for (const Case& c : cases) {
        TFileVersionInfo info;
        GetFileVersionInfo(FakeExecutable(c.numbers), info);
        EXPECT_EQ(info.ProductVersion, QString::fromLatin1(c.product));
        EXPECT_EQ(info.FileVersion, QString::fromLatin1(c.file));
    }
}

TEST(VersionInfo, FilesWithoutRecordLeaveInfoUnchanged) {
    const QString dir = MakeTempDir();
    WriteFile(dir + QStringLiteral("plain"), QByteArray(4096, 'x'));
    WriteFile(dir + QStringLiteral("cut"), MakeVersionRecord(OwnVersionNumbers()).left(20));
    // A file without a record, a record cut to its first 20 bytes, a missing path and a directory.
    for (const QString& name :
         {dir + QStringLiteral("plain"), dir + QStringLiteral("cut"), dir + QStringLiteral("none"), dir}) {
        // Preset values that must survive when nothing is read.
        TFileVersionInfo info{QStringLiteral("f"), QStringLiteral("p")};
        GetFileVersionInfo(name, info);
        EXPECT_EQ(info.FileVersion, QStringLiteral("f")) << name.toStdString();
        EXPECT_EQ(info.ProductVersion, QStringLiteral("p"));
    }
}
