/*
 * Tests the file-attribute helpers on files written into temporary folders. They cover the
 * executable kind read from a file's first bytes, by name or through an open QFile whose position
 * must be kept, and execute bits derived from read bits. They also cover copied or default
 * permissions, modification times set to the millisecond, stamps for regular files only, and the
 * disk usage of a folder tree. PeImage, Mode and ModeOf build inputs and compare modes as plain
 * owner, group and other bits.
 */
#include "Platform/FileAttributes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <filesystem>

namespace {

// An "MZ" header whose e_lfanew points at a PE signature for Machine.
QByteArray PeImage(quint16 Machine, quint32 PeOffset = 0x80) {
    // The image ends 24 bytes past the PE offset, so cutting it to PeOffset bytes drops the
    // signature; the zero fill leaves the rest of the headers empty.
    QByteArray image(PeOffset + 24, '\0');
    image.replace(0, 2, "MZ");
    // Offset 0x3c of the DOS header holds the little-endian offset of the PE signature.
    qToLittleEndian<quint32>(PeOffset, image.data() + 0x3c);
    image.replace(PeOffset, 4, QByteArray("PE\0\0", 4));
    qToLittleEndian<quint16>(Machine, image.data() + PeOffset + 4);
    return image;
}

QFileDevice::Permissions Mode(int Octal) {
    QFileDevice::Permissions p;
    const QFileDevice::Permission bits[9] = {QFileDevice::ExeOther, QFileDevice::WriteOther, QFileDevice::ReadOther,
                                             QFileDevice::ExeGroup, QFileDevice::WriteGroup, QFileDevice::ReadGroup,
                                             QFileDevice::ExeOwner, QFileDevice::WriteOwner, QFileDevice::ReadOwner};
    // Bit i of Octal maps to bits[i], lowest first: 0644 sets bits 2, 5, 7 and 8, giving
    // ReadOther, ReadGroup, WriteOwner and ReadOwner.
    for (int i = 0; i < 9; ++i)
        if (Octal & (1 << i))
            p |= bits[i];
    return p;
}

// The owner's, group's and others' bits only (Qt also reports the owner's as the "user" bits).
QFileDevice::Permissions ModeOf(const QString& FileName) {
    return QFile::permissions(FileName) & Mode(0777);
}

} // namespace

TEST(FileAttributes, ExecutableKindFromTheHeaders) {
    QByteArray dosOnly(64, '\0');
    dosOnly.replace(0, 2, "MZ");
    QByteArray lowOffset = PeImage(0x014c);
    // The PE offset now points inside the 64-byte DOS header, so the file counts only as some
    // other Windows program.
    qToLittleEndian<quint32>(0x20, lowOffset.data() + 0x3c);
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        TExecutableKind Kind;
    } cases[] = {
        {"ELF image", QByteArray("\x7F" "ELF\x02\x01\x01\x00", 8), TExecutableKind::Native},
        {"script", "#!/bin/sh\n", TExecutableKind::Native},
        {"two bytes of script", "#!", TExecutableKind::Native},
        {"32-bit PE", PeImage(0x014c), TExecutableKind::Windows32},
        {"64-bit PE", PeImage(0x8664), TExecutableKind::Windows64},
        {"ARM PE", PeImage(0xaa64), TExecutableKind::WindowsOther},
        {"DOS program", dosOnly, TExecutableKind::WindowsOther},
        {"PE offset inside the DOS header", lowOffset, TExecutableKind::WindowsOther},
        {"PE offset past the end", PeImage(0x014c).left(0x80), TExecutableKind::WindowsOther},
        {"short MZ file", "MZ\x90", TExecutableKind::Unknown},
        {"text", "<html>maintenance</html>", TExecutableKind::Unknown},
        {"empty", "", TExecutableKind::Unknown},
    };
    const QString dir = MakeTempDir(QStringLiteral("kinds"));
    for (const TCase& c : cases) {
        const QString name = dir + QString::fromUtf8(c.Name);
        WriteFile(name, c.Bytes);
        EXPECT_EQ(ReadExecutableKind(name), c.Kind) << c.Name;

        // An open file answers the same and keeps its place.
        QFile open(name);
        ASSERT_TRUE(open.open(QIODevice::ReadOnly)) << c.Name;
        // Seeking halfway first shows that the reader leaves the position where it found it, not
        // at the start or the end.
        open.seek(c.Bytes.size() / 2);
        EXPECT_EQ(ReadExecutableKind(open), c.Kind) << c.Name;
        EXPECT_EQ(open.pos(), c.Bytes.size() / 2) << c.Name;
    }
    // A file that cannot be opened is Unknown rather than an error.
    EXPECT_EQ(ReadExecutableKind(dir + QStringLiteral("missing")), TExecutableKind::Unknown);
}

TEST(FileAttributes, ExecuteBitsFollowTheReadBits) {
    struct TCase {
        int Before;
        int After;
    } cases[] = {{0644, 0755}, {0600, 0700}, {0640, 0750}, {0444, 0555}, {0755, 0755}};
    const QString dir = MakeTempDir(QStringLiteral("modes"));
    for (const TCase& c : cases) {
        const QString byName = dir + QStringLiteral("by-name");
        WriteFile(byName, "#!/bin/sh\n");
        QFile::setPermissions(byName, Mode(c.Before));
        EXPECT_TRUE(MakeExecutable(byName));
        EXPECT_EQ(ModeOf(byName), Mode(c.After)) << std::oct << c.Before;

        const QString byHandle = dir + QStringLiteral("by-handle");
        WriteFile(byHandle, "#!/bin/sh\n");
        // The owner write bit is added so the file can be opened read-write even in the 0444 case,
        // and it must come through unchanged.
        QFile::setPermissions(byHandle, Mode(c.Before | 0200));
        QFile open(byHandle);
        ASSERT_TRUE(open.open(QIODevice::ReadWrite));
        EXPECT_TRUE(MakeExecutable(open));
        EXPECT_EQ(ModeOf(byHandle), Mode(c.After | 0200)) << std::oct << c.Before;
    }
    // A missing file is reported as a failure.
    EXPECT_FALSE(MakeExecutable(dir + QStringLiteral("missing")));
}

TEST(FileAttributes, PermissionsAreCopiedOrDefault) {
    const QString dir = MakeTempDir(QStringLiteral("copy"));
    WriteFile(dir + QStringLiteral("old"), "old");
    WriteFile(dir + QStringLiteral("new"), "new");
    QFile::setPermissions(dir + QStringLiteral("old"), Mode(0750));
    CopyPermissions(dir + QStringLiteral("old"), dir + QStringLiteral("new"));
    EXPECT_EQ(ModeOf(dir + QStringLiteral("new")), Mode(0750));

    // With no source to copy from, the target falls back to 0755.
    CopyPermissions(dir + QStringLiteral("missing"), dir + QStringLiteral("new"));
    EXPECT_EQ(ModeOf(dir + QStringLiteral("new")), Mode(0755));
}

// Times before 1970 have a negative second count with a positive fraction: both must come back as set.
TEST(FileAttributes, WriteTimeRoundTripsToTheMillisecond) {
    const QString name = MakeTempDir(QStringLiteral("times")) + QStringLiteral("file");
    WriteFile(name, "12345");
    for (const char* when : {"2024-03-01T12:34:56.789Z", "2024-03-01T12:34:56Z", "1969-12-31T23:59:59.500Z",
                             "1960-01-01T00:00:00.001Z"}) {
        const QDateTime time = QDateTime::fromString(QString::fromLatin1(when), Qt::ISODateWithMs);
        ASSERT_TRUE(time.isValid()) << when;
        QFile open(name);
        ASSERT_TRUE(open.open(QIODevice::ReadWrite));
        EXPECT_TRUE(SetFileModified(open, time)) << when;
        open.close();
        TFileStamp stamp;
        ASSERT_TRUE(ReadFileStamp(name, stamp)) << when;
        // Size stays 5 because only the time changes, never the content.
        EXPECT_EQ(stamp.Size, 5);
        EXPECT_EQ(stamp.ModifiedMs, time.toMSecsSinceEpoch()) << when;
    }
}

TEST(FileAttributes, OnlyRegularFilesHaveAStamp) {
    const QString dir = MakeTempDir(QStringLiteral("stamps"));
    TFileStamp stamp;
    EXPECT_FALSE(ReadFileStamp(dir, stamp)) << "a folder";
    EXPECT_FALSE(ReadFileStamp(dir + QStringLiteral("missing"), stamp));
    // The link points at a name that does not exist, so it has no regular file behind it and gets
    // no stamp.
    QFile::link(dir + QStringLiteral("missing"), dir + QStringLiteral("dangling"));
    EXPECT_FALSE(ReadFileStamp(dir + QStringLiteral("dangling"), stamp));
}

// A Wine prefix links to the system's root: its size must not take in what the links point at, and a
// file linked twice is on disk once.
TEST(FileAttributes, FolderDiskUsageFollowsNoLinkAndCountsHardLinksOnce) {
    const QString outside = MakeTempDir(QStringLiteral("outside"));
    // These 4 MiB are reachable from the measured folder only through the dosdevices/z: link.
    WriteFile(outside + QStringLiteral("big"), QByteArray(4 << 20, 'b'));
    const QString dir = MakeTempDir(QStringLiteral("usage"));
    WriteFile(dir + QStringLiteral("drive_c/game.dat"), QByteArray(1 << 20, 'g'));
    WriteFile(dir + QStringLiteral("drive_c/sub/small"), QByteArray(64 << 10, 's'));
    // again.dat names the same data as game.dat, so counting it twice would pass 2 MiB.
    std::filesystem::create_hard_link(QFile::encodeName(dir + QStringLiteral("drive_c/game.dat")).toStdString(),
                                      QFile::encodeName(dir + QStringLiteral("drive_c/again.dat")).toStdString());
    QDir().mkpath(dir + QStringLiteral("dosdevices"));
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("dosdevices/z:")));

    const qint64 usage = FolderDiskUsage(dir);
    // Lower bound: game.dat's 1 MiB plus small's 64 KiB. The 2 MiB upper bound rules out both a
    // second copy of game.dat and the 4 MiB behind the link.
    EXPECT_GE(usage, (1 << 20) + (64 << 10));
    EXPECT_LT(usage, 2 << 20);
    // A missing folder uses nothing rather than failing.
    EXPECT_EQ(FolderDiskUsage(dir + QStringLiteral("missing")), 0);
}
