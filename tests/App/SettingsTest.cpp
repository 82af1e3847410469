/*
 * Tests the core and library settings against real ini files in the user data folders. They cover
 * defaults when files are missing, how boolean texts are read, and that a save keeps foreign
 * content and omits some values. They also cover errors on an unwritable file. The fixture deletes
 * both files before and after each test, and tests put back globals they change so the next test
 * starts from defaults.
 */
#include "App/Settings.h"
#include "Base/Exceptions.h"
#include "App/Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

QString CoreFile() {
    return RoamingUserDataPath() + QStringLiteral("Tarvenox.ini");
}
QString LocalFile() {
    return LocalUserDataPath() + QStringLiteral("Tarvenox.ini");
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(CoreFile());
        QFile::remove(LocalFile());
        // Cleared so the test can tell whether LoadSettings fills it again.
        Lib::DefaultLibraryPath.clear();
    }
    void TearDown() override { SetUp(); }
};

} // namespace

TEST_F(SettingsTest, NoFilesGiveDefaults) {
    // Every flag starts opposite its default, so the checks prove LoadSettings wrote each one.
    Core::DosBoxGUI = true;
    Core::UpdatesCore = Core::UpdatesApps = Core::UpdatesComponents = Core::CheckBrowserIntegration = false;
    Core::LoadSettings();
    Lib::LoadSettings();
    EXPECT_FALSE(Core::DosBoxGUI);
    EXPECT_TRUE(Core::UpdatesCore && Core::UpdatesApps && Core::UpdatesComponents &&
                Core::CheckBrowserIntegration);
    EXPECT_EQ(Lib::LibraryPath, DefaultLibraryPath());
    EXPECT_EQ(Lib::DefaultLibraryPath, DefaultLibraryPath());
}

TEST_F(SettingsTest, BooleanTexts) {
    struct Case {
        const char* text;
        bool apps; // default true
        bool gui;  // default false
    };
    // Each text goes into both keys. Texts that are not numbers, such as "yes" and "", give each
    // key's default. "0x0" and "$0" read as false, a quoted "1" reads as true, and any other
    // non-zero number counts as true.
    const Case cases[] = {
        {"0x0", false, false}, {"yes", true, false}, {"2", true, true},  {"0", false, false},
        {"$0", false, false},  {"", true, false},    {"-1", true, true}, {"\"1\"", true, true},
    };
    for (const Case& c : cases) {
        WriteFile(CoreFile(),
                  QByteArray("[Updates]\r\nApps=") + c.text + "\r\n[DosBox]\r\ngui=" + c.text + "\r\n");
        Core::LoadSettings();
        EXPECT_EQ(Core::UpdatesApps, c.apps) << c.text;
        EXPECT_EQ(Core::DosBoxGUI, c.gui) << c.text;
    }
}

TEST_F(SettingsTest, CoreSaveKeepsOtherContentAndDropsFalseGui) {
    WriteFile(CoreFile(), "; mine\r\n[DosBox]\r\nGUI=1\r\nother=keep\r\n[Updates]\r\nCore=1\r\n");
    Core::LoadSettings();
    EXPECT_TRUE(Core::DosBoxGUI);
    Core::DosBoxGUI = false;
    Core::UpdatesApps = false;
    Core::SaveSettings();
    // The false GUI key is removed while the foreign comment and key stay. Apps and Components are
    // added after Core, and a missing [Settings] section is appended. A false MinimizeToTray is
    // not written at all.
    EXPECT_EQ(ReadFile(CoreFile()), QByteArray("; mine\r\n[DosBox]\r\nother=keep\r\n[Updates]\r\nCore=1\r\n"
                                               "Apps=0\r\nComponents=1\r\n[Settings]\r\n"
                                               "CheckBrowserIntegration=1\r\n"));
    Core::DosBoxGUI = true;
    Core::MinimizeToTray = true;
    Core::SaveSettings();
    EXPECT_TRUE(ReadFile(CoreFile()).endsWith("CheckBrowserIntegration=1\r\nMinimizeToTray=1\r\n"));
    Core::DosBoxGUI = false;
    Core::MinimizeToTray = false;
    // Reloading shows GUI=1 and MinimizeToTray=1 are read back and that Apps=0 survived the second
    // save.
    Core::LoadSettings();
    EXPECT_TRUE(Core::DosBoxGUI);
    EXPECT_TRUE(Core::MinimizeToTray);
    EXPECT_FALSE(Core::UpdatesApps);
    Core::UpdatesApps = true;
    Core::MinimizeToTray = false;
    Core::SaveSettings();
    // Setting it false again removes the key instead of writing 0.
    EXPECT_FALSE(ReadFile(CoreFile()).contains("MinimizeToTray"));
}

TEST_F(SettingsTest, SavingOnAFreshInstallationCreatesTheFolder) {
    // With the folder gone SaveSettings must create it; the reload shows the false value arrived.
    QDir(RoamingUserDataPath()).removeRecursively();
    Core::UpdatesCore = false;
    EXPECT_NO_THROW(Core::SaveSettings());
    Core::UpdatesCore = true;
    Core::LoadSettings();
    EXPECT_FALSE(Core::UpdatesCore);
    Core::UpdatesCore = true;
}

TEST_F(SettingsTest, GamesFolderIsStoredOnlyWhenNotTheDefault) {
    Lib::LoadSettings();
    const QString def = Lib::DefaultLibraryPath;
    const QString other = QStringLiteral("/srv/Игры/");
    // A folder other than the default is stored under Item0 in the local file.
    Lib::SetPath(other);
    Lib::SaveSettings();
    Lib::LibraryPath.clear();
    Lib::LoadSettings();
    EXPECT_EQ(Lib::GetPath(), other);

    // Other letter case or a missing final "/" is another folder, so it is kept.
    for (const QString& path : {def.toUpper(), def.chopped(1)}) {
        Lib::SetPath(path);
        Lib::SaveSettings();
        Lib::LoadSettings();
        EXPECT_EQ(Lib::GetPath(), path);
    }
    Lib::SetPath(def);
    Lib::SaveSettings();
    // Saving the default removes the stored Item0 key.
    EXPECT_FALSE(ReadFile(LocalFile()).contains("Item0"));
}

TEST_F(SettingsTest, EmptyStoredGamesFolderMeansTheDefault) {
    // An empty Item0 counts as no stored folder.
    WriteFile(LocalFile(), "[Library]\nItem0=\n");
    Lib::LoadSettings();
    EXPECT_EQ(Lib::GetPath(), DefaultLibraryPath());
}

TEST_F(SettingsTest, GetAppDir) {
    Lib::SetPath(QStringLiteral("/games/"));
    // GetAppDir appends the key and a "/" to the path as it stands, so a path without its final
    // separator runs into the name.
    EXPECT_EQ(Lib::GetAppDir(QStringLiteral("abc")), QStringLiteral("/games/abc/"));
    Lib::SetPath(QStringLiteral("/games"));
    EXPECT_EQ(Lib::GetAppDir(QStringLiteral("abc")), QStringLiteral("/gamesabc/"));
    // Reloading with no local file puts the default path back for later tests.
    Lib::LoadSettings();
}

TEST_F(SettingsTest, UnwritableFileRaisesAndKeepsValue) {
    // A folder where the file should be: the write cannot replace it.
    QDir().mkpath(CoreFile() + QStringLiteral("/x"));
    Core::UpdatesComponents = false;
    try {
        Core::SaveSettings();
        ADD_FAILURE() << "no error";
    } catch (const EIniFileException& e) {
        // The message names the file, and the in-memory value keeps the false the test set.
        EXPECT_EQ(e.Message(), QStringLiteral("Unable to write to ") + CoreFile());
    }
    EXPECT_FALSE(Core::UpdatesComponents);
    // The blocking folder is removed so the fixture and later tests can use the file again.
    QDir(CoreFile()).removeRecursively();
    Core::UpdatesComponents = true;
}
