#include "Service/AppLauncher.h"

#include "Base/Cancellation.h"
#include "Base/Exceptions.h"
#include "Service/Net/HttpExceptions.h"
#include "Service/Errors.h"
#include "App/Paths.h"
#include "App/RunnerSettings.h"
#include "Platform/FileAttributes.h"
#include "Platform/ProcessTree.h"
#include "Platform/SystemError.h"
#include "Platform/Wine.h"
#include "Platform/X11Window.h"
#include "Base/Guard.h"
#include "Service/AppLauncher/LaunchOptionsPrompt.h"
#include "Service/AppLauncher/Sessions.h"
#include "Service/AppLauncher/StringExpander.h"
#include "Service/AppsLibrary.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "Service/AppsLibrary/ComponentConfig.h"
#include "Service/DirWatcher.h"
#include "Service/EventReporter.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace {

const QString UnitName = QStringLiteral("Service\\Service.AppLauncher");
const QString DosboxKey = QStringLiteral("dosbox");
const QString DebuggerCaption = QStringLiteral("DOSBox Debugger");
const QString WineServerName = QStringLiteral("wineserver");
constexpr int HideWndPollMs = 1000;

std::atomic<bool> GTerminating{false};

// Running window-hiding tasks, so that shut-down can wait for them.
std::mutex GHideLock;
std::condition_variable GHideDone;
int GHideRunning = 0;

// One argument for SplitParameters, whatever it contains.
QString QuoteArgument(QString Text) {
    Text.replace(QLatin1Char('"'), QStringLiteral("\"\"\""));
    return QLatin1Char('"') + Text + QLatin1Char('"');
}

QString JoinParams(const QString& First, const QString& Rest) {
    if (First.isEmpty())
        return Rest;
    return Rest.isEmpty() ? First : First + QLatin1Char(' ') + Rest;
}

// A run option of a game may carry its own arguments ("game -w"). When no file has the whole text as its
// name, the first word is the program and the other words go before the configured parameters.
void SplitRunCommand(QString& File, QString& Params, const QString& Dir) {
    if (!File.contains(QLatin1Char(' ')) || QFileInfo::exists(QDir(Dir).filePath(File)))
        return;
    QStringList words = SplitParameters(File);
    if (words.isEmpty())
        return;
    File = words.takeFirst();
    QStringList quoted;
    for (const QString& word : words)
        quoted.append(word.contains(QLatin1Char(' ')) || word.contains(QLatin1Char('"')) || word.isEmpty()
                          ? QuoteArgument(word)
                          : word);
    Params = JoinParams(quoted.join(QLatin1Char(' ')), Params);
}

// The debugger build of DOSBox lies beside the normal one: "dosbox.exe" or, for a Linux build, "dosbox".
QString ZebProgram(QString File) {
    const qsizetype exe = File.indexOf(QStringLiteral("dosbox.exe"), 0, Qt::CaseInsensitive);
    if (exe >= 0)
        return File.replace(exe, 10, QStringLiteral("dosbox-zeb.exe"));
    const qsizetype name = File.lastIndexOf(QLatin1Char('/')) + 1;
    if (File.mid(name).compare(DosboxKey, Qt::CaseInsensitive) == 0)
        File = File.left(name) + QStringLiteral("dosbox-zeb");
    return File;
}

// The debugger build needs its console; only the first "-noconsole " goes.
QString ZebParams(QString Params) {
    const QString option = QStringLiteral("-noconsole ");
    const qsizetype at = Params.indexOf(option, 0, Qt::CaseInsensitive);
    if (at >= 0)
        Params.replace(at, option.size(), QStringLiteral(" "));
    return Params;
}

// The game's name in messages: its title, or its key before the metadata came.
QString GameTitle(const TAppLibraryItem* App) {
    return App->Name.isEmpty() ? App->PublicKey : App->Name;
}

// Why a program could not be started, in the user's words.
QString StartFailureReason(int Code) {
    switch (SystemErrorKind(Code)) {
    case TSystemError::NotFound:
        return QStringLiteral("файл не найден");
    case TSystemError::AccessDenied:
        return QStringLiteral("нет права на запуск этого файла");
    case TSystemError::NotAProgram:
        return QStringLiteral("файл не является программой для этой системы");
    default:
        return SystemErrorText(Code);
    }
}

EGameStartError StartError(const TAppLibraryItem* App, const QString& Program, int Code) {
    return EGameStartError(QStringLiteral("Не удалось запустить игру «%1».\r\rПрограмма «%2»: %3.")
                        .arg(GameTitle(App), Program, StartFailureReason(Code)),
                    Code);
}

// The file the game's error output goes to: its last lines explain a start that failed.
QString ErrorLogFile(const QString& Key) {
    const QString folder = LocalUserDataPath() + QStringLiteral("Logs/");
    QDir().mkpath(folder);
    return folder + Key + QStringLiteral(".log");
}

// Wine's own mark of a prefix it has finished preparing (its registry may still be unwritten then).
bool WinePrefixReady(const QString& Prefix) {
    return QFileInfo::exists(Prefix + QStringLiteral(".update-timestamp"));
}

} // namespace

void OpenWithShell(const QString& Target) {
    PlatformShellOpen(Target);
}

TProgramCall ResolveProgramCall(const QString& FileName, const QString& Params, const QString& Dir) {
    const bool exe = FileName.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive);
    const bool script = FileName.endsWith(QStringLiteral(".cmd"), Qt::CaseInsensitive) ||
                        FileName.endsWith(QStringLiteral(".bat"), Qt::CaseInsensitive);
    if (!exe && !script)
        return {FileName, Params};
    // A Linux build may keep its Windows name (a component's "dosbox.exe", a game's "run.cmd").
    const TExecutableKind kind = ReadExecutableKind(QDir(Dir).filePath(FileName));
    if (kind == TExecutableKind::Native)
        return {FileName, Params};
    const TWineInfo wine = FindWine();
    if (wine.Program.isEmpty())
        throw EGameStartError(QStringLiteral("Не удалось запустить «%1»: это программа для Windows, а Wine не установлен.\r\r"
                                      "Установите Wine (в Debian и Ubuntu: sudo apt install wine) и запустите игру снова.")
                           .arg(FileName),
                       SystemErrorCode(TSystemError::NotFound));
    if (exe && kind == TExecutableKind::Windows32 && !wine.Runs32Bit)
        throw EGameStartError(QStringLiteral("Не удалось запустить «%1»: это 32-битная программа для Windows, а установленный "
                                      "Wine запускает только 64-битные.\r\rУстановите 32-битный Wine. В Debian:\r"
                                      "sudo dpkg --add-architecture i386\rsudo apt update\rsudo apt install wine32")
                           .arg(FileName),
                       SystemErrorCode(TSystemError::NotAProgram));
    const QString program = QuoteArgument(FileName);
    return {wine.Program, JoinParams(script ? QStringLiteral("cmd /c ") + program : program, Params), true};
}

QString OwnWinePrefix(const QString& AppKey) {
    // A key is a file name: one that would name another folder has no prefix of its own.
    if (AppKey.isEmpty() || AppKey.contains(QLatin1Char('/')) || AppKey == QStringLiteral(".") || AppKey == QStringLiteral(".."))
        return {};
    const QString prefix = LocalUserDataPath() + QStringLiteral("Wine/") + AppKey + QLatin1Char('/');
    const QFileInfo info(prefix);
    return info.isDir() && !info.isSymLink() ? prefix : QString();
}

void RemoveOwnWinePrefix(const QString& AppKey) {
    const QString prefix = OwnWinePrefix(AppKey);
    // QDir removes a link itself, not what it points at: dosdevices/z: leads to the system's root.
    if (!prefix.isEmpty() && !QDir(prefix).removeRecursively())
        throw EInOutError(QStringLiteral("Can't delete the folder \"%1\"").arg(prefix));
}

// ---- TAppLauncher -------------------------------------------------------------------------------------

TAppLauncher::TAppLauncher(TAppLibraryItem* App) : PublicKey(App ? App->PublicKey : QString()), FApp(App) {
    Assert(FApp != nullptr, QStringLiteral("Launcher without game"), UnitName);
}

TAppLauncher::~TAppLauncher() {
    for (std::stop_source& task : FHideTasks)
        task.request_stop();
}

void TAppLauncher::Launch() {
    TAppConfig* config = FApp->AppConfig();
    Assert(config != nullptr, QStringLiteral("Game \"%1\" has no configuration").arg(PublicKey), UnitName);
    // A game runs once: a second launch (a click, a web link) brings nothing up twice.
    if (RunningGameSessions().IsRunning(PublicKey) || FollowIfRunning())
        return;

    TComponentLibraryItem* component = nullptr;
    if (!config->ComponentKey.isEmpty()) {
        component = ComponentsLibrary().FindItemByKey(config->ComponentKey);
        if (!component)
            throw ENoComponentFoundException(config->ComponentKey);
    }
    const QString dir = FApp->Path;
    TShowMode show = TShowMode::Normal;

    QString file;
    QString params;
    if (component) {
        TComponentConfig& componentConfig = component->ComponentConfig();
        // {App.Exe} stands for the chosen command only while the template is expanded.
        const QString runCmd = config->RunCmd;
        try {
            config->RunCmd = SelectRunCommand();
            params = ExpandCommandTemplate(componentConfig.Params, FApp->Path, config, &componentConfig);
            config->PreLaunchComponent(Runners::DosBox.isEmpty());
        } catch (...) {
            config->RunCmd = runCmd;
            throw;
        }
        config->RunCmd = runCmd;

        file = ComponentProgram(*component);
        if (componentConfig.RunHidden)
            show = TShowMode::Hidden;
        if (config->LogBasedAchievements && component->PublicKey == DosboxKey) {
            // Only the debugger build writes the log of opened files; with any other DOSBox the
            // launcher notices the opens itself.
            const QString zeb = ZebProgram(file);
            if (zeb != file && QFileInfo::exists(zeb)) {
                file = zeb;
                params = ZebParams(params);
                HideWnd(DebuggerCaption);
            } else {
                FWatchOpens = true;
            }
        }
    } else {
        params = config->RunParams;
        file = SelectRunCommand();
        SplitRunCommand(file, params, dir);
        if (config->RunHidden)
            show = TShowMode::Hidden;
    }

    // Every game finds its ".meta" folder: a DOS program reaches it as META~1, a Windows one in any case.
    QDir().mkpath(dir + QStringLiteral(".meta"));

    if (!config->OnRunScript.isEmpty())
        RunScript(config->OnRunScript);
    WatchApp(FApp);
    RunProcess(file, params, show, dir);
}

QString TAppLauncher::ComponentProgram(TComponentLibraryItem& Component) const {
    if (Component.PublicKey == DosboxKey && !Runners::DosBox.isEmpty()) {
        const QString system = QStandardPaths::findExecutable(Runners::DosBox);
        if (system.isEmpty())
            throw EGameStartError(QStringLiteral("Не удалось запустить игру «%1»: в настройках выбран DOSBox «%2», но такой "
                                          "программы в системе нет.\r\rУстановите её или выберите в настройках "
                                          "сборку DOSBox из каталога.")
                               .arg(GameTitle(FApp), Runners::DosBox),
                           SystemErrorCode(TSystemError::NotFound));
        return system;
    }
    // An absolute Cmd (the system's DOSBox) is used as it stands.
    const QString exe = Component.ComponentConfig().Exe;
    return QDir::isAbsolutePath(exe) ? exe : Component.Path + exe;
}

QString TAppLauncher::SelectRunCommand() {
    TAppConfig* config = FApp->AppConfig();
    QStringList options;
    for (const QString& line : config->LauncherIniSection()) {
        const QStringList pieces = line.split(QLatin1Char('='));
        if (pieces.size() < 2 || !pieces.first().trimmed().contains(QStringLiteral("RunOption")))
            continue;
        options.append(pieces.mid(1).join(QLatin1Char('=')));
    }
    if (options.isEmpty())
        return config->RunCmd;
    if (options.size() == 1) {
        // A single option is a plain command: it starts visible (the file keeps its setting).
        config->RunHidden = false;
        return SplitLaunchOption(options.first()).Command;
    }
    ILaunchOptionsPrompt* prompt = LaunchOptionsPrompt();
    if (!prompt)
        return SplitLaunchOption(options.first()).Command;
    QString command;
    if (!prompt->SelectCommand(options, command))
        throw EAbort(QStringLiteral("Launch cancelled"));
    return command;
}

QStringList TAppLauncher::WineEnvironment() const {
    QStringList env{QStringLiteral("WINEPREFIX=") + Runners::WinePrefix(PublicKey)};
    if (qEnvironmentVariableIsEmpty("WINEDEBUG"))
        env.append(QStringLiteral("WINEDEBUG=-all"));
    return env;
}

void TAppLauncher::RunScript(const QString& FileName) {
    const TProgramCall call = ResolveProgramCall(FileName, QString(), FApp->Path);
    TShellCall start{TShellCall::TKind::Start, call.File, call.Params, FApp->Path, TShowMode::Hidden};
    if (call.Wine)
        start.Environment = WineEnvironment();
    try {
        PlatformShellStart(start);
    } catch (const EOSError& e) {
        throw StartError(FApp, FileName, e.ErrorCode());
    }
}

void TAppLauncher::RunProcess(const QString& FileName, const QString& Params, TShowMode Show, const QString& Dir) {
    const TProgramCall call = ResolveProgramCall(FileName, Params, Dir);
    TShellCall start{TShellCall::TKind::Start, call.File, call.Params, Dir, Show};
    if (call.Wine) {
        // Wine would spend seconds preparing a prefix only to say "File not found" in English.
        if (!QFileInfo::exists(QDir(Dir).filePath(FileName)))
            throw StartError(FApp, FileName, SystemErrorCode(TSystemError::NotFound));
        start.Environment = WineEnvironment();
        const QString prefix = Runners::WinePrefix(PublicKey);
        if (!WinePrefixReady(prefix))
            return PrepareWinePrefix(prefix, start, FileName);
    }
    StartGame(start, FileName);
}

void TAppLauncher::StartGame(const TShellCall& Start, const QString& Program) {
    std::unique_ptr<TProcessTree> tree;
    // Play time counts from the start itself, not from the bookkeeping after it.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    try {
        // Wine's server belongs to the prefix, which other games may share: it ends on its own.
        tree = PlatformStartFollowed(Start, ErrorLogFile(PublicKey), GameMark(FApp->Path), {WineServerName});
    } catch (const EOSError& e) {
        throw StartError(FApp, Program, e.ErrorCode());
    }
    MarkLaunched();
    // Only a start that happened counts as played and as a launch.
    if (TAppConfig* config = FApp->AppConfig())
        config->SaveLastPlayedTime();
    ReportLaunch(PublicKey);
    if (!tree)
        return;
    TRunningGames::TGame game;
    game.Title = GameTitle(FApp);
    game.Program = Program;
    game.UserPath = FApp->AppConfig() ? FApp->AppConfig()->GetUserPath() : QString();
    game.ErrorLog = ErrorLogFile(PublicKey);
    game.Tree = std::move(tree);
    game.Started = started;
    if (FWatchOpens) {
        // The opens count while this session runs; the watcher lives on for the next one.
        const QString key = PublicKey;
        try {
            if (TDirWatcher* w = Watchers().FindByKey(key))
                w->StartOpenWatch();
        } catch (const Exception&) {
            // Out of inotify watches: the game runs, only its data-file events go unnoticed.
        }
        game.OnEnded = [key] {
            if (TDirWatcher* w = Watchers().FindByKey(key))
                w->StopOpenWatch();
        };
    }
    RunningGameSessions().Add(PublicKey, std::move(game));
}

namespace {

// A prefix Wine is preparing, and the games that wait for it: a second game of a shared prefix waits for
// the first one's preparation instead of starting in a half-made prefix.
struct TPrefixPreparation {
    std::unique_ptr<TProcessTree> Tree;
    std::map<QString, std::function<void(int Code)>> Waiting; // by game key; called once Wine is done
};

std::map<QString, TPrefixPreparation>& Preparations() {
    static std::map<QString, TPrefixPreparation> preparations;
    return preparations;
}

// The game no longer waits; its window goes. With nobody left waiting, Wine's preparation ends too (an
// unfinished prefix is prepared again at the next start).
void StopWaitingForPrefix(const QString& Prefix, const QString& Key) {
    RunningGameSessions().Unprepare(Key);
    if (IRunnerNotices* notices = RunnerNotices())
        notices->HidePreparing(Key);
    const auto it = Preparations().find(Prefix);
    if (it == Preparations().end())
        return;
    it->second.Waiting.erase(Key);
    if (!it->second.Waiting.empty() || !it->second.Tree)
        return;
    // The tree lives until Wine's last process of it has gone: its server may come up after the stop,
    // and it is ended with the rest once the grace time is over.
    TProcessTree* tree = it->second.Tree.release();
    Preparations().erase(it);
    tree->setParent(&RunningGameSessions()); // freed at the latest when the program ends
    tree->OnRootFinished = nullptr;
    tree->OnFinished = [tree] { tree->deleteLater(); };
    tree->Terminate();
}

} // namespace

void TAppLauncher::PrepareWinePrefix(const QString& Prefix, const TShellCall& Start, const QString& Program) {
    const QString title = GameTitle(FApp);
    const QString key = PublicKey;
    auto startWhenReady = [this, Prefix, Start, Program, title, key](int Code) {
        StopWaitingForPrefix(Prefix, key);
        try {
            if (!WinePrefixReady(Prefix))
                throw EGameStartError(QStringLiteral("Не удалось подготовить Wine для игры «%1» (код %2).").arg(title).arg(Code), Code);
            StartGame(Start, Program);
        } catch (const Exception& e) {
            TellStartFailure(e.Message(), LastLines(ErrorLogFile(key)));
        }
    };

    auto found = Preparations().find(Prefix);
    if (found == Preparations().end()) {
        QDir().mkpath(Prefix);
        TShellCall boot{TShellCall::TKind::Start, Start.File, QStringLiteral("wineboot --init"), Start.WorkingFolder,
                        TShowMode::Hidden};
        // Wine would otherwise offer to download Mono and Gecko, with dialogs of its own.
        boot.Environment = Start.Environment + QStringList{QStringLiteral("WINEDLLOVERRIDES=mscoree,mshtml=")};
        std::unique_ptr<TProcessTree> tree;
        try {
            // Marked, so that a stop also ends the server and helpers Wine leaves behind (a half-made
            // prefix's server would stay); one mark per preparation, so that a stopped one still ending
            // never takes a new one's processes.
            static int preparations = 0;
            tree = PlatformStartFollowed(boot, ErrorLogFile(PublicKey),
                                         QStringLiteral("TARVENOX_WINE_PREPARATION=%1#%2").arg(Prefix).arg(++preparations));
        } catch (const EOSError& e) {
            throw StartError(FApp, Program, e.ErrorCode());
        }
        if (!tree) {
            // The test hook answered for the system: nothing to wait for.
            return StartGame(Start, Program);
        }
        found = Preparations().emplace(Prefix, TPrefixPreparation{std::move(tree), {}}).first;
        // Only the wineboot run itself is waited for; Wine's helpers it leaves belong to the prefix.
        found->second.Tree->OnRootFinished = [Prefix] {
            const auto it = Preparations().find(Prefix);
            if (it == Preparations().end())
                return;
            TPrefixPreparation done = std::move(it->second);
            Preparations().erase(it);
            const int code = done.Tree->ExitCode();
            done.Tree.release()->deleteLater(); // it is in the middle of its own notification
            for (auto& [key, start] : done.Waiting)
                start(code);
        };
    }
    found->second.Waiting[key] = std::move(startWhenReady);
    RunningGameSessions().Prepare(key, title, [Prefix, key] { StopWaitingForPrefix(Prefix, key); });
    if (IRunnerNotices* notices = RunnerNotices())
        notices->ShowPreparing(key, QStringLiteral("Подготовка Wine для игры «%1»…\r\rПервый запуск Windows-игры "
                                                   "занимает до минуты: Wine создаёт для неё свою папку.")
                                        .arg(title));
}

void TAppLauncher::MarkLaunched() {
    TAppLaunchers& pending = PendingLaunchers();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->get() == this) {
            StartedLaunchers().push_back(std::move(*it));
            pending.erase(it);
            return;
        }
    }
}

void TAppLauncher::HideWnd(const QString& Caption) {
    const std::stop_token stop = FHideTasks.emplace_back().get_token();
    {
        std::lock_guard<std::mutex> lock(GHideLock);
        ++GHideRunning;
    }
    QThreadPool::globalInstance()->start(Guarded(nullptr, [stop, Caption] {
        // The task mostly sleeps; it must not keep one of the few shared workers from the reports.
        QThreadPool::globalInstance()->releaseThread();
        while (!GTerminating && !stop.stop_requested()) {
            if (PlatformHideWindowByTitle(Caption) != THideWindowResult::NotFound)
                break;
            if (SleepUnlessStopped(stop, std::chrono::milliseconds(HideWndPollMs)))
                break;
        }
        QThreadPool::globalInstance()->reserveThread();
        {
            std::lock_guard<std::mutex> lock(GHideLock);
            --GHideRunning;
        }
        GHideDone.notify_all();
    }));
}

// ---- lists --------------------------------------------------------------------------------------------

TAppLaunchers& PendingLaunchers() {
    static TAppLaunchers list;
    return list;
}

TAppLaunchers& StartedLaunchers() {
    static TAppLaunchers list;
    return list;
}

void LaunchApp(TAppLibraryItem* App) {
    auto launcher = std::make_unique<TAppLauncher>(App);
    TAppLauncher* started = launcher.get();
    PendingLaunchers().push_back(std::move(launcher));
    started->Launch();
}

int RunningHideWndTasks() {
    std::lock_guard<std::mutex> lock(GHideLock);
    return GHideRunning;
}

namespace {

// Follows a game a former run of the launcher started, as if it had just started it. False when nothing
// of it runs but Wine's server, which a shared prefix keeps for other games.
bool FollowRunningGame(TAppLibraryItem* Item, const QList<qint64>& Pids) {
    auto tree = std::make_unique<TProcessTree>(Pids, GameMark(Item->Path), QStringList{WineServerName});
    if (!tree->Running())
        return false;
    TAppConfig* config = Item->AppConfig();
    const QString userPath = config ? config->GetUserPath() : QString();
    TRunningGames::TGame game;
    game.Title = GameTitle(Item);
    game.Program = config ? config->RunCmd : QString();
    game.UserPath = userPath;
    game.ErrorLog = ErrorLogFile(Item->PublicKey);
    game.Tree = std::move(tree);
    game.Started = OpenPlaySessionStart(userPath);
    if (!game.Started.isValid())
        for (const qint64 pid : Pids) {
            const QDateTime started = ProcessStartTime(pid);
            if (started.isValid() && (!game.Started.isValid() || started < game.Started))
                game.Started = started;
        }
    try {
        // Its scores and events reach the service while it runs, as after a launch.
        WatchApp(Item);
    } catch (const Exception&) {
        // The folder cannot be watched now; the game is still shown and can be stopped.
    }
    RunningGameSessions().Add(Item->PublicKey, std::move(game));
    return true;
}

} // namespace

bool TAppLauncher::FollowIfRunning() {
    // A link may launch the game before the start-up's search has run.
    const QList<qint64> pids = FindMarkedProcesses(GameMarkName).value(FApp->Path);
    return !pids.isEmpty() && FollowRunningGame(FApp, pids);
}

void ResumeRunningGames() {
    const QHash<QString, QList<qint64>> found = FindMarkedProcesses(GameMarkName);
    for (TAppLibraryItem* item : AppsLibrary().FindItemsByState({lisInstalled})) {
        if (RunningGameSessions().IsRunning(item->PublicKey))
            continue;
        const QList<qint64> pids = found.value(item->Path);
        // One that ended while no launcher watched counts up to the time it was last seen.
        if (pids.isEmpty() || !FollowRunningGame(item, pids))
            SettlePlaySession(item->AppConfig() ? item->AppConfig()->GetUserPath() : QString());
    }
}

void InitLaunchers() {
    GTerminating = false;
    // Helpers a game daemonises come back to the launcher, so that they are followed and stopped with it.
    AdoptOrphanedDescendants();
    Runners::LoadSettings();
}

void DoneLaunchers() {
    GTerminating = true;
    // The games go on; the launcher only stops following them.
    RunningGameSessions().Clear();
    // Preparations call back into their launchers; Wine goes on preparing on its own.
    Preparations().clear();
    // Freeing a launcher stops its hiding tasks.
    PendingLaunchers().clear();
    StartedLaunchers().clear();
    std::unique_lock<std::mutex> lock(GHideLock);
    GHideDone.wait(lock, [] { return GHideRunning == 0; });
}
