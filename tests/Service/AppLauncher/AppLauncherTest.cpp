/*
 * Drives LaunchApp and TAppLauncher against real temporary game and component folders while a
 * shell hook records program starts instead of running them; the last test removes the hook and
 * runs a real script. Game and Component write an ini into a fresh folder, mark the item installed
 * and hand it to its library. Each test then reads the recorded TShellCall list, the watchers and
 * the started and pending launchers. A fake prompt answers for the user when a game offers several
 * run options. SetUp and TearDown build and release these globals in mirrored order, and the
 * DOSBox test calls them itself to give each row a clean start.
 */
#include "Service/AppLauncher.h"

#include "Base/Exceptions.h"
#include "Service/Net/HttpExceptions.h"
#include "Service/Errors.h"
#include "App/Paths.h"
#include "App/RunnerSettings.h"
#include "Platform/IniFile.h"
#include "Platform/X11Window.h"
#include "Service/AppLauncher/LaunchOptionsPrompt.h"
#include "Service/AppsLibrary.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "Service/DirWatcher.h"
#include "Service/Net/NetworkPool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>

#include <atomic>
#include <unistd.h>

namespace {

// Answers the options dialog as a user would: picks one option or cancels, and remembers what it saw.
class TFakePrompt : public ILaunchOptionsPrompt {
public:
    // Records the options and counts the call before deciding, so a test can check what was
    // offered even when it cancels. A Pick outside the list, such as -1, answers as a cancel;
    // otherwise the chosen entry's Command, as SplitLaunchOption splits it, is handed back.
    bool SelectCommand(const QStringList& Options, QString& Command) override {
        Seen.append(Options);
        ++Calls;
        if (Pick < 0 || Pick >= Options.size())
            return false;
        Command = SplitLaunchOption(Options.at(Pick)).Command;
        return true;
    }
    // Zero by default, so the first option is taken unless a test sets another.
    int Pick = 0;
    int Calls = 0;
    QStringList Seen;
};

// Owner-only read, write and execute; the default body is a shell script that exits at once.
void WriteExecutable(const QString& path, const QByteArray& text = "#!/bin/sh\nexit 0\n") {
    WriteFile(path, text);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Fresh libraries, watchers and launcher lists for every test; every program start is recorded instead
// of run, and a start of a file named in Refuse fails like a missing program.
class AppLauncherTest : public ::testing::Test {
protected:
    // The prompt is handed to RegisterLaunchOptionsPrompt, so FPrompt is a borrowed pointer that
    // stays valid only until TearDown registers nullptr. The hook stores each call under FLock,
    // since Calls reads the same vector, and answers false for a file listed in Refuse, which the
    // launcher then meets as a failed start.
    void SetUp() override {
        InitLibraries();
        InitWatchers();
        InitLaunchers();
        auto prompt = std::make_unique<TFakePrompt>();
        FPrompt = prompt.get();
        RegisterLaunchOptionsPrompt(std::move(prompt));
        FHook = std::make_unique<TScopedShellHook>([this](const TShellCall& call) {
            QMutexLocker lock(&FLock);
            FCalls.push_back(call);
            return !Refuse.contains(call.File);
        });
    }
    // After the pool is drained the hook goes first, then the prompt, then the launchers, watchers
    // and libraries, the reverse of the order SetUp built them in.
    void TearDown() override {
        // A start reports itself on the network pool; the report must not outlive the test's globals.
        NetworkPool().waitForDone();
        FHook.reset();
        RegisterLaunchOptionsPrompt(nullptr);
        DoneLaunchers();
        DoneWatchers();
        DoneLibraries();
    }

    // An installed game whose configuration file has Ini as its text.
    TAppLibraryItem* Game(const QString& Key, const QByteArray& Ini) {
        auto item = std::make_unique<TAppLibraryItem>();
        item->PublicKey = Key;
        item->Path = MakeTempDir(QStringLiteral("game ") + Key);
        WriteFile(item->Path + Key + QStringLiteral(".ini"), Ini);
        item->SetState(lisInstalled);
        TAppLibraryItem* result = item.get();
        AppsLibrary().Add(std::move(item));
        return result;
    }
    // Path is read right after SetKey without being set here, and its folder is created before
    // meta.ini is written into it.
    TComponentLibraryItem* Component(const QString& Key, const QByteArray& MetaIni) {
        auto item = std::make_unique<TComponentLibraryItem>();
        item->SetKey(Key);
        QDir().mkpath(item->Path);
        WriteFile(item->Path + QStringLiteral("meta.ini"), MetaIni);
        item->SetState(lisInstalled);
        TComponentLibraryItem* result = item.get();
        ComponentsLibrary().Add(std::move(item));
        return result;
    }
    // Returns a copy taken under the lock, so the test reads it while the hook may still append.
    std::vector<TShellCall> Calls() {
        QMutexLocker lock(&FLock);
        return FCalls;
    }
    static bool IsStarted(const QString& Key) {
        for (const auto& l : StartedLaunchers())
            if (l->PublicKey == Key)
                return true;
        return false;
    }
    static bool IsPending(const QString& Key) {
        for (const auto& l : PendingLaunchers())
            if (l->PublicKey == Key)
                return true;
        return false;
    }

    TFakePrompt* FPrompt = nullptr;
    QStringList Refuse;

private:
    QMutex FLock;
    std::vector<TShellCall> FCalls;
    std::unique_ptr<TScopedShellHook> FHook;
};

} // namespace

// The component's Params are expanded against the game: with the game folder as G,
// {App.ConfigFile} becomes G followed by dosbox.conf, and {App.Dir}{App.Exe} becomes G followed by
// the game's Cmd, game.conf. The component's own Cmd is joined to the component folder, the game
// folder is the working folder, Hide=1 gives a hidden window and the first run is used up.
TEST_F(AppLauncherTest, ComponentGameRunsTheComponentWithTheExpandedTemplate) {
    TComponentLibraryItem* emu = Component(QStringLiteral("emu"),
                                           "[Launcher]\nCmd=bin/emu\nParams=-conf \"{App.ConfigFile}\" {App.Dir}{App.Exe}\nHide=1\n");
    TAppLibraryItem* game = Game(QStringLiteral("cgame"), "[Launcher]\nKey=emu\nCmd=game.conf\n");
    ASSERT_TRUE(game->AppConfig()->isFirstRun());

    LaunchApp(game);

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Kind, TShellCall::TKind::Start);
    EXPECT_EQ(calls[0].File, emu->Path + QStringLiteral("bin/emu"));
    EXPECT_EQ(calls[0].Parameters,
              QStringLiteral("-conf \"%1dosbox.conf\" %1game.conf").arg(game->Path));
    EXPECT_EQ(calls[0].WorkingFolder, game->Path);
    EXPECT_EQ(calls[0].Show, TShowMode::Hidden);
    EXPECT_FALSE(game->AppConfig()->isFirstRun());
    EXPECT_NE(Watchers().FindByKey(QStringLiteral("cgame")), nullptr);
    EXPECT_TRUE(IsStarted(QStringLiteral("cgame")));
    EXPECT_FALSE(IsPending(QStringLiteral("cgame")));
    EXPECT_EQ(FPrompt->Calls, 0);

    // A second launch keeps the one watcher.
    LaunchApp(game);
    EXPECT_EQ(Watchers().Count(), 1);
    EXPECT_EQ(StartedLaunchers().size(), 2u);
}

TEST_F(AppLauncherTest, GameWithoutComponentRunsItsOwnProgram) {
    // The parameter line is passed as written, without template expansion.
    TAppLibraryItem* own = Game(QStringLiteral("own"), "[Launcher]\nCmd=play.sh\nParams=-a \"b c\" {App.Dir}\n");
    LaunchApp(own);
    // Without a command the game runs its script hidden; a Linux script keeps its Windows name.
    TAppLibraryItem* scripted = Game(QStringLiteral("scripted"), "[Launcher]\n");
    WriteExecutable(scripted->Path + QStringLiteral("run.cmd"));
    LaunchApp(scripted);

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    // An own program's Cmd is passed as written, not joined to the folder; the game folder is only
    // the working folder.
    EXPECT_EQ(calls[0].File, QStringLiteral("play.sh"));
    EXPECT_EQ(calls[0].Parameters, QStringLiteral("-a \"b c\" {App.Dir}"));
    EXPECT_EQ(calls[0].WorkingFolder, own->Path);
    EXPECT_EQ(calls[0].Show, TShowMode::Normal);
    EXPECT_EQ(calls[1].File, QStringLiteral("run.cmd"));
    EXPECT_EQ(calls[1].Parameters, QString());
    EXPECT_EQ(calls[1].Show, TShowMode::Hidden);
}

TEST_F(AppLauncherTest, RunOptionsAskTheUserWhenThereAreSeveral) {
    // Keys in the RunOption spelling are offered in the order they appear, MyRunOption among them;
    // runoption3 in lower case is not, so the prompt sees two entries.
    TAppLibraryItem* game = Game(QStringLiteral("options"),
                                 "[Launcher]\nCmd=play.sh\nParams=--sound\nRunOption1=play.sh -w#Windowed\n"
                                 "runoption3=ignored\nMyRunOption=play.sh -f#Full screen\n");
    FPrompt->Pick = 1;
    LaunchApp(game);
    EXPECT_EQ(FPrompt->Seen, (QStringList{QStringLiteral("play.sh -w#Windowed"), QStringLiteral("play.sh -f#Full screen")}));
    // The option's own arguments come before the configured ones.
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].File, QStringLiteral("play.sh"));
    EXPECT_EQ(calls[0].Parameters, QStringLiteral("-f --sound"));

    // Cancelled: nothing starts, no message, nothing counts as played, the launcher stays pending.
    TAppLibraryItem* cancelled = Game(QStringLiteral("cancelled"), "[Launcher]\nRunOption1=a#A\nRunOption2=b#B\n");
    FPrompt->Pick = -1;
    EXPECT_THROW(LaunchApp(cancelled), EAbort);
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_TRUE(cancelled->AppConfig()->isFirstRun());
    EXPECT_TRUE(IsPending(QStringLiteral("cancelled")));
    EXPECT_EQ(Watchers().FindByKey(QStringLiteral("cancelled")), nullptr);

    // A single option is taken without asking and starts visible, though the game runs hidden otherwise.
    TAppLibraryItem* single = Game(QStringLiteral("single"), "[Launcher]\nRunOption1=setup.sh#Setup\n");
    // RunHidden is asserted first so that the Normal show mode checked below is known to come from
    // the option.
    ASSERT_TRUE(single->AppConfig()->RunHidden);
    const int asked = FPrompt->Calls;
    LaunchApp(single);
    EXPECT_EQ(FPrompt->Calls, asked);
    calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].File, QStringLiteral("setup.sh"));
    EXPECT_EQ(calls[1].Show, TShowMode::Normal);
}

// The second option's text holds an equals sign, and all of b=c.conf stands in for {App.Exe},
// giving b=c.conf -x; RunCmd is back to main.conf afterwards, so the choice is not kept in the
// configuration.
TEST_F(AppLauncherTest, ChosenOptionStandsForAppExeOnlyDuringTheLaunch) {
    Component(QStringLiteral("emu"), "[Launcher]\nCmd=emu\nParams={App.Exe} -x\n");
    TAppLibraryItem* game = Game(QStringLiteral("emugame"),
                                 "[Launcher]\nKey=emu\nCmd=main.conf\nRunOption1=a.conf#A\nRunOption2=b=c.conf#B\n");
    FPrompt->Pick = 1;
    LaunchApp(game);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Parameters, QStringLiteral("b=c.conf -x"));
    EXPECT_EQ(game->AppConfig()->RunCmd, QStringLiteral("main.conf"));

    // Restored also when the user cancels.
    FPrompt->Pick = -1;
    EXPECT_THROW(LaunchApp(game), EAbort);
    EXPECT_EQ(game->AppConfig()->RunCmd, QStringLiteral("main.conf"));
}

TEST_F(AppLauncherTest, LogBasedDosboxGamesRunTheDebuggerBuild) {
    std::atomic<int> searches{0};
    // The hook replaces the window search and counts searches, expecting only the debugger's
    // title. With key dosbox and ZEB=1 the -zeb build beside Cmd is run, keeping its folder and
    // extension (DOSBox.EXE gives dosbox-zeb.exe, bin/dosbox gives bin/dosbox-zeb), and the first
    // -noconsole is removed, leaving a leading space. With ZEB=0, or with the key spelled DOSBox,
    // Cmd runs with Params untouched.
    SetHideWindowHook([&](const QString& title) {
        EXPECT_EQ(title, QStringLiteral("DOSBox Debugger"));
        ++searches;
        return THideWindowResult::Hidden;
    });
    struct TCase {
        const char* ComponentKey;
        const char* Exe;
        bool Zeb;
        const char* ExpectedExe;
        const char* ExpectedParams;
    } cases[] = {
        {"dosbox", "DOSBox.EXE", true, "dosbox-zeb.exe", " -conf x -noconsole"},
        {"dosbox", "bin/dosbox", true, "bin/dosbox-zeb", " -conf x -noconsole"},
        {"dosbox", "DOSBox.EXE", false, "DOSBox.EXE", "-noconsole -conf x -noconsole"},
        {"DOSBox", "DOSBox.EXE", true, "DOSBox.EXE", "-noconsole -conf x -noconsole"},
    };
    int expectedSearches = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ExpectedExe);
        const QString key = QString::fromUtf8(c.ComponentKey);
        TComponentLibraryItem* component =
            Component(key, QByteArray("[Launcher]\nCmd=") + c.Exe + "\nParams=-noconsole -conf x -noconsole\n");
        // Linux builds under their Windows names, so that Wine plays no part.
        for (const char* exe : {"DOSBox.EXE", "dosbox-zeb.exe", "bin/dosbox", "bin/dosbox-zeb"})
            WriteExecutable(component->Path + QString::fromUtf8(exe));
        TAppLibraryItem* game = Game(QStringLiteral("zeb-") + key + (c.Zeb ? "1" : "0"),
                                     QByteArray("[Launcher]\nKey=") + c.ComponentKey + "\nZEB=" + (c.Zeb ? "1" : "0") + "\n");
        const size_t before = Calls().size();
        LaunchApp(game);
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().File, component->Path + QString::fromUtf8(c.ExpectedExe));
        EXPECT_EQ(calls.back().Parameters, QString::fromUtf8(c.ExpectedParams));
        // Only a -zeb start hides the debugger window, so only those rows add a search to wait
        // for.
        if (QString::fromUtf8(c.ExpectedExe).contains(QStringLiteral("zeb")))
            ++expectedSearches;
        // Waits until the expected searches have happened and no hide task remains, so that
        // TearDown frees nothing a task still uses; TearDown and SetUp then give the next row
        // fresh libraries.
        ASSERT_TRUE(WaitFor([&] { return searches == expectedSearches && RunningHideWndTasks() == 0; }));
        TearDown();
        SetUp();
    }
    SetHideWindowHook(nullptr);
}

TEST_F(AppLauncherTest, DosboxComesFromAnAbsoluteCmdOrFromTheSettings) {
    // Restores PATH and clears the chosen DOSBox on the way out, even when an assertion ends the
    // test early.
    struct TPathGuard {
        QByteArray Saved = qgetenv("PATH");
        ~TPathGuard() {
            qputenv("PATH", Saved);
            Runners::DosBox.clear();
        }
    } guard;
    const QString bin = MakeTempDir(QStringLiteral("dosbox bin"));
    WriteExecutable(bin + QStringLiteral("dosbox-x"));
    WriteExecutable(bin + QStringLiteral("dosbox"));
    // Only the temporary folder is on PATH, so a bare program name can only be found there.
    qputenv("PATH", bin.toUtf8());
    // An absolute Cmd stands as it is; a log-based game without a debugger build beside it runs the
    // plain program with its parameters untouched.
    Component(QStringLiteral("dosbox"), "[Launcher]\nCmd=" + (bin + QStringLiteral("dosbox")).toUtf8() + "\nParams=-noconsole {App.Exe}\n");
    TAppLibraryItem* game = Game(QStringLiteral("dosgame"), "[Launcher]\nKey=dosbox\nCmd=GAME.EXE\nZEB=1\n");
    LaunchApp(game);
    // The settings' choice wins over the component's program, whatever it names.
    Runners::DosBox = QStringLiteral("dosbox-x");
    LaunchApp(game);
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].File, bin + QStringLiteral("dosbox"));
    EXPECT_EQ(calls[0].Parameters, QStringLiteral("-noconsole GAME.EXE"));
    EXPECT_EQ(calls[1].File, bin + QStringLiteral("dosbox-x"));
    // Neither start ran a debugger build, so no hide task was begun.
    EXPECT_EQ(RunningHideWndTasks(), 0);
    // Every game finds its ".meta" folder.
    EXPECT_TRUE(QFileInfo(game->Path + QStringLiteral(".meta")).isDir());

    // A chosen DOSBox that has gone: the user learns which.
    Runners::DosBox = QStringLiteral("dosbox-staging");
    // dosbox-staging is in no folder on PATH, and the EOSError names that choice.
    try {
        LaunchApp(game);
        ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("выбран DOSBox «dosbox-staging»"))) << e.Message().toStdString();
    }
}

// A Key naming no installed component throws before anything is recorded: no start, the first run
// untouched, no watcher and the launcher left pending.
TEST_F(AppLauncherTest, MissingComponentStopsBeforeAnything) {
    TAppLibraryItem* game = Game(QStringLiteral("orphan"), "[Launcher]\nKey=gone\nCmd=x\n");
    try {
        LaunchApp(game);
        FAIL() << "no error";
    } catch (const ENoComponentFoundException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Component \"gone\" is not available"));
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(game->AppConfig()->isFirstRun());
    EXPECT_EQ(Watchers().FindByKey(QStringLiteral("orphan")), nullptr);
    EXPECT_TRUE(IsPending(QStringLiteral("orphan")));
}

// OnRun is started first, hidden, without parameters, in the game folder; only then is the game's
// own Cmd started.
TEST_F(AppLauncherTest, ScriptRunsHiddenFirstAndFailuresStopTheLaunch) {
    TAppLibraryItem* game = Game(QStringLiteral("scripted-game"), "[Launcher]\nCmd=play.sh\nOnRun=prepare.sh\n");
    LaunchApp(game);
    auto calls = Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].File, QStringLiteral("prepare.sh"));
    EXPECT_EQ(calls[0].Parameters, QString());
    EXPECT_EQ(calls[0].WorkingFolder, game->Path);
    EXPECT_EQ(calls[0].Show, TShowMode::Hidden);
    EXPECT_EQ(calls[1].File, QStringLiteral("play.sh"));

    // A script that cannot start: the game is not started and not watched.
    TAppLibraryItem* broken = Game(QStringLiteral("broken-script"), "[Launcher]\nCmd=game.sh\nOnRun=missing.sh\n");
    Refuse = QStringList{QStringLiteral("missing.sh")};
    // The refused script is still recorded as a call, and its failure throws EOSError before any
    // watcher for that game is made.
    EXPECT_THROW(LaunchApp(broken), EOSError);
    calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].File, QStringLiteral("missing.sh"));
    EXPECT_EQ(Watchers().FindByKey(QStringLiteral("broken-script")), nullptr);

    // A game that cannot start: its watcher stays, its launcher stays pending.
    TAppLibraryItem* refused = Game(QStringLiteral("refused"), "[Launcher]\nCmd=refused.sh\n");
    Refuse = QStringList{QStringLiteral("refused.sh")};
    EXPECT_THROW(LaunchApp(refused), EOSError);
    EXPECT_NE(Watchers().FindByKey(QStringLiteral("refused")), nullptr);
    EXPECT_TRUE(IsPending(QStringLiteral("refused")));
    EXPECT_FALSE(IsStarted(QStringLiteral("refused")));
}

TEST_F(AppLauncherTest, WindowsProgramsRunThroughWineOrSayWhatIsMissing) {
    struct TPathGuard {
        QByteArray Saved = qgetenv("PATH");
        ~TPathGuard() { qputenv("PATH", Saved); }
    } guard;
    const QString bin = MakeTempDir(QStringLiteral("bin"));
    WriteExecutable(bin + QStringLiteral("wine"));
    qputenv("PATH", bin.toUtf8());
    TAppLibraryItem* exe = Game(QStringLiteral("win-exe"), "[Launcher]\nCmd=Game.EXE\nParams=-x \"y z\"\n");
    TAppLibraryItem* bat = Game(QStringLiteral("win-bat"), "[Launcher]\nCmd=start.bat\n");
    TAppLibraryItem* gone = Game(QStringLiteral("win-gone"), "[Launcher]\nCmd=Missing.exe\n");
    WriteFile(exe->Path + QStringLiteral("Game.EXE"), "MZ");
    WriteFile(bat->Path + QStringLiteral("start.bat"), "@echo off\r\n");
    // A missing program is told before any prefix is prepared.
    try {
        LaunchApp(gone);
        ADD_FAILURE() << "no error";
    } catch (const EGameStartError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("«Missing.exe»: файл не найден"))) << e.Message().toStdString();
    }
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(QFileInfo::exists(LocalUserDataPath() + QStringLiteral("Wine/win-gone")));
    LaunchApp(exe);
    // A prefix that Wine has prepared is used as it is; the shared one serves every game.
    WriteFile(LocalUserDataPath() + QStringLiteral("WineShared/.update-timestamp"), "");
    Runners::SharedWinePrefix = true;
    LaunchApp(bat);
    Runners::SharedWinePrefix = false;
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    // First Wine prepares the game's own prefix, then the game runs in it.
    const QStringList ownPrefix{QStringLiteral("WINEPREFIX=") + LocalUserDataPath() + QStringLiteral("Wine/win-exe/"),
                                QStringLiteral("WINEDEBUG=-all")};
    EXPECT_EQ(calls[0].File, bin + QStringLiteral("wine"));
    EXPECT_EQ(calls[0].Parameters, QStringLiteral("wineboot --init"));
    // Only the wineboot call carries WINEDLLOVERRIDES; the game's own call has just the prefix and
    // WINEDEBUG.
    EXPECT_EQ(calls[0].Environment, ownPrefix + QStringList{QStringLiteral("WINEDLLOVERRIDES=mscoree,mshtml=")});
    EXPECT_EQ(calls[1].File, bin + QStringLiteral("wine"));
    // Parameters are split as a shell would split them, so the quoted y z stays one argument after
    // Game.EXE.
    EXPECT_EQ(SplitParameters(calls[1].Parameters), (QStringList{"Game.EXE", "-x", "y z"}));
    EXPECT_EQ(calls[1].WorkingFolder, exe->Path);
    EXPECT_EQ(calls[1].Environment, ownPrefix);
    EXPECT_EQ(SplitParameters(calls[2].Parameters), (QStringList{"cmd", "/c", "start.bat"}));
    EXPECT_EQ(calls[2].Environment.first(), QStringLiteral("WINEPREFIX=") + LocalUserDataPath() + QStringLiteral("WineShared/"));

    // Without Wine the user learns what is missing; nothing is started.
    qputenv("PATH", MakeTempDir(QStringLiteral("empty bin")).toUtf8());
    TAppLibraryItem* nowine = Game(QStringLiteral("no-wine"), "[Launcher]\nCmd=setup.cmd\n");
    try {
        LaunchApp(nowine);
        ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("«setup.cmd»"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Wine не установлен"))) << e.Message().toStdString();
    }
    EXPECT_EQ(Calls().size(), 3u);
    EXPECT_TRUE(IsPending(QStringLiteral("no-wine")));
}

TEST_F(AppLauncherTest, WindowHidingStopsWhenItsLauncherEnds) {
    std::atomic<int> searches{0};
    std::atomic<bool> found{false};
    // The hook stands in for the window search: NotFound keeps the task searching and Hidden ends
    // it. In the block the launcher is destroyed while its task is still searching, and the task
    // count must then reach zero within the shorter limit given to WaitFor.
    SetHideWindowHook([&](const QString&) {
        ++searches;
        return found ? THideWindowResult::Hidden : THideWindowResult::NotFound;
    });
    TAppLibraryItem* game = Game(QStringLiteral("hiding"), "[Launcher]\n");
    {
        TAppLauncher launcher(game);
        launcher.HideWnd(QStringLiteral("DOSBox Debugger"));
        ASSERT_TRUE(WaitFor([&] { return searches >= 1; }));
        EXPECT_EQ(RunningHideWndTasks(), 1);
    }
    // The task sleeps between searches; the launcher's end wakes it.
    ASSERT_TRUE(WaitFor([] { return RunningHideWndTasks() == 0; }, 500));

    // Found: the task ends by itself.
    searches = 0;
    found = true;
    TAppLauncher launcher(game);
    launcher.HideWnd(QStringLiteral("DOSBox Debugger"));
    ASSERT_TRUE(WaitFor([] { return RunningHideWndTasks() == 0; }));
    // One search found the window, and the task stopped without its launcher ending.
    EXPECT_EQ(searches, 1);
    SetHideWindowHook(nullptr);
}

TEST_F(AppLauncherTest, RealStartRunsInAProcessGroupOfItsOwnInTheGameFolderWithShellSplitParameters) {
    // A shell hook holding nullptr lets this start run for real. The script compares field five of
    // its /proc stat, the process group id, with its own pid and prints leader when they match;
    // the output splits into six lines because the final newline leaves an empty one.
    TScopedShellHook system(nullptr);
    TAppLibraryItem* game = Game(QStringLiteral("real"), "[Launcher]\nCmd=report.sh\nParams=one \"two words\"  three\n");
    // Writes its folder, whether it leads a process group of its own, and its arguments; the rename makes
    // the file appear whole.
    WriteExecutable(game->Path + QStringLiteral("report.sh"),
                    "#!/bin/sh\n{ pwd; [ \"$(cut -d' ' -f5 /proc/$$/stat)\" = \"$$\" ] && echo leader; "
                    "for a in \"$@\"; do echo \"$a\"; done; } > out.tmp\nmv out.tmp out\n");
    LaunchApp(game);
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(game->Path + QStringLiteral("out")); }));
    const QStringList lines = QString::fromUtf8(ReadFile(game->Path + QStringLiteral("out"))).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QFileInfo(game->Path).canonicalFilePath());
    EXPECT_EQ(lines[1], QStringLiteral("leader"));
    // The double space in Params produces no empty argument.
    EXPECT_EQ(lines.mid(2, 3), (QStringList{"one", "two words", "three"}));
    EXPECT_TRUE(IsStarted(QStringLiteral("real")));
}
