// Games started for real with the runners a user has: the system's DOSBox and Wine, and plain programs
// that fail or run for a while. What the games write reaches a local stand-in service.
#include "Base/Exceptions.h"
#include "App/Paths.h"
#include "App/RunnerSettings.h"
#include "Platform/IniFile.h"
#include "Platform/ProcessTree.h"
#include "Platform/Wine.h"
#include "Service/AppLauncher.h"
#include "Service/AppLauncher/LaunchOptionsPrompt.h"
#include "Service/AppLauncher/Sessions.h"
#include "Service/AppsLibrary.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "Service/DirWatcher.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <mutex>

namespace {

const QString SampleDosGame = QStringLiteral(TARVENOX_FIXTURES_DIR "/../../server/sample/apps/demo-dos/files/");

// What the launcher would tell the user, recorded.
struct TRecordedNotices : IRunnerNotices {
    void ShowPreparing(const QString& Key, const QString& Text) override { Preparing.append(Key + QStringLiteral(": ") + Text); }
    void HidePreparing(const QString& Key) override { Hidden.append(Key); }
    void ShowStartFailure(const QString& Text, const QString& Details) override { Failures.append({Text, Details}); }
    QStringList Preparing;
    QStringList Hidden;
    QList<std::pair<QString, QString>> Failures;
};

// Always picks the first run option.
struct TFirstOption : ILaunchOptionsPrompt {
    bool SelectCommand(const QStringList& Options, QString& Command) override {
        Command = SplitLaunchOption(Options.first()).Command;
        return true;
    }
};

bool RunTool(const QString& Program, const QStringList& Arguments, QString* Output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(Program, Arguments);
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (Output)
        *Output = QString::fromUtf8(p.readAll());
    return ok;
}

// A process that has ended may stay a zombie until init reaps it.
bool Alive(pid_t Pid) {
    const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(Pid));
    return !stat.isEmpty() && !stat.mid(stat.lastIndexOf(')') + 2).startsWith('Z');
}

void WriteExecutable(const QString& Path, const QByteArray& Text) {
    WriteFile(Path, Text);
    QFile::setPermissions(Path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The headers of a Windows program for a machine (two bytes: "\x4c\x01" i386, "\x64\x86" x86-64), no code.
QByteArray PeHeaders(const char* Machine) {
    QByteArray image(0x100, '\0');
    image.replace(0, 2, "MZ");
    image[0x3c] = char(0x80);
    image.replace(0x80, 6, QByteArray("PE\0\0", 4) + QByteArray(Machine, 2));
    return image;
}

QString Md5Event(const QString& Name) {
    return QString::fromLatin1(QCryptographicHash::hash((Name + QStringLiteral("*QRN")).toUtf8(), QCryptographicHash::Md5).toHex());
}

class RunnersTest : public ::testing::Test {
protected:
    void SetUp() override {
        FService.Server().Post("/api/kiv/public/event/app", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(FLock);
            FReports << QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromStdString(req.body)));
            res.set_content("", "application/json");
        });
        FService.Start();
        qputenv("TARVENOX_SERVICE_URL", FService.Origin().toUtf8());
        InitPaths();
        InitLibraries();
        InitWatchers();
        InitLaunchers();
        Runners::DosBox.clear();
        Runners::SharedWinePrefix = false;
        auto notices = std::make_unique<TRecordedNotices>();
        Notices = notices.get();
        RegisterRunnerNotices(std::move(notices));
        RegisterLaunchOptionsPrompt(std::make_unique<TFirstOption>());
    }
    void TearDown() override {
        RegisterLaunchOptionsPrompt(nullptr);
        DoneLaunchers();
        DoneWatchers();
        DoneLibraries();
        RegisterRunnerNotices(nullptr);
        Runners::DosBox.clear();
        qputenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9");
        InitPaths();
    }

    TAppLibraryItem* Game(const QString& Key, const QString& Folder) {
        auto item = std::make_unique<TAppLibraryItem>();
        item->PublicKey = Key;
        item->Name = QStringLiteral("Игра ") + Key;
        item->Path = Folder;
        item->SetState(lisInstalled);
        TAppLibraryItem* result = item.get();
        AppsLibrary().Add(std::move(item));
        return result;
    }
    TAppLibraryItem* ScriptGame(const QString& Key, const QByteArray& Script) {
        const QString dir = MakeTempDir(Key);
        WriteFile(dir + Key + QStringLiteral(".ini"), "[Launcher]\nCmd=game.sh\n");
        WriteExecutable(dir + QStringLiteral("game.sh"), "#!/bin/sh\n" + Script);
        return Game(Key, dir);
    }
    QStringList Reports() {
        std::lock_guard l(FLock);
        QStringList copy = FReports;
        copy.sort();
        return copy;
    }
    bool WaitReports(const QStringList& Expected, int TimeoutMs) {
        QStringList sorted = Expected;
        sorted.sort();
        return WaitFor([&] { return Reports() == sorted; }, TimeoutMs);
    }

    TRecordedNotices* Notices = nullptr;

private:
    std::mutex FLock;
    QStringList FReports;
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FService;
};

} // namespace

TEST_F(RunnersTest, SystemDosBoxRunsTheSampleGameAndItsScoreAndOpenedFilesReachTheService) {
    if (QStandardPaths::findExecutable(QStringLiteral("dosbox")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("nasm")).isEmpty())
        GTEST_SKIP() << "needs dosbox and nasm (scripts/setup-deps installs them)";
    // SDL's own headless drivers: on this shared machine DOSBox's SDL 1.2 sometimes fails to open even a
    // private Xvfb display, and a test must not depend on that.
    const TScopedEnv video("SDL_VIDEODRIVER", "dummy");
    const TScopedEnv audio("SDL_AUDIODRIVER", "dummy");

    // The service's component names its own build; the settings choose the system's DOSBox instead.
    auto component = std::make_unique<TComponentLibraryItem>();
    component->SetKey(QStringLiteral("dosbox"));
    QDir().mkpath(component->Path);
    WriteFile(component->Path + QStringLiteral("meta.ini"),
              "[Launcher]\nCmd=dosbox.exe\nParams=\"{App.Dir}{App.Exe}\" -conf \"{App.ConfigFile}\" -noconsole -exit\n");
    component->SetState(lisInstalled);
    ComponentsLibrary().Add(std::move(component));
    Runners::DosBox = QStringLiteral("dosbox");

    // The sample game, made log-based, with a DOS program that opens a listed data file and writes its
    // score into the folder DOS knows as META~1. The stock DOSBox writes no log of the opens.
    const QString dir = MakeTempDir(QStringLiteral("demo dos"));
    for (QDirIterator it(SampleDosGame, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        const QString target = dir + QDir(SampleDosGame).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QFile::copy(file, target)) << target.toStdString();
    }
    TIniFile(dir + QStringLiteral("demo-dos.ini")).WriteString(QStringLiteral("Launcher"), QStringLiteral("ZEB"), QStringLiteral("1"));
    WriteFile(dir + QStringLiteral("data.zeb"), "level#1.dat\n");
    WriteFile(dir + QStringLiteral("DEMO.BAT"), "@echo off\r\nSCORE\r\n");
    {
        TIniFile conf(dir + QStringLiteral("dosbox.conf"));
        conf.SetNewSectionsBefore(QStringLiteral("autoexec"));
        conf.WriteString(QStringLiteral("mixer"), QStringLiteral("nosound"), QStringLiteral("true"));
    }
    WriteFile(dir + QStringLiteral("score.asm"),
              "org 100h\n"
              "        mov ax, 3D00h\n        mov dx, datafile\n        int 21h\n        jc .skip\n"
              "        mov bx, ax\n        mov ah, 3Eh\n        int 21h\n"
              ".skip:  mov ah, 3Ch\n        xor cx, cx\n        mov dx, scorefile\n        int 21h\n        jc .done\n"
              "        mov bx, ax\n        mov ah, 40h\n        mov cx, 4\n        mov dx, score\n        int 21h\n"
              "        mov ah, 3Eh\n        int 21h\n"
              ".done:  mov ax, 4C00h\n        int 21h\n"
              "datafile  db 'DATA\\MAPS\\LEVEL#1.DAT', 0\n"
              "scorefile db 'META~1\\SCORE.SE', 0\n"
              "score     dd 4200\n");
    ASSERT_TRUE(RunTool(QStringLiteral("nasm"), {"-f", "bin", "-o", dir + "SCORE.COM", dir + "score.asm"}));
    ASSERT_FALSE(QFileInfo::exists(dir + QStringLiteral(".meta")));
    TAppLibraryItem* game = Game(QStringLiteral("demo-dos"), dir);

    LaunchApp(game);
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("demo-dos")));
    EXPECT_TRUE(WaitReports({QStringLiteral("{\"a\":\"demo-dos\",\"e\":\"%1\"}").arg(Md5Event(QStringLiteral("LEVEL#1.DAT"))),
                             QStringLiteral("{\"a\":\"demo-dos\",\"e\":\"score\", \"p\":4200}")},
                            60000))
        << Reports().join(QLatin1Char('\n')).toStdString() << "\n" << LastLines(LocalUserDataPath() + "Logs/demo-dos.log").toStdString();
    // -exit: DOSBox ends with the program, and the launcher notices.
    EXPECT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("demo-dos")); }, 30000));
    EXPECT_TRUE(Notices->Failures.isEmpty());
    EXPECT_FALSE(game->AppConfig()->isFirstRun());
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral(".meta/SCORE.SE")));
    // The stock DOSBox has no log: no log keys, and [autoexec] stays the last section (DOSBox would run
    // any later line as a command).
    const QStringList sections = TIniFile(dir + QStringLiteral("dosbox.conf")).ReadSections();
    EXPECT_FALSE(sections.contains(QStringLiteral("log"), Qt::CaseInsensitive)) << sections.join(u',').toStdString();
    EXPECT_EQ(sections.value(sections.size() - 1).toLower(), QStringLiteral("autoexec"));
}

TEST_F(RunnersTest, WineRunsAWindowsProgramInTheLaunchersOwnPrefix) {
    const TWineInfo wine = FindWine();
    if (wine.Program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-gcc")).isEmpty())
        GTEST_SKIP() << "needs wine and mingw-w64 (scripts/setup-deps installs them)";
    const TestXServer xvfb;
    ASSERT_FALSE(xvfb.Display().isEmpty());
    const TScopedEnv display("DISPLAY", xvfb.Display().toUtf8());

    // Writes its score and an event the way a Windows game spells them.
    const QString dir = MakeTempDir(QStringLiteral("win game"));
    WriteFile(dir + QStringLiteral("hiscore.c"),
              "#include <windows.h>\n"
              "static void put(const char* name, const void* data, DWORD size) {\n"
              "    HANDLE h = CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);\n"
              "    DWORD written = 0;\n"
              "    if (h == INVALID_HANDLE_VALUE) ExitProcess(2);\n"
              "    if (size) WriteFile(h, data, size, &written, NULL);\n"
              "    CloseHandle(h);\n"
              "}\n"
              "int main(void) {\n"
              "    int score = 31337;\n"
              "    put(\".META\\\\HISCORE.SE\", &score, 4);\n"
              "    put(\".META\\\\Boss.ae\", NULL, 0);\n"
              "    return 0;\n"
              "}\n");
    QString output;
    ASSERT_TRUE(RunTool(QStringLiteral("x86_64-w64-mingw32-gcc"), {"-O1", "-s", "-o", dir + "HISCORE.EXE", dir + "hiscore.c"}, &output))
        << output.toStdString();
    WriteFile(dir + QStringLiteral("win-game.ini"), "[Launcher]\nCmd=HISCORE.EXE\n");
    TAppLibraryItem* game = Game(QStringLiteral("win-game"), dir);

    LaunchApp(game);
    // The first start of the prefix: the user sees it being prepared, and the game waits for it.
    ASSERT_EQ(Notices->Preparing.size(), 1);
    EXPECT_TRUE(Notices->Preparing.first().contains(QStringLiteral("Подготовка Wine")));
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("win-game")));
    EXPECT_TRUE(game->AppConfig()->isFirstRun());

    EXPECT_TRUE(WaitReports({QStringLiteral("{\"a\":\"win-game\",\"e\":\"boss\"}"),
                             QStringLiteral("{\"a\":\"win-game\",\"e\":\"hiscore\", \"p\":31337}")},
                            110000))
        << Reports().join(QLatin1Char('\n')).toStdString() << "\n" << LastLines(LocalUserDataPath() + "Logs/win-game.log").toStdString();
    EXPECT_EQ(Notices->Hidden, QStringList{QStringLiteral("win-game")});
    EXPECT_TRUE(Notices->Failures.isEmpty()) << Notices->Failures.value(0).first.toStdString();
    // The prefix is the launcher's, never the user's own.
    const QString prefix = LocalUserDataPath() + QStringLiteral("Wine/win-game/");
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral(".update-timestamp")));
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + QStringLiteral("/.wine")));
    EXPECT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("win-game")); }, 30000));
    EXPECT_FALSE(game->AppConfig()->isFirstRun());

    // In the prepared prefix: a program that leaves a detached child behind and ends. The child keeps the
    // game running, and a stop ends it with everything it started.
    WriteFile(dir + QStringLiteral("spawn.c"),
              "#include <windows.h>\n"
              "#include <string.h>\n"
              "static void touch(const char* name) {\n"
              "    CloseHandle(CreateFileA(name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));\n"
              "}\n"
              "int main(int argc, char** argv) {\n"
              "    if (argc > 1 && strcmp(argv[1], \"child\") == 0) {\n"
              "        touch(\"child.started\");\n"
              "        for (;;) Sleep(50);\n"
              "    }\n"
              "    STARTUPINFOA si = {sizeof si};\n"
              "    PROCESS_INFORMATION pi;\n"
              "    char line[] = \"SPAWN.EXE child\";\n"
              "    if (!CreateProcessA(NULL, line, NULL, NULL, FALSE, DETACHED_PROCESS, NULL, NULL, &si, &pi)) return 3;\n"
              "    return 0;\n"
              "}\n");
    ASSERT_TRUE(RunTool(QStringLiteral("x86_64-w64-mingw32-gcc"), {"-O1", "-s", "-o", dir + "SPAWN.EXE", dir + "spawn.c"}, &output))
        << output.toStdString();
    game->AppConfig()->RunCmd = QStringLiteral("SPAWN.EXE");
    LaunchApp(game);
    EXPECT_EQ(Notices->Preparing.size(), 1) << "the prefix is prepared once";
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(dir + QStringLiteral("child.started")); }, 60000))
        << LastLines(LocalUserDataPath() + "Logs/win-game.log").toStdString();
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("win-game")));
    RunningGameSessions().Stop(QStringLiteral("win-game"));
    EXPECT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("win-game")); }, 30000));
    // Nothing of the game is left; Wine's own server ends once its last program has gone.
    EXPECT_TRUE(WaitFor([&] { return FindMarkedProcesses(GameMarkName).value(dir).isEmpty(); }, 30000));
    EXPECT_TRUE(Notices->Failures.isEmpty()) << Notices->Failures.value(0).first.toStdString();

    // Wine's server for the prefix ends with it; nothing is left running.
    QProcess kill;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WINEPREFIX"), prefix);
    kill.setProcessEnvironment(env);
    kill.start(QStringLiteral("wineserver"), {QStringLiteral("-k")});
    kill.waitForFinished(30000);
}

// With the real Wine: a stop while it prepares the prefix ends wineboot and all Wine started for it, and
// the game never starts.
TEST_F(RunnersTest, WineStopDuringPreparationEndsWineboot) {
    if (FindWine().Program.isEmpty())
        GTEST_SKIP() << "needs wine (scripts/setup-deps installs it)";
    const QString dir = MakeTempDir(QStringLiteral("win stopped"));
    WriteFile(dir + QStringLiteral("GAME.EXE"), PeHeaders("\x64\x86"));
    WriteFile(dir + QStringLiteral("win-stop.ini"), "[Launcher]\nCmd=GAME.EXE\n");
    TAppLibraryItem* game = Game(QStringLiteral("win-stop"), dir);
    const QString prefix = Runners::WinePrefix(QStringLiteral("win-stop"));

    LaunchApp(game);
    ASSERT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("win-stop")));
    // Wine is at work once its server runs for the prefix: a server that would outlive the stop.
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const qint64 pid : FindMarkedProcesses(QStringLiteral("WINEPREFIX")).value(prefix))
                if (ReadFile(QStringLiteral("/proc/%1/comm").arg(pid)).startsWith("wineserver"))
                    return true;
            return false;
        },
        30000));
    RunningGameSessions().Stop(QStringLiteral("win-stop"));
    EXPECT_FALSE(RunningGameSessions().IsRunning(QStringLiteral("win-stop")));
    EXPECT_TRUE(WaitFor([&] { return FindMarkedProcesses(QStringLiteral("WINEPREFIX")).value(prefix).isEmpty(); }, 30000))
        << FindMarkedProcesses(QStringLiteral("WINEPREFIX")).value(prefix).size();
    EXPECT_TRUE(game->AppConfig()->isFirstRun()) << "nothing started";
    EXPECT_TRUE(Notices->Failures.isEmpty()) << Notices->Failures.value(0).first.toStdString();
}

TEST_F(RunnersTest, StartFailuresAreToldInRussianNamingTheProgram) {
    // Cannot be started at all: the error names the program and the reason; nothing counts as played.
    const QString missingDir = MakeTempDir(QStringLiteral("missing"));
    WriteFile(missingDir + QStringLiteral("missing.ini"), "[Launcher]\nCmd=no-such-game.sh\n");
    TAppLibraryItem* missing = Game(QStringLiteral("missing"), missingDir);
    try {
        LaunchApp(missing);
        ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("«no-such-game.sh»: файл не найден"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Игра missing"))) << e.Message().toStdString();
    }
    EXPECT_TRUE(missing->AppConfig()->isFirstRun());
    EXPECT_FALSE(RunningGameSessions().IsRunning(QStringLiteral("missing")));

    // Windows programs: without Wine, and a 32-bit program for a Wine that runs only 64-bit ones.
    const QString dir = MakeTempDir(QStringLiteral("win"));
    WriteFile(dir + QStringLiteral("GAME32.EXE"), PeHeaders("\x4c\x01"));
    WriteFile(dir + QStringLiteral("win.ini"), "[Launcher]\nCmd=GAME32.EXE\n");
    TAppLibraryItem* win = Game(QStringLiteral("win"), dir);
    const auto launchError = [&] {
        try {
            LaunchApp(win);
        } catch (const EOSError& e) {
            return e.Message();
        }
        return QString();
    };
    if (!FindWine().Program.isEmpty() && !FindWine().Runs32Bit) {
        const QString text = launchError();
        EXPECT_TRUE(text.contains(QStringLiteral("«GAME32.EXE»: это 32-битная программа"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("sudo dpkg --add-architecture i386"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("sudo apt install wine32"))) << text.toStdString();
    }
    {
        const TScopedEnv path("PATH", MakeTempDir(QStringLiteral("no wine")).toUtf8());
        const QString text = launchError();
        EXPECT_TRUE(text.contains(QStringLiteral("«GAME32.EXE»: это программа для Windows, а Wine не установлен")))
            << text.toStdString();
    }
    EXPECT_FALSE(RunningGameSessions().IsRunning(QStringLiteral("win")));

    // Starts, then ends at once with a failure: the user learns why from its error output.
    TAppLibraryItem* quick = ScriptGame(QStringLiteral("quick"), "echo 'quick: data file GAME.DAT is missing' >&2\nexit 1\n");
    LaunchApp(quick);
    ASSERT_TRUE(WaitFor([&] { return !Notices->Failures.isEmpty(); }));
    EXPECT_TRUE(Notices->Failures.first().first.contains(QStringLiteral("Не удалось запустить игру «Игра quick»")));
    EXPECT_TRUE(Notices->Failures.first().first.contains(QStringLiteral("«game.sh» завершилась сразу после запуска с кодом ошибки 1")))
        << Notices->Failures.first().first.toStdString();
    EXPECT_TRUE(Notices->Failures.first().second.contains(QStringLiteral("GAME.DAT is missing")));
    EXPECT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("quick")); }));

    // DOSBox says it failed only in its output.
    TAppLibraryItem* dosbox = ScriptGame(QStringLiteral("sdl"), "echo \"Exit to error: Can't init SDL\"\nexit 0\n");
    LaunchApp(dosbox);
    ASSERT_TRUE(WaitFor([&] { return Notices->Failures.size() == 2; }));
    EXPECT_TRUE(Notices->Failures.last().first.contains(QStringLiteral("«game.sh» сообщила об ошибке")));
    EXPECT_TRUE(Notices->Failures.last().second.contains(QStringLiteral("Can't init SDL"))) << Notices->Failures.last().second.toStdString();
    EXPECT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("sdl")); }));

    // A game that ends well says nothing.
    TAppLibraryItem* fine = ScriptGame(QStringLiteral("fine"), "exit 0\n");
    LaunchApp(fine);
    ASSERT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("fine")); }));
    EXPECT_EQ(Notices->Failures.size(), 2);
}

TEST_F(RunnersTest, RunningGameIsFollowedOnceAndItsPlayTimeAddsUp) {
    // Runs at least two seconds (the game's own pause), then until the test lets it end.
    TAppLibraryItem* game =
        ScriptGame(QStringLiteral("timed"), "echo start >> starts\nsleep 2\nwhile [ ! -e quit ]; do sleep 0.05; done\n");
    int changes = 0;
    QObject listener;
    QObject::connect(&RunningGameSessions(), &TRunningGames::Changed, &listener, [&] { ++changes; });

    LaunchApp(game);
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("timed")));
    EXPECT_EQ(RunningGameSessions().Keys(), QStringList{QStringLiteral("timed")});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(game->Path + QStringLiteral("starts")); }));
    // A second launch while it runs brings nothing up.
    LaunchApp(game);
    WriteFile(game->Path + QStringLiteral("quit"), "");
    ASSERT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("timed")); }));
    EXPECT_EQ(ReadFile(game->Path + QStringLiteral("starts")), QByteArray("start\n"));
    EXPECT_EQ(changes, 2);
    const TPlayTime first = ReadPlayTime(game->AppConfig()->GetUserPath());
    EXPECT_GE(first.TotalSeconds, 2);
    EXPECT_EQ(first.LastSeconds, first.TotalSeconds);

    LaunchApp(game);
    ASSERT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("timed")); }));
    const TPlayTime second = ReadPlayTime(game->AppConfig()->GetUserPath());
    EXPECT_GE(second.LastSeconds, 2);
    EXPECT_EQ(second.TotalSeconds, first.TotalSeconds + second.LastSeconds);
}

// A Wine of the test's own: "wineboot" prepares the prefix once the test allows it (a file "go" in the
// prefix) and counts itself; a program run records its name in the game's folder.
TEST_F(RunnersTest, WinePreparationIsWaitedForAndAStopCancelsTheStart) {
    const QString bin = MakeTempDir(QStringLiteral("fake wine"));
    WriteExecutable(bin + QStringLiteral("wine"),
                    "#!/bin/sh\n"
                    "if [ \"$1\" = wineboot ]; then\n"
                    "  echo boot >> \"$WINEPREFIX/boots\"\n"
                    "  while [ ! -e \"$WINEPREFIX/go\" ]; do sleep 0.02; done\n"
                    "  touch \"$WINEPREFIX/.update-timestamp\"\n"
                    "  exit 0\n"
                    "fi\n"
                    "echo \"$1\" >> runs\n");
    const TScopedEnv path("PATH", bin.toUtf8() + ':' + qgetenv("PATH"));
    const auto windowsGame = [&](const QString& Key) {
        const QString dir = MakeTempDir(Key);
        WriteFile(dir + Key + QStringLiteral(".ini"), "[Launcher]\nCmd=game.exe\n");
        WriteFile(dir + QStringLiteral("game.exe"), "MZ");
        return Game(Key, dir);
    };

    // A stop while Wine prepares: the game does not start, and Wine's preparation ends with it.
    TAppLibraryItem* stopped = windowsGame(QStringLiteral("stopped"));
    LaunchApp(stopped);
    ASSERT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("stopped")));
    const QString ownPrefix = Runners::WinePrefix(QStringLiteral("stopped"));
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(ownPrefix + QStringLiteral("boots")); }));
    RunningGameSessions().Stop(QStringLiteral("stopped"));
    EXPECT_FALSE(RunningGameSessions().IsRunning(QStringLiteral("stopped")));
    EXPECT_EQ(Notices->Hidden, QStringList{QStringLiteral("stopped")});
    WriteFile(ownPrefix + QStringLiteral("go"), ""); // a wineboot still there would finish now
    QEventLoop().processEvents(QEventLoop::AllEvents, 300);
    EXPECT_FALSE(QFileInfo::exists(ownPrefix + QStringLiteral(".update-timestamp")));
    EXPECT_FALSE(QFileInfo::exists(stopped->Path + QStringLiteral("runs")));
    EXPECT_FALSE(RunningGameSessions().IsRunning(QStringLiteral("stopped")));

    // Two games of the shared prefix: the second waits for the first one's preparation, Wine prepares once.
    Runners::SharedWinePrefix = true;
    const QString shared = Runners::WinePrefix(QStringLiteral("first"));
    QDir(shared).removeRecursively(); // other tests of this process may have made it
    TAppLibraryItem* first = windowsGame(QStringLiteral("first"));
    TAppLibraryItem* second = windowsGame(QStringLiteral("second"));
    LaunchApp(first);
    LaunchApp(second);
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("second")));
    EXPECT_FALSE(QFileInfo::exists(second->Path + QStringLiteral("runs")));
    WriteFile(shared + QStringLiteral("go"), "");
    EXPECT_TRUE(WaitFor([&] {
        return QFileInfo::exists(first->Path + QStringLiteral("runs")) && QFileInfo::exists(second->Path + QStringLiteral("runs"));
    }));
    EXPECT_EQ(ReadFile(shared + QStringLiteral("boots")), QByteArray("boot\n"));
    Runners::SharedWinePrefix = false;
    EXPECT_TRUE(Notices->Failures.isEmpty());
}

TEST_F(RunnersTest, StopEndsTheWholeProcessTree) {
    struct TCase {
        const char* Key;
        QByteArray Script;
    } cases[] = {
        // A child behind the game that would outlive it.
        {"tree", "sleep 300 &\necho $! > child\nwait\n"},
        // A helper that daemonises (a session of its own, its parent gone) while the game goes on.
        {"daemon", "( setsid sh -c 'echo $$ > child; exec sleep 300' & )\nsleep 300\n"},
    };
    for (const TCase& c : cases) {
        const QString key = QString::fromLatin1(c.Key);
        TAppLibraryItem* game = ScriptGame(key, c.Script);
        LaunchApp(game);
        ASSERT_TRUE(WaitFor([&] { return ReadFile(game->Path + QStringLiteral("child")).trimmed().toInt() > 0; })) << c.Key;
        const pid_t child = ReadFile(game->Path + QStringLiteral("child")).trimmed().toInt();
        ASSERT_TRUE(Alive(child)) << c.Key;

        RunningGameSessions().Stop(key);
        ASSERT_TRUE(WaitFor([&] { return !RunningGameSessions().IsRunning(key); })) << c.Key;
        EXPECT_TRUE(WaitFor([&] { return !Alive(child); })) << c.Key;
    }
    // Ended on request: no failure to tell.
    EXPECT_TRUE(Notices->Failures.isEmpty());
}

TEST_F(RunnersTest, TheSessionLastsUntilADaemonisedHelperEnds) {
    TAppLibraryItem* game = ScriptGame(
        QStringLiteral("helper"),
        "( setsid sh -c 'echo $$ > helper; while [ ! -e quit ]; do sleep 0.05; done' & )\necho $$ > game\n");
    LaunchApp(game);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(game->Path + QStringLiteral("game")).trimmed().toInt() > 0; }));
    const pid_t launched = ReadFile(game->Path + QStringLiteral("game")).trimmed().toInt();
    ASSERT_TRUE(WaitFor([&] { return !Alive(launched); }));
    // The game's own program has ended; its helper plays on.
    QEventLoop().processEvents(QEventLoop::AllEvents, 100);
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("helper")));
    WriteFile(game->Path + QStringLiteral("quit"), "");
    EXPECT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("helper")); }));
    EXPECT_TRUE(ReadPlayTime(game->AppConfig()->GetUserPath()).Recorded);
    EXPECT_TRUE(Notices->Failures.isEmpty());
}

// The launcher quits while games run and starts again: a game still running is found and shown running,
// cannot be started twice, is stopped by Stop and keeps the whole session's play time; a game that ended
// meanwhile counts up to the time it was last seen.
TEST_F(RunnersTest, AGameStillRunningAfterARestartIsFoundAgain) {
    TAppLibraryItem* game =
        ScriptGame(QStringLiteral("restart"), "echo start >> starts\nwhile [ ! -e quit ]; do sleep 0.05; done\n");
    TAppLibraryItem* ended = ScriptGame(QStringLiteral("ended"), "exit 0\n");
    const QString userPath = game->AppConfig()->GetUserPath();
    LaunchApp(game);
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(game->Path + QStringLiteral("starts")); }));

    DoneLaunchers();
    EXPECT_FALSE(RunningGameSessions().IsRunning(QStringLiteral("restart")));
    // The session began ten minutes ago, as the former run wrote it down.
    TIniFile(userPath + QStringLiteral("playtime"))
        .WriteString(QStringLiteral("Session"), QStringLiteral("Started"),
                     QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODate));
    // The other game's session was last seen five minutes after its start.
    const QString endedUser = ended->AppConfig()->GetUserPath();
    QDir().mkpath(endedUser);
    WriteFile(endedUser + QStringLiteral("playtime"), "[Play]\nTotal=100\nLast=100\n[Session]\n"
                                                      "Started=2026-01-01T10:00:00Z\nSeen=2026-01-01T10:05:00Z\n");

    InitLaunchers();
    // A link may launch the game before the start-up's search: it is found then, not started again.
    LaunchApp(game);
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("restart")));
    ResumeRunningGames();
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("restart")));
    EXPECT_FALSE(RunningGameSessions().IsRunning(QStringLiteral("ended")));
    const TPlayTime settled = ReadPlayTime(endedUser);
    EXPECT_EQ(settled.TotalSeconds, 400);
    EXPECT_EQ(settled.LastSeconds, 300);
    EXPECT_FALSE(TIniFile(endedUser + QStringLiteral("playtime")).SectionExists(QStringLiteral("Session")));
    LaunchApp(game);
    QEventLoop().processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(ReadFile(game->Path + QStringLiteral("starts")), QByteArray("start\n"));

    // Found by the start-up's search alike.
    DoneLaunchers();
    InitLaunchers();
    ResumeRunningGames();
    EXPECT_TRUE(RunningGameSessions().IsRunning(QStringLiteral("restart")));

    RunningGameSessions().Stop(QStringLiteral("restart"));
    ASSERT_TRUE(WaitFor([] { return !RunningGameSessions().IsRunning(QStringLiteral("restart")); }));
    EXPECT_GE(ReadPlayTime(userPath).LastSeconds, 600);
    EXPECT_FALSE(TIniFile(userPath + QStringLiteral("playtime")).SectionExists(QStringLiteral("Session")));
    EXPECT_TRUE(Notices->Failures.isEmpty());
}
