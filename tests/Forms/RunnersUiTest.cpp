// What the user sees of runners: the DOSBox and Wine settings, and a running game's tile.
#include "App/RunnerSettings.h"
#include "Forms/MsgBoxes.h"
#include "Forms/uFrameAppSettings.h"
#include "Forms/uFrameBoolOption.h"
#include "Platform/IniFile.h"
#include "Service/AppLauncher.h"
#include "Service/AppLauncher/Sessions.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "Service/DirWatcher.h"
#include "TileFixtures.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>

using namespace tiles;

namespace {

// Settings live in this file under the roaming user-data path; the first test removes it before
// and after, so it starts from defaults and leaves none behind.
QString CoreIni() { return RoamingUserDataPath() + QStringLiteral("Tarvenox.ini"); }

// Owner read, write and execute only: the execute bit lets the scripts below run, whether as a
// DOSBox candidate on PATH or as a game's command.
void WriteExecutable(const QString& Path, const QByteArray& Text) {
    WriteFile(Path, Text);
    QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// PATH is saved here and restored at the end, since the test points it at temporary directories.
// The settings file is removed and reloaded first, so the frame starts from defaults.
TEST(RunnersUi, SettingsChooseTheDosBoxAndTheWinePrefixAndKeepThem) {
    const QByteArray savedPath = qgetenv("PATH");
    QFile::remove(CoreIni());
    Runners::LoadSettings();

    // No DOSBox on the system: the choice is disabled and says why.
    qputenv("PATH", MakeTempDir(QStringLiteral("empty")).toUtf8());
    {
        // Built after PATH is set, because the frame reads which DOSBox builds exist when it is
        // constructed.
        TFrameAppSettings frame(nullptr);
        EXPECT_FALSE(frame.comboDosBox->isEnabled());
        EXPECT_EQ(frame.comboDosBox->currentText(), QStringLiteral("Сборка из каталога"));
        EXPECT_TRUE(frame.txtDosBoxNote->isVisibleTo(&frame));
        EXPECT_TRUE(frame.txtDosBoxNote->text().contains(QStringLiteral("DOSBox не найден в системе")));
    }

    // With two programs on PATH the combo offers three entries, as asserted below.
    const QString bin = MakeTempDir(QStringLiteral("bin"));
    WriteExecutable(bin + QStringLiteral("dosbox"), "#!/bin/sh\n");
    WriteExecutable(bin + QStringLiteral("dosbox-staging"), "#!/bin/sh\n");
    qputenv("PATH", bin.toUtf8());
    {
        TFrameAppSettings frame(nullptr);
        ASSERT_TRUE(frame.comboDosBox->isEnabled());
        EXPECT_FALSE(frame.txtDosBoxNote->isVisibleTo(&frame));
        ASSERT_EQ(frame.comboDosBox->count(), 3);
        // Index 2 is the third entry, which the ini check after the block expects to be stored as
        // dosbox-staging.
        frame.comboDosBox->setCurrentIndex(2);
        // Called directly after the index change, so the choice is written before the frame is
        // destroyed at the end of the block.
        frame.comboDosBoxChange();
        // One click turns the shared Wine prefix on, which the ini then records as "shared".
        frame.checkSharedWinePrefix->switchValue->click();
    }
    // Read only after the frame's scope has ended, so whatever the frame saved is already in the
    // file.
    const TIniFile ini(CoreIni());
    EXPECT_EQ(ini.ReadString(QStringLiteral("Runners"), QStringLiteral("DosBox"), QString()), QStringLiteral("dosbox-staging"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Runners"), QStringLiteral("WinePrefix"), QString()), QStringLiteral("shared"));

    // The next start shows the choice again.
    Runners::DosBox.clear();
    // Clearing both values in memory first shows that the reload takes them from the file and not
    // from what stayed in memory.
    Runners::SharedWinePrefix = false;
    Runners::LoadSettings();
    {
        TFrameAppSettings frame(nullptr);
        EXPECT_EQ(frame.comboDosBox->currentData().toString(), QStringLiteral("dosbox-staging"));
        EXPECT_TRUE(frame.checkSharedWinePrefix->Checked());
    }

    qputenv("PATH", savedPath);
    QFile::remove(CoreIni());
    Runners::LoadSettings();
}

TEST(RunnersUi, ARunningGamesTileOffersToStopItAndThenShowsThePlayTime) {
    ResetLibrary();
    // The script execs a 300-second sleep, so the session keeps running until the tile stops it.
    TAppLibraryItem* item = AddGame(QStringLiteral("runner"), lisInstalled, "[Launcher]\nCmd=game.sh\n");
    WriteExecutable(item->Path + QStringLiteral("game.sh"), "#!/bin/sh\nexec sleep 300\n");
    TFrameApp tile(nullptr, item, item->PublicKey);
    // The buttons and play info only change on hover, so an enter event is sent to the cover
    // before each check.
    const auto hover = [&] {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(tile.imgCover, &enter);
    };
    hover();
    EXPECT_TRUE(tile.bLaunch->isVisibleTo(&tile));
    EXPECT_FALSE(tile.txtPlayInfo->isVisibleTo(&tile)) << "never played";

    tile.bLaunchClick();
    ASSERT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("runner")));
    // The face follows at once while hovered.
    EXPECT_FALSE(tile.bLaunch->isVisibleTo(&tile));
    EXPECT_TRUE(tile.bStop->isVisibleTo(&tile));
    EXPECT_EQ(tile.txtPlayInfo->text(), QStringLiteral("Игра запущена"));

    // Asked first, with "No" as Enter's answer; "No" keeps it running.
    QStringList asked;
    bool answer = false;
    // Every question is recorded, must default to No, and gets the current value of answer.
    TScopedMessageBoxHook messages([&](const TMessageRecord& r) {
        asked << r.Text;
        EXPECT_EQ(r.Default, TDefaultAnswer::No);
        return answer;
    });
    // The second click of a double click on "Запустить" lands on "Остановить": nothing happens.
    tile.bStop->click();
    // The first click falls inside the tile's StopIgnoredUntil window after the launch, so no
    // question is asked.
    EXPECT_TRUE(asked.isEmpty());
    // A default-constructed QDeadlineTimer has already expired, so the next click is no longer
    // ignored.
    tile.StopIgnoredUntil = QDeadlineTimer();
    tile.bStop->click();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().startsWith(QStringLiteral("Остановить игру «Игра runner»?")));
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("runner")));
    answer = true;
    tile.bStop->click();
    // Stopping ends the process asynchronously, so the session state is polled instead of checked
    // at once.
    ASSERT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("runner")); }));
    EXPECT_TRUE(tile.bLaunch->isVisibleTo(&tile));
    EXPECT_FALSE(tile.bStop->isVisibleTo(&tile));
    // The expected date uses the default locale's short format, matching the text the tile builds.
    const QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    EXPECT_EQ(tile.txtPlayInfo->text(),
              QStringLiteral("Последний запуск: %1\nВ игре: меньше минуты, последний сеанс: меньше минуты").arg(date));
    DoneLaunchers();
    DoneWatchers();
}
