/*
 * Tests drive the settings window, its app-settings frame and the folder manager dialog through
 * their widgets, then check the outcome on disk and in the Core and Lib state. The Settings
 * fixture deletes the roaming ini and URL scheme files before and after each test and reloads Core
 * settings, while its shell hook answers every shell call with success. The LibManager fixture
 * gives each test a fresh apps library in a temporary games folder and empties the install and
 * update task lists afterwards. Message boxes are caught by TMessages or a direct hook, so
 * questions are answered from a preset list instead of blocking. Several tests walk a table of
 * cases through the same steps.
 */
#include "Forms/MsgBoxes.h"
#include "Forms/uFrameAppSettings.h"
#include "Forms/uFrameBoolOption.h"
#include "Forms/uLibManagerForm.h"
#include "Forms/uSettings.h"
#include "Platform/IniFile.h"
#include "Platform/Shell.h"
#include "Platform/UrlScheme.h"
#include "Service/Install/Tasks.h"
#include "Service/UriProtocol.h"
#include "TileFixtures.h"
#include "AccessibilityWalk.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProgressDialog>
#include <QPushButton>

#include <atomic>

using namespace tiles;

namespace {

// The Settings tests expect each switch to be written to this file in the roaming data folder.
QString CoreIni() { return RoamingUserDataPath() + QStringLiteral("Tarvenox.ini"); }
// The folder manager stores a chosen games folder here under Library/Item0.
QString LocalIni() { return LocalUserDataPath() + QStringLiteral("Tarvenox.ini"); }

// Records every message; questions are answered from the list in turn (then "No").
struct TMessages {
    // FAnswers and Records are declared before Hook, so both exist before the lambda that uses
    // them is installed.
    explicit TMessages(QList<bool> Answers = {})
        : FAnswers(std::move(Answers)), Hook([this](const TMessageRecord& r) {
              Records.push_back(r);
              // Answers are taken from the front: with {true, false}, the first question gets Yes,
              // the second No, and every later one No.
              return FAnswers.isEmpty() ? false : FAnswers.takeFirst();
          }) {}
    // Gives the message texts in the order they were shown, so a test can compare the whole
    // sequence with one expected list.
    QStringList Texts() const {
        QStringList texts;
        for (const TMessageRecord& r : Records)
            texts << r.Text;
        return texts;
    }
    QList<bool> FAnswers;
    std::vector<TMessageRecord> Records;
    TScopedMessageBoxHook Hook;
};

} // namespace

// Clicking the switch before BindVariable must not notify. Once bound, the switch takes the
// variable's value and each click writes it back and notifies once. BindUpdate with an unchanged
// switch stays silent, and after ClearBinding clicks no longer reach the variable.
TEST(BoolOption, MirrorsItsVariableAndTellsOfChanges) {
    bool value = true;
    TFrameBoolOption option(nullptr);
    // The row is expected to have a fixed height of 39 pixels.
    EXPECT_EQ(option.height(), 39);
    int told = 0;
    option.OnCheckedChanged = [&](TFrameBoolOption* sender) {
        EXPECT_EQ(sender, &option);
        ++told;
    };
    option.switchValue->click();
    EXPECT_EQ(told, 0) << "unbound: nothing happens";
    option.BindVariable(&value);
    EXPECT_TRUE(option.Checked()) << "takes the variable's value";
    option.switchValue->click();
    EXPECT_FALSE(value);
    EXPECT_EQ(told, 1);
    // The switch already matches the variable here, so pushing its state again must not count as a
    // change.
    option.BindUpdate(option.switchValue);
    EXPECT_EQ(told, 1) << "no change, no notification";
    option.ClearBinding();
    // After ClearBinding the click may flip the switch, but value stays false and told stays 1.
    option.switchValue->click();
    EXPECT_FALSE(value);
    EXPECT_EQ(told, 1);
}

// Each test starts and ends with no settings file and no URL scheme files, so Core::LoadSettings
// yields the defaults.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is created so the first toggle has a place to write the ini file.
        QDir().mkpath(RoamingUserDataPath());
        QFile::remove(CoreIni());
        QFile::remove(UrlSchemeEntryFileName(QLatin1String(LauncherUrlScheme)));
        QFile::remove(UrlSchemeDefaultsFileName());
        // Settings are reloaded after the files are removed, so Core variables hold their
        // defaults; the toggle test relies on every switch starting checked.
        Core::LoadSettings();
    }
    void TearDown() override {
        // Pool work still running from a test, such as the browser registration command, is let
        // finish and deliver its events before its files are deleted.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QFile::remove(UrlSchemeEntryFileName(QLatin1String(LauncherUrlScheme)));
        QFile::remove(UrlSchemeDefaultsFileName());
        QFile::remove(CoreIni());
        Core::LoadSettings();
    }
    // Every hooked shell call reports success, so the browser integration buttons complete without
    // a real system change.
    TScopedShellHook FShell{[](const TShellCall&) { return true; }};
};

TEST_F(Settings, EveryToggleIsSavedAtOnce) {
    TFrameAppSettings frame(nullptr);
    EXPECT_EQ(frame.checkUpdateCore->Caption(), QStringLiteral("Автоматически обновлять «Tarveno!»"));
    EXPECT_EQ(frame.checkCheckForGameUpdate->Caption(), QStringLiteral("Проверять наличие обновлений для игр"));
    EXPECT_EQ(frame.checkCheckForComponentUpdate->Caption(), QStringLiteral("Проверять наличие обновлений для компонентов"));
    EXPECT_EQ(frame.checkCheckBrowserIntegrationStatus->Caption(),
              QStringLiteral("Проверять состояние интеграции с браузером при запуске"));
    // No file before any click shows that the frame writes on each toggle and not when it is
    // built.
    EXPECT_FALSE(QFile::exists(CoreIni()));

    // Each row pairs a switch with the ini section and key it writes and the Core variable it
    // mirrors.
    struct TCase {
        TFrameBoolOption* Option;
        const char* Section;
        const char* Key;
        bool* Variable;
    } cases[] = {
        {frame.checkCheckForGameUpdate, "Updates", "Apps", &Core::UpdatesApps},
        {frame.checkUpdateCore, "Updates", "Core", &Core::UpdatesCore},
        {frame.checkCheckForComponentUpdate, "Updates", "Components", &Core::UpdatesComponents},
        {frame.checkCheckBrowserIntegrationStatus, "Settings", "CheckBrowserIntegration", &Core::CheckBrowserIntegration},
    };
    for (const TCase& c : cases) {
        EXPECT_TRUE(c.Option->Checked()) << c.Key;
        c.Option->switchValue->click();
        EXPECT_FALSE(*c.Variable) << c.Key;
        // A new TIniFile reads the file afresh, so "0" proves the value is already on disk; the
        // "?" default would show a missing key.
        EXPECT_EQ(TIniFile(CoreIni()).ReadString(QLatin1String(c.Section), QLatin1String(c.Key), QStringLiteral("?")),
                  QStringLiteral("0"))
            << c.Key;
    }
}

// While unregistered only the enable panel shows. Clicking it disables both buttons until the
// command completes, then the disable panel replaces it. Disabling reverses the whole exchange.
TEST_F(Settings, TheBrowserRowFollowsTheRegistration) {
    TFrameAppSettings frame(nullptr);
    EXPECT_EQ(frame.txtBrowserIntegration->text(), QStringLiteral("Интеграция с браузером"));
    EXPECT_EQ(frame.bEnableUri->text(), QStringLiteral("Включить"));
    EXPECT_EQ(frame.bDisableUri->text(), QStringLiteral("Выключить"));
    EXPECT_TRUE(frame.panelBrowserIntegrationEnable->isVisibleTo(&frame));
    EXPECT_FALSE(frame.panelBrowserIntegrationDisable->isVisibleTo(&frame));

    frame.bEnableUri->click();
    EXPECT_FALSE(frame.bEnableUri->isEnabled()) << "both buttons wait for the command";
    EXPECT_FALSE(frame.bDisableUri->isEnabled());
    // The registration result arrives asynchronously, so the test polls until the panel swap is
    // visible.
    ASSERT_TRUE(WaitFor([&] { return frame.panelBrowserIntegrationDisable->isVisibleTo(&frame); }));
    EXPECT_TRUE(IsUrlProtocolRegistered());
    EXPECT_FALSE(frame.panelBrowserIntegrationEnable->isVisibleTo(&frame));
    EXPECT_TRUE(frame.bDisableUri->isEnabled());

    frame.bDisableUri->click();
    ASSERT_TRUE(WaitFor([&] { return frame.panelBrowserIntegrationEnable->isVisibleTo(&frame); }));
    EXPECT_FALSE(IsUrlProtocolRegistered());
    EXPECT_TRUE(frame.bEnableUri->isEnabled());
}

// ShowSettingsWindow creates one form parented to the given window. Close only hides it, and a
// second call reuses and shows the same instance.
TEST_F(Settings, OneSettingsWindowPerRunHiddenWhenClosed) {
    QWidget main;
    ShowSettingsWindow(&main);
    TSettingsForm* form = SettingsWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Настройки"));
    EXPECT_EQ(form->parentWidget(), &main);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->bClose->text(), QStringLiteral("Закрыть"));
    EXPECT_TRUE(form->bClose->isDefault());
    // Equal minimum and maximum sizes mean the window cannot be resized.
    EXPECT_EQ(form->minimumSize(), form->maximumSize()) << "fixed border";
    form->bClose->click();
    EXPECT_FALSE(form->isVisible());
    ShowSettingsWindow(&main);
    EXPECT_EQ(SettingsWindow(), form);
    EXPECT_TRUE(form->isVisible());
}

// ---- folder manager -----------------------------------------------------------------------------------

namespace {

// Expected texts are compared exactly, including the "\n\r\r" line separators.
const QString InstallRunning = QStringLiteral(
    "В данный момент выполняются фоновые задачи установки игр или компонентов.\n\r\r"
    "Пожалуйста, дождитесь их завершения и попробуйте снова.");
const QString UpdateRunning = QStringLiteral(
    "В данный момент выполняются фоновые задачи обновления игр или компонентов.\n\r\r"
    "Пожалуйста, дождитесь их завершения и попробуйте снова.");
const QString ConfirmMove = QStringLiteral("Вы действительно желаете переместить все файлы игр?");
const QString IncompleteMove = QStringLiteral(
    "Возможно, перенос файлов выполнен не полностью.\n\r\r"
    "Оставить прежнюю папку для установки игр?\n\r"
    "(Потребуется вернуть перенесённые файлы в прежнюю папку вручную)");

// FOldPath keeps the temporary games folder from ResetLibrary, so tests can check that a refused
// move left it in place or can restore it.
class LibManager : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLibrary();
        FOldPath = Lib::GetPath();
        QFile::remove(LocalIni());
    }
    void TearDown() override {
        // Tasks left by a test, including ones still blocked, are removed so the next test starts
        // with no running work.
        ClearInstallTasks();
        ClearUpdateTasks();
        QFile::remove(LocalIni());
    }
    QString FOldPath;
};

} // namespace

TEST_F(LibManager, RestoreDefaultIsOfferedForAnotherFolder) {
    // Starting from the default folder, the Restore default button must begin disabled.
    Lib::SetPath(Lib::DefaultLibraryPath);
    TLibManagerForm form(nullptr);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Управление папками"));
    EXPECT_EQ(form.txtPath->text(), QStringLiteral("Папка для установки игр"));
    EXPECT_EQ(form.ePath->text(), Lib::DefaultLibraryPath);
    EXPECT_TRUE(form.bApply->isDefault());
    EXPECT_FALSE(form.bRestoreDefault->isEnabled());
    form.ePath->setText(QStringLiteral("/srv/games"));
    EXPECT_TRUE(form.bRestoreDefault->isEnabled());
    QString noSlash = Lib::DefaultLibraryPath;
    // Dropping the trailing slash must still count as the default folder.
    noSlash.chop(1);
    form.ePath->setText(noSlash);
    EXPECT_FALSE(form.bRestoreDefault->isEnabled()) << "the final slash does not matter";
    // Upper case counts as a different folder, so the button becomes enabled.
    form.ePath->setText(Lib::DefaultLibraryPath.toUpper());
    EXPECT_TRUE(form.bRestoreDefault->isEnabled()) << "Linux names differ by letter case";
    form.bRestoreDefault->click();
    EXPECT_EQ(form.ePath->text(), Lib::DefaultLibraryPath);
    EXPECT_FALSE(form.bRestoreDefault->isEnabled());
    form.ePath->setText(QStringLiteral("relative/games"));
    // Apply is disabled for a relative path.
    EXPECT_FALSE(form.bApply->isEnabled()) << "a relative folder is not offered";
    // The test changed the library path, so it is put back for later tests.
    Lib::SetPath(FOldPath);
}

// A long path with spaces and Cyrillic text must fit the field's width, measured with the field's
// own font, and must also appear in full as its tooltip.
TEST_F(LibManager, TheFieldShowsALongPathWhole) {
    TLibManagerForm form(nullptr);
    const QString path = QStringLiteral("/media/player/Внешний диск на 2 ТБ/Игры и программы/Tarveno!/games/");
    form.ePath->setText(path);
    form.show();
    // Events are processed after show so the layout has set the field's real width before it is
    // measured.
    QApplication::processEvents();
    const int needed = QFontMetrics(form.ePath->font()).horizontalAdvance(path);
    EXPECT_GE(form.ePath->width(), needed) << "the path is cut";
    EXPECT_EQ(form.ePath->toolTip(), path);
}

// Three cases: a running install task, a running update task, and no task but a No to the
// confirmation. Each must show exactly its one message and leave the path, the target folder and
// the Apply button as they were.
TEST_F(LibManager, RefusesWhileTasksRunAndWhenNotConfirmed) {
    AddGame(QStringLiteral("stay"), lisInstalled);
    const QString target = MakeTempDir(QStringLiteral("moved"));
    std::atomic<bool> release{false};
    // Keeps a started task running until release is set, so the form sees work in progress.
    const auto blocker = [&release] {
        while (!release.load())
            QThread::msleep(2);
    };
    struct TCase {
        const char* Name;
        std::function<void()> Prepare;
        QStringList Messages;
    } cases[] = {
        {"install task",
         [&] {
             auto task = TInstallTask::Create(QStringLiteral("k"), QStringLiteral("n"), QString(), ttApp, blocker);
             AddToInstallTasks(task);
             task->Start();
         },
         {InstallRunning}},
        {"update task",
         [&] {
             auto task = TUpdateTask::Create(QStringLiteral("k"), QStringLiteral("n"), QString(), ttApp, blocker);
             AddToUpdateTasks(task);
             task->Start();
         },
         {UpdateRunning}},
        {"answered no", [] {}, {ConfirmMove}},
    };
    for (const TCase& c : cases) {
        // The previous case set release to true, so it is cleared before the next task is started.
        release = false;
        c.Prepare();
        // The single answer No declines the move confirmation in the third case; the task cases
        // show only an information box.
        TMessages messages({false});
        TLibManagerForm form(nullptr);
        form.ePath->setText(target);
        form.bApply->click();
        EXPECT_EQ(messages.Texts(), c.Messages) << c.Name;
        // The confirmation carries its own title, so only the task refusals are checked for
        // "Информация".
        if (!messages.Records.empty() && c.Messages.first() != ConfirmMove) {
            EXPECT_EQ(messages.Records[0].Title, QStringLiteral("Информация")) << c.Name;
        }
        EXPECT_EQ(Lib::GetPath(), FOldPath) << c.Name;
        EXPECT_TRUE(QDir(target).isEmpty()) << c.Name;
        EXPECT_TRUE(form.bApply->isEnabled()) << c.Name;
        // The blocked task is released before the lists are cleared, so its worker can finish.
        release = true;
        ClearInstallTasks();
        ClearUpdateTasks();
    }
}

// One game has data on disk, one lost its folder before the move, and one is only queued. All
// three must be repointed under the new folder, the lost one queued for reinstall, and the library
// file saved there. A second dialog then moves everything back to the default folder.
TEST_F(LibManager, AMoveRepointsEveryGameAndAsksForTheRestart) {
    TAppLibraryItem* present = AddGame(QStringLiteral("present"), lisInstalled);
    TAppLibraryItem* lost = AddGame(QStringLiteral("lost"), lisInstalled);
    TAppLibraryItem* waiting = AddGame(QStringLiteral("waiting"), lisQueued);
    WriteFile(present->Path + QStringLiteral("data.bin"), "game data");
    AppsLibrary().SaveToFile();
    QDir(lost->Path).removeRecursively(); // its folder is gone before the move
    // The "inner" folder does not exist yet, so the move has to create it.
    const QString target = MakeTempDir(QStringLiteral("games2")) + QStringLiteral("inner");

    TMessages messages({true});
    TLibManagerForm form(nullptr);
    form.show();
    form.ePath->setText(target);
    form.bApply->click();
    EXPECT_EQ(messages.Texts(), QStringList{ConfirmMove});
    EXPECT_EQ(messages.Records[0].Title, QStringLiteral("Подтверждение"));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());

    // The stored folder gets a trailing slash that the typed path did not have.
    const QString newPath = target + u'/';
    EXPECT_EQ(Lib::GetPath(), newPath);
    EXPECT_EQ(TIniFile(LocalIni()).ReadString(QStringLiteral("Library"), QStringLiteral("Item0"), QString()), newPath);
    EXPECT_EQ(ReadFile(newPath + QStringLiteral("present/data.bin")), "game data");
    EXPECT_FALSE(QFile::exists(FOldPath + QStringLiteral("present")));
    EXPECT_EQ(present->Path, newPath + QStringLiteral("present/"));
    EXPECT_EQ(present->State(), lisInstalled);
    EXPECT_EQ(lost->Path, newPath + QStringLiteral("lost/"));
    // A game whose files were missing is set back to queued instead of keeping the installed
    // state.
    EXPECT_EQ(lost->State(), lisQueued) << "installed again after the restart";
    EXPECT_EQ(waiting->Path, newPath + QStringLiteral("waiting/"));
    EXPECT_EQ(AppsLibrary().FileName(), newPath + QStringLiteral("apps.json"));
    const QString saved = QString::fromUtf8(ReadFile(newPath + QStringLiteral("apps.json")));
    // The saved library file must already name the new paths.
    EXPECT_TRUE(saved.contains(newPath + QStringLiteral("lost/"))) << saved.toStdString();

    // Back to the default folder: the stored folder goes away.
    TMessages again({true});
    TLibManagerForm back(nullptr);
    back.bRestoreDefault->click();
    back.bApply->click();
    EXPECT_EQ(back.result(), QDialog::Accepted);
    EXPECT_EQ(Lib::GetPath(), Lib::DefaultLibraryPath);
    // The "none" default shows that choosing the default folder removes the Item0 key instead of
    // storing the default path.
    EXPECT_EQ(TIniFile(LocalIni()).ReadString(QStringLiteral("Library"), QStringLiteral("Item0"), QStringLiteral("none")),
              QStringLiteral("none"));
    EXPECT_EQ(ReadFile(Lib::DefaultLibraryPath + QStringLiteral("present/data.bin")), "game data");
}

TEST_F(LibManager, AnIncompleteMoveAsksWhetherToKeepTheOldFolder) {
    // Runs once keeping and once leaving the old folder; SetUp is called again so each pass has a
    // fresh library and games folder.
    for (const bool keep : {true, false}) {
        SetUp();
        TAppLibraryItem* game = AddGame(QStringLiteral("clash"), lisInstalled);
        AppsLibrary().SaveToFile();
        const QString target = MakeTempDir(QStringLiteral("taken"));
        // A file with the same relative name already in the target forces a conflict question
        // during the move.
        WriteFile(target + QStringLiteral("clash/clash.ini"), "[Launcher]\nCmd=other.sh\n");
        // Yes to the move, No to replacing, then the answer about the old folder.
        TMessages messages({true, false, keep});
        TLibManagerForm form(nullptr);
        form.ePath->setText(target);
        form.bApply->click();
        // Three messages are expected: the move confirmation, the conflict question naming
        // clash.ini, and the warning about an incomplete move.
        ASSERT_EQ(messages.Records.size(), 3u) << keep;
        EXPECT_TRUE(messages.Records[1].Text.contains(QStringLiteral("clash.ini"))) << messages.Records[1].Text.toStdString();
        EXPECT_EQ(messages.Records[2].Text, IncompleteMove);
        EXPECT_EQ(messages.Records[2].Kind, TMsgDlgType::mtWarning);
        EXPECT_EQ(ReadFile(target + QStringLiteral("clash/clash.ini")), "[Launcher]\nCmd=other.sh\n") << "not replaced";
        EXPECT_TRUE(QFile::exists(FOldPath + QStringLiteral("clash/clash.ini"))) << "the skipped file stays";
        // Keeping the old folder rolls the dialog back: path and game unchanged, dialog not
        // accepted, Apply enabled again. Leaving it accepts the target folder even though
        // clash.ini was skipped.
        if (keep) {
            EXPECT_EQ(Lib::GetPath(), FOldPath);
            EXPECT_NE(form.result(), QDialog::Accepted);
            EXPECT_EQ(game->Path, FOldPath + QStringLiteral("clash/"));
            EXPECT_TRUE(form.bApply->isEnabled()) << "unlocked again";
        } else {
            EXPECT_EQ(Lib::GetPath(), target);
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_EQ(game->Path, target + QStringLiteral("clash/"));
        }
        // Both passes end with the fixture's path, so the next pass and TearDown see the same
        // folder.
        Lib::SetPath(FOldPath);
    }
}

// "Отмена" in the progress window stops the move at its next step: what is left stays in the old folder,
// and the move counts as incomplete.
TEST_F(LibManager, TheProgressWindowsCancelStopsTheMove) {
    // Two games make sure the move has a next game to skip once it is cancelled.
    AddGame(QStringLiteral("clash"), lisInstalled);
    TAppLibraryItem* later = AddGame(QStringLiteral("later"), lisInstalled);
    AppsLibrary().SaveToFile();
    const QString target = MakeTempDir(QStringLiteral("taken"));
    WriteFile(target + QStringLiteral("clash/clash.ini"), "theirs");
    TLibManagerForm form(nullptr);
    QStringList texts;
    // Yes to the move; while the conflict question waits, "Отмена" in the progress window, then yes to
    // replacing; yes to keeping the old folder.
    TScopedMessageBoxHook hook([&](const TMessageRecord& r) {
        texts << r.Text;
        // The second message is the conflict question; the progress dialog is found by its object
        // name and its button is clicked while the question is still open.
        if (texts.size() == 2) {
            auto* progress = form.findChild<QProgressDialog*>(QStringLiteral("MoveProgress"));
            EXPECT_NE(progress, nullptr);
            if (progress)
                progress->findChild<QPushButton*>()->click();
        }
        // Every question is answered Yes, yet the replacement still must not happen, because the
        // cancel took effect first.
        return true;
    });
    form.ePath->setText(target);
    form.bApply->click();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[2], IncompleteMove);
    EXPECT_EQ(ReadFile(target + QStringLiteral("clash/clash.ini")), "theirs") << "stopped before replacing";
    // The later game's file is still at its old path, so the move stopped before reaching it.
    EXPECT_TRUE(QFile::exists(later->Path + QStringLiteral("later.ini"))) << "stopped before the next game";
    EXPECT_EQ(Lib::GetPath(), FOldPath);
}

// While the controls are locked, all five inputs are disabled and neither close() nor reject()
// hides the dialog. Once unlocked, Cancel closes it with the Rejected result.
TEST_F(LibManager, CannotBeClosedWhileTheMoveRuns) {
    TLibManagerForm form(nullptr);
    form.show();
    form.LockControls(true);
    for (QWidget* w : {static_cast<QWidget*>(form.ePath), static_cast<QWidget*>(form.bBrowse),
                       static_cast<QWidget*>(form.bCancel), static_cast<QWidget*>(form.bApply),
                       static_cast<QWidget*>(form.bRestoreDefault)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    form.close();
    form.reject();
    EXPECT_TRUE(form.isVisible());
    form.LockControls(false);
    EXPECT_TRUE(form.bCancel->isEnabled());
    form.bCancel->click();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

// UnnamedInteractive lists interactive widgets without an accessible name, and that list must be
// empty. A switch must be announced by its row's caption and report itself as checkable.
TEST_F(Settings, AScreenReaderNamesEverySwitchByItsRow) {
    TSettingsForm form(nullptr);
    form.show();
    EXPECT_TRUE(a11y::UnnamedInteractive(&form).isEmpty()) << a11y::UnnamedInteractive(&form).join(u'\n').toStdString();
    const auto* frame = form.findChild<TFrameAppSettings*>();
    ASSERT_NE(frame, nullptr);
    QAccessibleInterface* toggle = QAccessible::queryAccessibleInterface(frame->checkUpdateCore->switchValue);
    EXPECT_EQ(toggle->text(QAccessible::Name), QStringLiteral("Автоматически обновлять «Tarveno!»"));
    EXPECT_TRUE(toggle->state().checkable);
}

// The path field must carry the accessible name given by the text of its label.
TEST_F(LibManager, AScreenReaderNamesThePathField) {
    TLibManagerForm form(nullptr);
    form.show();
    EXPECT_TRUE(a11y::UnnamedInteractive(&form).isEmpty()) << a11y::UnnamedInteractive(&form).join(u'\n').toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(form.ePath)->text(QAccessible::Name),
              QStringLiteral("Папка для установки игр"));
}
