/*
 * Tests registering a URL scheme through freedesktop desktop entries. PlatformRegisterUrlScheme
 * writes a handler entry in the user's data folder and names it as the default in mimeapps.list.
 * PlatformUnregisterUrlScheme takes both back, and PlatformUrlSchemeRegistered checks that an
 * entry handles the scheme and is the chosen default. The fixture deletes both files around each
 * test and points XDG_DATA_DIRS at a fresh temporary folder, so only files the test writes count.
 * Most tests compare whole files, because registration must change only its own keys and leave
 * comments, other groups and other programs' choices unchanged.
 */
#include "Platform/UrlScheme.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

// The expected file contents in the tests below are spelled out from this scheme and program path.
const QString Scheme = QStringLiteral("tarvenox");
const QString Program = QStringLiteral("/opt/tarvenox/tarvenox");

// Builds a handler from the scheme, a display name and a program path; only the path varies
// between tests.
TUrlSchemeHandler Handler(const QString& Path = Program) {
    return {Scheme, QStringLiteral("URL:Tarvenox Protocol"), Path};
}

class UrlScheme : public ::testing::Test {
protected:
    void SetUp() override {
        // Removing both files first makes every test start with no registration by the user.
        QFile::remove(Entry());
        QFile::remove(MimeApps());
        // A launcher package installed on this machine must not count.
        qputenv("XDG_DATA_DIRS", FShared.toUtf8());
    }
    void TearDown() override {
        QFile::remove(Entry());
        QFile::remove(MimeApps());
        // Restores the value saved when the fixture was built, because XDG_DATA_DIRS is shared by
        // the whole process and later tests would otherwise see the temporary folder.
        qputenv("XDG_DATA_DIRS", FSavedDataDirs);
    }

    static QString Entry() { return UrlSchemeEntryFileName(Scheme); }
    static QString MimeApps() { return UrlSchemeDefaultsFileName(); }
    // Where a package puts its menu entry, in the shared data folder.
    QString PackageEntry() const { return FShared + QStringLiteral("/applications/tarvenox.desktop"); }

    // The command the entry holds; empty when there is no entry.
    static QString Exec() {
        // Returns the text after the first line that starts with Exec=, whatever group that line
        // is in.
        for (const QByteArray& line : ReadFile(Entry()).split('\n'))
            if (line.startsWith("Exec="))
                return QString::fromUtf8(line.mid(5));
        return QString();
    }

    // The member initializer runs before SetUp replaces the variable, so this holds the original
    // value.
    QByteArray FSavedDataDirs = qgetenv("XDG_DATA_DIRS");
    // A new temporary folder for each test, used as the only shared data folder.
    QString FShared = MakeTempDir(QStringLiteral("shared"));
};

} // namespace

TEST_F(UrlScheme, FilesLiveInTheUsersDataAndConfigFolders) {
    // Both paths follow XDG_DATA_HOME and XDG_CONFIG_HOME as set in the environment, and the entry
    // sits under applications/.
    EXPECT_EQ(Entry(), qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications/tarvenox-url-handler.desktop"));
    EXPECT_EQ(MimeApps(), qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"));
}

TEST_F(UrlScheme, RegistersOnACleanSystemAndChangesNothingTheSecondTime) {
    // On a clean system, one registration writes an entry with the scheme's MimeType and an Exec
    // line ending in %u for the link, plus a Default Applications group naming that entry.
    ASSERT_FALSE(PlatformUrlSchemeRegistered(Scheme));
    ASSERT_TRUE(PlatformRegisterUrlScheme(Handler()));

    const QByteArray entry = ReadFile(Entry());
    EXPECT_EQ(entry, "[Desktop Entry]\nType=Application\nName=URL:Tarvenox Protocol\nNoDisplay=true\nIcon=tarvenox\n"
                     "MimeType=x-scheme-handler/tarvenox;\nExec=/opt/tarvenox/tarvenox %u\n");
    const QByteArray list = ReadFile(MimeApps());
    EXPECT_EQ(list, "[Default Applications]\nx-scheme-handler/tarvenox=tarvenox-url-handler.desktop\n");
    EXPECT_TRUE(PlatformUrlSchemeRegistered(Scheme));

    // A second registration returns true and leaves both files byte for byte as they were.
    EXPECT_TRUE(PlatformRegisterUrlScheme(Handler()));
    EXPECT_EQ(ReadFile(Entry()), entry);
    EXPECT_EQ(ReadFile(MimeApps()), list);
}

TEST_F(UrlScheme, KeepsExistingValuesAndReplacesAForeignCommand) {
    // From this hand-made entry the comment, Name and Icon are kept, the foreign Exec is replaced
    // and the scheme is appended to MimeType after a separating semicolon. Missing Type and
    // NoDisplay keys are added at the end of the group, and the other group's Exec stays.
    WriteFile(Entry(), "# made by hand\n[Desktop Entry]\nName=Tarvenox links\nIcon=/opt/other/icon.png\n"
                       "Exec=\"/opt/other/tarvenox\" %u\nMimeType=text/x-other\n\n[Desktop Action extra]\nExec=x\n");
    ASSERT_TRUE(PlatformRegisterUrlScheme(Handler()));

    EXPECT_EQ(ReadFile(Entry()), "# made by hand\n[Desktop Entry]\nName=Tarvenox links\nIcon=/opt/other/icon.png\n"
                                 "Exec=/opt/tarvenox/tarvenox %u\nMimeType=text/x-other;x-scheme-handler/tarvenox;\n"
                                 "Type=Application\nNoDisplay=true\n\n[Desktop Action extra]\nExec=x\n");
    EXPECT_TRUE(PlatformUrlSchemeRegistered(Scheme));
}

TEST_F(UrlScheme, EditsOnlyItsOwnKeyOfMimeAppsList) {
    // The scheme is named in two groups, and only the line under Default Applications belongs to
    // the registration.
    const QByteArray head = "# user's choices\n[Default Applications]\ntext/html=firefox.desktop\n";
    const QByteArray tail = "\n[Added Associations]\nx-scheme-handler/tarvenox=other.desktop;\n";
    WriteFile(MimeApps(), head + "x-scheme-handler/tarvenox=other-launcher.desktop\n" + tail);

    ASSERT_TRUE(PlatformRegisterUrlScheme(Handler()));
    // Only that one value changes; the comment, the text/html line and the Added Associations
    // group stay as they were.
    EXPECT_EQ(ReadFile(MimeApps()), head + "x-scheme-handler/tarvenox=tarvenox-url-handler.desktop\n" + tail);
    EXPECT_TRUE(PlatformUrlSchemeRegistered(Scheme));

    PlatformUnregisterUrlScheme(Scheme);
    // Unregistering drops the whole default line because it names this entry, and it deletes the
    // entry file too.
    EXPECT_EQ(ReadFile(MimeApps()), head + tail);
    EXPECT_FALSE(QFileInfo::exists(Entry()));
    EXPECT_FALSE(PlatformUrlSchemeRegistered(Scheme));
}

TEST_F(UrlScheme, AddsTheDefaultWhereTheGroupIsMissing) {
    // The file ends without a newline; registration adds one, a blank line and a new Default
    // Applications group at the end.
    WriteFile(MimeApps(), "[Added Associations]\ntext/plain=gedit.desktop;");
    ASSERT_TRUE(PlatformRegisterUrlScheme(Handler()));
    EXPECT_EQ(ReadFile(MimeApps()), "[Added Associations]\ntext/plain=gedit.desktop;\n\n[Default Applications]\n"
                                    "x-scheme-handler/tarvenox=tarvenox-url-handler.desktop\n");
}

TEST_F(UrlScheme, UnregisterLeavesAnotherProgramsDefault) {
    // Here another program is the default, so unregistering leaves the list byte for byte as it
    // was.
    const QByteArray list = "[Default Applications]\nx-scheme-handler/tarvenox=other-launcher.desktop\n";
    WriteFile(MimeApps(), list);
    PlatformUnregisterUrlScheme(Scheme);
    EXPECT_EQ(ReadFile(MimeApps()), list);
}

TEST_F(UrlScheme, TellsWhetherTheRegistrationIsComplete) {
    const QByteArray mime = "MimeType=x-scheme-handler/tarvenox;\n";
    const QByteArray exec = "Exec=\"/elsewhere/tarvenox\" %u\n";
    const QByteArray ours = "[Default Applications]\nx-scheme-handler/tarvenox=tarvenox-url-handler.desktop\n";
    // Each case changes one condition. The Exec path differs from Program, so an entry counts
    // whatever its command as long as its Desktop Entry group handles the scheme and it is listed
    // first as the default.
    struct TCase {
        const char* Name;
        QByteArray Entry; // empty: no entry file
        QByteArray List;
        bool Registered;
    } cases[] = {
        {"another copy of the program", "[Desktop Entry]\n" + mime + exec, ours, true},
        {"handler listed first among several", "[Desktop Entry]\n" + mime + exec,
         "[Default Applications]\nx-scheme-handler/tarvenox=tarvenox-url-handler.desktop;b.desktop;\n", true},
        {"no entry", "", ours, false},
        {"entry does not handle the scheme", "[Desktop Entry]\nMimeType=text/plain;\n" + exec, ours, false},
        {"scheme only in another group", "[Desktop Entry]\n" + exec + "[Other]\n" + mime, ours, false},
        {"no command", "[Desktop Entry]\n" + mime, ours, false},
        {"not the default handler", "[Desktop Entry]\n" + mime + exec,
         "[Default Applications]\nx-scheme-handler/tarvenox=other.desktop\n", false},
        {"no mimeapps.list", "[Desktop Entry]\n" + mime + exec, "", false},
    };
    // Both files are removed before each case; an empty field means that file is not written at
    // all.
    for (const TCase& c : cases) {
        QFile::remove(Entry());
        QFile::remove(MimeApps());
        if (!c.Entry.isEmpty())
            WriteFile(Entry(), c.Entry);
        if (!c.List.isEmpty())
            WriteFile(MimeApps(), c.List);
        EXPECT_EQ(PlatformUrlSchemeRegistered(Scheme), c.Registered) << c.Name;
    }
}

// The package's entry handles the links for every user until the user sets it aside.
TEST_F(UrlScheme, PackagesEntryCountsUntilItIsSetAside) {
    // The package's entry is named by its file name, tarvenox.desktop, not by the user's handler
    // file name.
    const QByteArray packaged = "[Desktop Entry]\nType=Application\nName=Tarveno!\nExec=tarvenox %u\n"
                                "MimeType=x-scheme-handler/tarvenox;\n";
    struct TCase {
        const char* Name;
        QByteArray List;
        bool Registered;
    } cases[] = {
        {"no mimeapps.list", "", true},
        {"chosen by name", "[Default Applications]\nx-scheme-handler/tarvenox=tarvenox.desktop;\n", true},
        {"another program chosen", "[Default Applications]\nx-scheme-handler/tarvenox=other.desktop\n", false},
        {"set aside", "[Removed Associations]\nx-scheme-handler/tarvenox=tarvenox.desktop;\n", false},
    };
    // Written once; only mimeapps.list changes between cases. With no list the package entry
    // counts, while choosing another program or listing the entry under Removed Associations
    // cancels it.
    WriteFile(PackageEntry(), packaged);
    for (const TCase& c : cases) {
        QFile::remove(MimeApps());
        if (!c.List.isEmpty())
            WriteFile(MimeApps(), c.List);
        EXPECT_EQ(PlatformUrlSchemeRegistered(Scheme), c.Registered) << c.Name;
    }

    // Unregistered, the package's entry is set aside; registered again, it is back.
    QFile::remove(MimeApps());
    // With no entry of the user's own, unregistering writes a Removed Associations line for the
    // package's entry, so it no longer counts.
    PlatformUnregisterUrlScheme(Scheme);
    EXPECT_EQ(ReadFile(MimeApps()), "[Removed Associations]\nx-scheme-handler/tarvenox=tarvenox.desktop;\n");
    EXPECT_FALSE(PlatformUrlSchemeRegistered(Scheme));
    // Registering again writes the user's own entry and makes it the default; afterwards the list
    // names the package's entry nowhere.
    ASSERT_TRUE(PlatformRegisterUrlScheme(Handler()));
    EXPECT_TRUE(PlatformUrlSchemeRegistered(Scheme));
    EXPECT_FALSE(ReadFile(MimeApps()).contains("=tarvenox.desktop")) << "still set aside";
    // The default now names a deleted entry, and the package's entry does not take over.
    QFile::remove(Entry());
    EXPECT_FALSE(PlatformUrlSchemeRegistered(Scheme)) << "the user's default names a missing entry";

    // An entry of the package that does not handle the scheme is no registration.
    QFile::remove(MimeApps());
    // This package entry has no MimeType for the scheme, so even with no list it is no
    // registration.
    WriteFile(PackageEntry(), "[Desktop Entry]\nType=Application\nExec=tarvenox\n");
    EXPECT_FALSE(PlatformUrlSchemeRegistered(Scheme));
}

TEST_F(UrlScheme, CommandQuotesThePathOnlyWhenItMust) {
    // A plain path, non-ASCII included, goes in bare with % doubled. A space, =, [ or ] forces
    // double quotes, inside which $, backquote, double quote and backslash each get a backslash,
    // and the file format doubles every backslash again. A line break or an empty path cannot be
    // registered.
    struct TCase {
        const char* Path;
        const char* Command; // empty: the path cannot be registered
    } cases[] = {
        {"/opt/tarvenox/tarvenox", "/opt/tarvenox/tarvenox %u"},
        {"/home/я/Игры/tarvenox", "/home/я/Игры/tarvenox %u"},
        {"/opt/100%/tarvenox", "/opt/100%%/tarvenox %u"},
        {"/home/me/My Games/tarvenox", R"("/home/me/My Games/tarvenox" %u)"},
        {"/opt/a=b/tarvenox", R"("/opt/a=b/tarvenox" %u)"},
        {"/opt/[x]/tarvenox", R"("/opt/[x]/tarvenox" %u)"},
        {"/opt/$HOME/`x`/\"q\"/100%/tarvenox", R"("/opt/\\$HOME/\\`x\\`/\\"q\\"/100%%/tarvenox" %u)"},
        {"/opt/back\\slash/tarvenox", R"("/opt/back\\\\slash/tarvenox" %u)"},
        {"/opt/line\nbreak/tarvenox", ""},
        {"", ""},
    };
    for (const TCase& c : cases) {
        QFile::remove(Entry());
        const QString command = QString::fromUtf8(c.Command);
        // Registration fails exactly in the cases with no expected command; Exec then reads
        // nothing because the entry was removed before the call.
        EXPECT_EQ(PlatformRegisterUrlScheme(Handler(QString::fromUtf8(c.Path))), !command.isEmpty()) << c.Path;
        EXPECT_EQ(Exec(), command) << c.Path;
    }
}

TEST_F(UrlScheme, FailedRegistrationWritesNoDefault) {
    // The applications folder cannot be made where a file stands in the way.
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // A plain file named data stands where the applications folder would have to be created, so
    // writing the entry fails.
    const QString blocked = MakeTempDir(QStringLiteral("blocked")) + QStringLiteral("data");
    WriteFile(blocked, "a file, not a folder");
    qputenv("XDG_DATA_HOME", blocked.toUtf8());
    const bool done = PlatformRegisterUrlScheme(Handler());
    // Asked before XDG_DATA_HOME is put back, so the check looks at the blocked location.
    const bool registered = PlatformUrlSchemeRegistered(Scheme);
    qputenv("XDG_DATA_HOME", saved);

    EXPECT_FALSE(done);
    EXPECT_FALSE(registered);
    // After the failed entry write no mimeapps.list exists, so no default names a missing entry.
    EXPECT_FALSE(QFileInfo::exists(MimeApps()));
}

TEST_F(UrlScheme, DesktopToolsFindTheHandler) {
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-mime")).isEmpty())
        GTEST_SKIP() << "xdg-mime is not installed";
    ASSERT_TRUE(PlatformRegisterUrlScheme(Handler()));
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/tarvenox")});
    ASSERT_TRUE(query.waitForFinished());
    // xdg-mime reads the same mimeapps.list and must report the handler's file name as the
    // scheme's default.
    EXPECT_EQ(query.readAllStandardOutput().trimmed(), QByteArray("tarvenox-url-handler.desktop"));
}

// The entry's command as GLib (GNOME's gio) and xdg-open without a desktop environment read it: both must
// start the program with the link as its one argument, also from a folder whose name needs quoting.
TEST_F(UrlScheme, GioAndGenericXdgOpenRunTheCommand) {
    if (QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        GTEST_SKIP() << "gio or xdg-open is not installed";
    // ("%" is written "%%" as the rules say, but GLib looks for the program before it reads that back.)
    for (const QString& folder : {QStringLiteral("plain"), QStringLiteral("My Games $HOME \"q\"")}) {
        // The second folder name holds a space, $HOME and double quotes, so the command only
        // reaches the script if the path is quoted and escaped correctly.
        const QString dir = MakeTempDir(QStringLiteral("handler")) + folder;
        const QString program = dir + QStringLiteral("/tarvenox");
        const QString args = dir + QStringLiteral("/args");
        // The script prints each argument on its own line into args beside itself, so a single
        // line equal to the link shows the link arrived as one argument.
        WriteFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n");
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ASSERT_TRUE(PlatformRegisterUrlScheme(Handler(program)));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Clearing the desktop and session variables makes both tools run as they would without a
        // desktop environment.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(QLatin1String(name));
        // xdg-open looks for a scheme handler only where a display is named; none needs to run.
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4999"));
        QStringList openers{QStringLiteral("gio open")};
        // xdg-open's own parser takes the first word as the program: a quoted path is beyond it.
        if (folder == QStringLiteral("plain"))
            openers << QStringLiteral("xdg-open");
        for (const QString& opener : openers) {
            QFile::remove(args);
            QProcess open;
            open.setProcessEnvironment(env);
            QStringList words = opener.split(QLatin1Char(' '));
            // The opener's first word is the program, its remaining words are arguments, and the
            // link is appended last.
            open.start(words.takeFirst(), words << QStringLiteral("tarvenox://run/abc"));
            // Allows up to 20 seconds for the opener itself; the handler it starts can still be
            // running afterwards, so args is polled next.
            ASSERT_TRUE(open.waitForFinished(20000)) << opener.toStdString();
            EXPECT_TRUE(WaitFor([&] { return QFileInfo(args).size() > 0; })) << opener.toStdString() << " " << folder.toStdString()
                << open.readAllStandardError().toStdString();
            EXPECT_EQ(ReadFile(args), "tarvenox://run/abc\n") << opener.toStdString() << " " << folder.toStdString();
        }
    }
}
