/*
 * Exercises TIniFile against real files: each test writes exact bytes (or picks a path that does
 * not exist), opens a TIniFile on that path, then either reads values back or writes and compares
 * the whole file byte for byte. Reads ignore case in names, let the first matching section and key
 * win, trim blanks and one quote pair, and cut values at 2047 characters. Writes change only the
 * affected line, keep the file's existing line endings and any symbolic link, and refuse texts
 * that would break lines. When the file cannot be written, they raise EIniFileException naming the
 * file.
 */
#include "Platform/IniFile.h"
#include "Base/Exceptions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <thread>
#include <vector>

namespace {

// Writes the bytes unchanged to t.ini in a folder from MakeTempDir and returns that path; the name
// is appended with no separator, so the folder path must already end in one.
QString IniWith(const QByteArray& bytes) {
    const QString name = MakeTempDir(QStringLiteral("ini")) + QStringLiteral("t.ini");
    WriteFile(name, bytes);
    return name;
}

} // namespace

TEST(IniFile, ReadsWithPrivateProfileRules) {
    // The first three bytes must be skipped before the first line is read. Name appears twice in
    // Game, and the value from its first line is the one returned. "[ game ]" matches Game once
    // blanks are trimmed and case is ignored, so it is treated as a repeat of that section.
    const QByteArray text = "\xEF\xBB\xBF"
                            "top=outside\r\n"
                            "[Game]\r\n"
                            "  Name  =  \"  quoted \"  \r\n"
                            "single='x'\r\n"
                            "half=\"open\r\n"
                            "; note=comment\r\n"
                            "empty=\r\n"
                            "Name=second wins never\r\n"
                            "[ game ]\r\n"
                            "other=later section\r\n"
                            "[Пути]\r\n"
                            "Папка=Игры/тест\r\n";
    const TIniFile ini(IniWith(text));
    struct Case {
        const char* section;
        const char* key;
        QString expected;
    };
    const Case cases[] = {
        {"game", "NAME", QStringLiteral("  quoted ")}, // names ignore case; blanks then one quote pair go
        {"Game", "single", QStringLiteral("x")},
        {"Game", "half", QStringLiteral("\"open")}, // unmatched quote stays
        {"Game", "empty", QString()},
        {"Game", "note", QStringLiteral("default")},  // comment lines are no keys
        {"Game", "top", QStringLiteral("default")},   // lines before any section belong to none
        {"Game", "other", QStringLiteral("default")}, // only the first matching section counts
        {"Missing", "Name", QStringLiteral("default")},
        {"пути", "папка", QStringLiteral("Игры/тест")}, // UTF-8, case-insensitive beyond ASCII
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.key), QStringLiteral("default")),
            c.expected)
            << c.section << "/" << c.key;

    // Only the first Game header is listed, so "other" is absent. Keys come in file order with
    // their written spelling, and the repeated Name is listed twice.
    EXPECT_EQ(ini.ReadSection(QStringLiteral("GAME")),
              QStringList({"Name", "single", "half", "empty", "Name"}));
    // A repeated header adds no entry, and the key above every header creates no section.
    EXPECT_EQ(ini.ReadSections(), QStringList({"Game", QStringLiteral("Пути")}));
    // A key with nothing after = exists and reads as an empty string, not as the default.
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("game"), QStringLiteral("empty")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("Nope")));
}

// A file that does not exist is no error for reading: each read here returns its default or an
// empty list.
TEST(IniFile, MissingFileGivesDefaults) {
    const TIniFile ini(MakeTempDir() + QStringLiteral("none.ini"));
    EXPECT_EQ(ini.ReadString("a", "b", "d"), QStringLiteral("d"));
    EXPECT_EQ(ini.ReadInteger("a", "b", 7), 7);
    EXPECT_TRUE(ini.ReadSection("a").isEmpty());
    EXPECT_TRUE(ini.ReadSections().isEmpty());
}

// 5000 characters in the file come back as exactly the first 2047.
TEST(IniFile, ReadsAreCutAt2047Characters) {
    const QByteArray longValue(5000, 'v');
    const TIniFile ini(IniWith("[s]\nk=" + longValue + "\n"));
    EXPECT_EQ(ini.ReadString("s", "k", QString()).size(), 2047);
}

TEST(IniFile, IntegersAndBooleans) {
    struct Case {
        const char* text;
        int expected; // with default 42
    };
    // Accepted forms are an optional sign with decimal digits, 0x or 0X hex, and $ hex, with outer
    // blanks trimmed. Empty text, trailing junk, a prefix with no digits, a fraction, or anything
    // outside 32 bits gives the default 42. Hex may use the full unsigned range and is
    // reinterpreted, so $FFFFFFFF reads as -1, while decimal 2147483648 overflows and gives 42.
    const Case cases[] = {
        {"0", 0},
        {"2", 2},
        {"-15", -15},
        {"+3", 3},
        {"0x1F", 31},
        {"0X0", 0},
        {"$ff", 255},
        {"$FFFFFFFF", -1},
        {"yes", 42},
        {"", 42},
        {"12abc", 42},
        {"0x", 42},
        {"1.5", 42},
        {" 9 ", 9},
        {"2147483647", 2147483647},
        {"2147483648", 42},
        {"-2147483648", -2147483647 - 1},
        {"0x100000000", 42},
    };
    for (const Case& c : cases) {
        const TIniFile ini(IniWith(QByteArray("[s]\nk=") + c.text + "\n"));
        EXPECT_EQ(ini.ReadInteger("s", "k", 42), c.expected) << c.text;
        // ReadBool agrees with ReadInteger: a parsed 0 is false, any other parsed number is true,
        // and text that does not parse gives the default true, so "yes" reads as true.
        EXPECT_EQ(ini.ReadBool("s", "k", true), c.expected != 0) << c.text;
    }
}

TEST(IniFile, WriteReplacesOnlyItsOwnLine) {
    // Everything other than the edited lines must survive byte for byte: the leading bytes, the
    // comment, CRLF endings, the blank line and the quoted value.
    const QByteArray before = "\xEF\xBB\xBF; keep me\r\n"
                              "[Updates]\r\n"
                              "Core = 1\r\n"
                              "  apps=1\r\n"
                              "\r\n"
                              "[Other]\r\n"
                              "x=\"y\"\r\n";
    const QString name = IniWith(before);
    TIniFile ini(name);
    // Lookup ignores case, and the line's leading blanks are kept; only the value after = changes
    // from 1 to 0.
    ini.WriteString("updates", "APPS", "0");
    QByteArray expected = before;
    expected.replace("  apps=1", "  apps=0");
    EXPECT_EQ(ReadFile(name), expected);

    // A new key goes after the last key of its section; the blank line before the next section stays.
    ini.WriteString("Updates", "Components", "1");
    expected.replace("  apps=0\r\n", "  apps=0\r\nComponents=1\r\n");
    EXPECT_EQ(ReadFile(name), expected);

    // A new section is appended at the end and follows the file's CRLF endings; the value is
    // stored as UTF-8.
    ini.WriteString("New", "k", "значение");
    expected += "[New]\r\nk=значение\r\n";
    EXPECT_EQ(ReadFile(name), expected);

    // The whole line, including its CRLF, is removed.
    ini.DeleteKey("UPDATES", "core");
    expected.replace("Core = 1\r\n", "");
    EXPECT_EQ(ReadFile(name), expected);
    // Deleting a missing key, or a key from a missing section, leaves the file byte-identical.
    ini.DeleteKey("Updates", "missing");
    ini.DeleteKey("Missing", "core");
    EXPECT_EQ(ReadFile(name), expected);
    EXPECT_EQ(ini.ReadString("New", "K", ""), QStringLiteral("значение"));
}

TEST(IniFile, WritesIntoNewAndUnterminatedFiles) {
    const QString fresh = MakeTempDir() + QStringLiteral("fresh.ini");
    TIniFile ini(fresh);
    ini.WriteBool("S", "on", true);
    ini.WriteBool("S", "off", false);
    ini.WriteInteger("S", "n", -3);
    // A new file is created on the first write with \n endings, and keys follow in call order;
    // booleans are stored as 1 and 0.
    EXPECT_EQ(ReadFile(fresh), QByteArray("[S]\non=1\noff=0\nn=-3\n"));

    // A last line with no newline gets one before the new key is added. A file holding only a
    // header gets the key directly after it.
    const QString open = IniWith("[S]\na=1");
    TIniFile(open).WriteString("S", "b", "2");
    EXPECT_EQ(ReadFile(open), QByteArray("[S]\na=1\nb=2\n"));
    const QString header = IniWith("[S]");
    TIniFile(header).WriteString("S", "b", "2");
    EXPECT_EQ(ReadFile(header), QByteArray("[S]\nb=2\n"));
}

// Writing through the link must update the target file and leave the link a symbolic link, not
// replace it with a regular file.
TEST(IniFile, WriteThroughALinkKeepsTheLink) {
    const QString target = IniWith("[S]\r\nkeep=1\r\n");
    const QString link = MakeTempDir(QStringLiteral("ini")) + QStringLiteral("link.ini");
    ASSERT_TRUE(QFile::link(target, link));
    TIniFile(link).WriteString("S", "added", "2");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadFile(target), QByteArray("[S]\r\nkeep=1\r\nadded=2\r\n"));
}

// The parent folders do not exist, so the write fails. The message carries the full path as given,
// and no file is created.
TEST(IniFile, WriteFailuresNameTheFile) {
    const QString name = MakeTempDir() + QStringLiteral("no/such/folder/x.ini");
    TIniFile ini(name);
    try {
        ini.WriteString("s", "k", "v");
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + name);
    }
    EXPECT_FALSE(QFile::exists(name));
    ini.DeleteKey("s", "k"); // never raises

    // Texts that would break the file's lines are refused instead of corrupting it.
    const QString good = IniWith("[s]\nk=1\n");
    TIniFile target(good);
    EXPECT_THROW(target.WriteString("s", "k", "a\nb"), EIniFileException);
    EXPECT_THROW(target.WriteString("s", "k=j", "1"), EIniFileException);
    EXPECT_THROW(target.WriteString("s]x", "k", "1"), EIniFileException);
    // All three refused writes fail before touching the file.
    EXPECT_EQ(ReadFile(good), QByteArray("[s]\nk=1\n"));
}

TEST(IniFile, OddBytesDoNotCrash) {
    static const char odd[] = "\x00\xff[\r\n=\r\n[]\r\n==\r\n[s\r\nk\r\nv=1\r\n\xc3";
    // The length is passed explicitly so the embedded zero bytes stay in the data; constructing
    // from the pointer alone would stop at the first zero.
    const TIniFile ini(IniWith(QByteArray(odd, sizeof(odd) - 1)));
    EXPECT_EQ(ini.ReadString("s", "v", "d"), QStringLiteral("1")); // an unclosed header still opens "s"
    // The line "k" has no =, so it is not a key and only v is listed.
    EXPECT_EQ(ini.ReadSection("s"), QStringList({"v"}));
}

// Four threads each open their own TIniFile on one new file and write 25 keys into a separate
// section. All 100 keys must survive, so no write may drop lines another thread added between its
// read and its rewrite.
TEST(IniFile, ConcurrentWritesKeepEveryKey) {
    const QString name = MakeTempDir() + QStringLiteral("shared.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&name, t] {
            TIniFile ini(name);
            for (int i = 0; i < 25; ++i)
                ini.WriteInteger(QStringLiteral("T%1").arg(t), QStringLiteral("k%1").arg(i), i);
        });
    for (auto& thread : threads)
        thread.join();
    const TIniFile ini(name);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(ini.ReadSection(QStringLiteral("T%1").arg(t)).size(), 25) << t;
}
