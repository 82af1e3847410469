/*
 * Checks WriteFileReplacing, which puts new bytes in place of a file's whole content instead of
 * writing into the old file. Each test judges the result by the file's bytes, its permission bits
 * and the folder listing. No temporary file may remain, and a failed write must leave the folder
 * as it was. A name that is a link must stay a link while its final target gets the bytes, and a
 * true third argument removes group and other read access.
 */
#include "Platform/SafeFile.h"
#include "Base/Exceptions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

TEST(SafeFile, ReplacesWholeAndLeavesNoTemporaryFiles) {
    const QString dir = MakeTempDir();
    const QString name = dir + QStringLiteral("a.dat");
    WriteFile(name, "old content that is longer");
    // Gives others read access so the next check can tell whether the replacement keeps the
    // existing mode.
    QFile::setPermissions(name, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    WriteFileReplacing(name, "new");
    EXPECT_EQ(ReadFile(name), QByteArray("new"));
    EXPECT_TRUE(QFile::permissions(name).testFlag(QFileDevice::ReadOther)); // an existing mode is kept
    // With the third argument true, the group and other read bits are both gone afterwards, even
    // though other-read was set before.
    WriteFileReplacing(name, "secret", true);
    EXPECT_EQ(QFile::permissions(name) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // Only a.dat may be listed; a temporary left by either write would show up here as a second
    // name.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList({"a.dat"}));
}

TEST(SafeFile, MissingFolderRaisesAndKeepsNothing) {
    const QString dir = MakeTempDir();
    // The parent folder "no" does not exist, so the write throws, and the temporary folder must
    // then hold no entry at all, not even a half-written file.
    EXPECT_THROW(WriteFileReplacing(dir + QStringLiteral("no/x"), "x"), EInOutError);
    EXPECT_TRUE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// A name that is a link keeps its link; the file it points to gets the new bytes, replaced whole beside
// itself, through chains of relative and absolute links, and a dangling link gets its target made.
TEST(SafeFile, LinksStayLinksAndTheirTargetIsReplaced) {
    const QString dir = MakeTempDir();
    QDir().mkpath(dir + QStringLiteral("real"));
    QDir().mkpath(dir + QStringLiteral("conf"));
    const QString target = dir + QStringLiteral("real/settings.ini");
    WriteFile(target, "old");
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // conf/relative resolves from its own folder, so ../real/settings.ini reaches the target;
    // conf/absolute points at that link, making a chain of two.
    ASSERT_TRUE(QFile::link(QStringLiteral("../real/settings.ini"), dir + QStringLiteral("conf/relative")));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("conf/relative"), dir + QStringLiteral("conf/absolute")));

    // Opened before the write: reading old through this handle afterwards shows that a new file
    // took the name rather than the old one being overwritten.
    QFile reader(target);
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    WriteFileReplacing(dir + QStringLiteral("conf/absolute"), "new");
    EXPECT_EQ(reader.readAll(), QByteArray("old")) << "replaced, not written into";
    EXPECT_EQ(ReadFile(target), QByteArray("new"));
    EXPECT_TRUE(QFile::permissions(target).testFlag(QFileDevice::ReadOther));
    for (const char* link : {"conf/relative", "conf/absolute"})
        EXPECT_TRUE(QFileInfo(dir + QString::fromUtf8(link)).isSymLink()) << link;
    // Hidden is included so that a dot-named temporary left beside the target would be listed.
    EXPECT_EQ(QDir(dir + QStringLiteral("real")).entryList(QDir::Files | QDir::Hidden),
              QStringList({"settings.ini"}));
    // System adds links whose target is missing to the listing, so any leftover in conf would show
    // here.
    EXPECT_EQ(QDir(dir + QStringLiteral("conf")).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"absolute", "relative"}));

    // real/later.dat does not exist yet, so this link dangles; the write must create that target
    // and leave the link in place.
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("real/later.dat"), dir + QStringLiteral("conf/dangling")));
    WriteFileReplacing(dir + QStringLiteral("conf/dangling"), "made", true);
    EXPECT_EQ(ReadFile(dir + QStringLiteral("real/later.dat")), QByteArray("made"));
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("conf/dangling")).isSymLink());

    // A loop of links cannot be written and is left as it was.
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("conf/loop2"), dir + QStringLiteral("conf/loop1")));
    ASSERT_TRUE(QFile::link(dir + QStringLiteral("conf/loop1"), dir + QStringLiteral("conf/loop2")));
    // loop1 and loop2 point at each other, so resolving never reaches a file; the write throws and
    // loop1 stays a link.
    EXPECT_THROW(WriteFileReplacing(dir + QStringLiteral("conf/loop1"), "x"), EInOutError);
    EXPECT_TRUE(QFileInfo(dir + QStringLiteral("conf/loop1")).isSymLink());
}
