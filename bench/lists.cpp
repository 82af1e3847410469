// Start-up and the two tile lists with 10,000 games, as a user meets them. Generates a catalog of 10,000
// copies of the sample game (each with its own key and cover) for the stand-in service, and a library of
// 10,000 installed games, then runs the launcher under its own Xvfb display, opens each page, scrolls it
// with the wheel from top to bottom and back, and prints:
//   startup: N ms, rss: M MiB
//   catalog 10000: first tiles N ms, rss M MiB, wheel step p50 N ms p99 M ms
//   library 10000: first tiles N ms, rss M MiB, wheel step p50 N ms p99 M ms
// and for each list the time from a key typed into its search field to the window showing the result.
// The catalog's first tiles count from the arrival of its document (the click when it came earlier); the
// library's from the start of the process, since it is the page the window opens with.
// TARVENOX_BENCH_WRAP runs the launcher under a tool (heaptrack, valgrind).
// Usage: build/bench/lists [--display :55] [--port 8550] [--games 10000] [--steps N]
// --steps limits the wheel steps each way (for a quick look); by default the whole list is scrolled.
#include "App/Paths.h"
#include "App/Settings.h"
#include "App/User.h"
#include "Service/Account.h"
#include "Service/AppsLibrary.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <httplib.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QString gDisplay = QStringLiteral(":55");
int gPort = 8550;
int gGames = 10000;
int gSteps = -1;

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Programs the bench started, stopped again whatever happens.
QList<QProcess*> gStarted;

void StopAll() {
    while (!gStarted.isEmpty()) {
        QProcess* p = gStarted.takeLast();
        p->terminate();
        if (!p->waitForFinished(5000))
            p->kill();
        p->waitForFinished();
        delete p;
    }
}

[[noreturn]] void Fail(const QString& Message) {
    std::fprintf(stderr, "lists: %s\n", qPrintable(Message));
    StopAll();
    std::exit(1);
}

// A line of /proc/<pid>/status in MiB, VmRSS by default.
double RssMiB(qint64 Pid, const QByteArray& Field = "VmRSS:") {
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(Field))
            return line.mid(Field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

// Names in both alphabets, so the search has something to find.
const char* const Titles[] = {"Звёздный рейд", "Lunar Drift", "Тёмный лес", "Pixel Quest", "Ёжик в тумане",
                              "Rocket Garden", "Подземелье", "Ice Breaker"};
constexpr int TitleCount = 8;

QString GameName(int I) { return QStringLiteral("%1 %2").arg(QString::fromUtf8(Titles[I % TitleCount])).arg(I); }

// One cover per title, 600 x 800, which the games of that title share as copies of their own.
void MakeCovers(const QString& Dir) {
    for (int t = 0; t < TitleCount; ++t) {
        QImage cover(600, 800, QImage::Format_RGB32);
        QPainter p(&cover);
        QLinearGradient g(0, 0, 0, 800);
        g.setColorAt(0, QColor::fromHsv(t * 45, 160, 90));
        g.setColorAt(1, QColor::fromHsv((t * 45 + 40) % 360, 140, 200));
        p.fillRect(cover.rect(), g);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(64);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRect(30, 0, 540, 800), Qt::AlignCenter | Qt::TextWordWrap, QString::fromUtf8(Titles[t]));
        p.end();
        cover.save(Dir + QStringLiteral("/cover-%1.png").arg(t));
    }
}

QString Key(int I) { return QStringLiteral("bench-%1").arg(I, 5, 10, QLatin1Char('0')); }

void Link(const QString& From, const QString& To) {
    std::error_code ec;
    fs::create_hard_link(From.toStdString(), To.toStdString(), ec);
    if (ec)
        fs::copy_file(From.toStdString(), To.toStdString(), ec);
}

// The sample content plus Count copies of the sample game, each with its own key, name and cover.
void MakeContent(const QString& Dir, int Count) {
    std::error_code ec;
    fs::copy(TARVENOX_SAMPLE_CONTENT_DIR, Dir.toStdString(), fs::copy_options::recursive, ec);
    if (ec)
        Fail(QStringLiteral("cannot copy the sample content: ") + QString::fromStdString(ec.message()));
    const QString sample = Dir + QStringLiteral("/apps/demo-arcade/");
    QFile descriptor(sample + QStringLiteral("app.json"));
    if (!descriptor.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("no sample game in the content"));
    QJsonObject app = QJsonDocument::fromJson(descriptor.readAll()).object();
    MakeCovers(Dir);
    for (int i = 0; i < Count; ++i) {
        const QString dir = Dir + QStringLiteral("/apps/") + Key(i) + u'/';
        QDir().mkpath(dir);
        app[QStringLiteral("name")] = GameName(i);
        QFile out(dir + QStringLiteral("app.json"));
        if (!out.open(QIODevice::WriteOnly))
            Fail(QStringLiteral("cannot write ") + out.fileName());
        out.write(QJsonDocument(app).toJson(QJsonDocument::Compact));
        Link(Dir + QStringLiteral("/cover-%1.png").arg(i % TitleCount), dir + QStringLiteral("cover.png"));
    }
}

void SetHome(const QString& Home) {
    const QByteArray h = Home.toUtf8();
    qputenv("HOME", h);
    qputenv("XDG_DATA_HOME", h + "/data");
    qputenv("XDG_CONFIG_HOME", h + "/config");
    qputenv("XDG_CACHE_HOME", h + "/cache");
    qputenv("XDG_RUNTIME_DIR", h + "/run");
    QDir().mkpath(Home + QStringLiteral("/run"));
    QFile::setPermissions(Home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner);
}

// A home logged in as the demo user, with nothing that would open a window of its own at start; with
// Installed > 0 its library holds that many installed copies of the sample game.
void MakeHome(const QString& Home, const QString& Content, int Installed) {
    const QString sampleFiles = Content + QStringLiteral("/apps/demo-arcade/files/");
    SetHome(Home);
    InitPaths();
    Core::LoadSettings();
    Lib::DefaultLibraryPath.clear(); // the default of this home, not of the one before
    Lib::LoadSettings();
    Core::CheckBrowserIntegration = false;
    Core::UpdatesCore = Core::UpdatesApps = Core::UpdatesComponents = false;
    Core::SaveSettings();
    InitUser();
    // A login of its own, just before its launcher starts.
    try {
        Login(QStringLiteral("demo"), QStringLiteral("demo123"));
    } catch (const std::exception& e) {
        Fail(QStringLiteral("cannot log in to the stand-in service: ") + QString::fromUtf8(e.what()));
    }
    if (CurrentUser().Token().isEmpty())
        Fail(QStringLiteral("cannot log in to the stand-in service"));
    CurrentUser().SetName(QStringLiteral("demo"));
    CurrentUser().Save();
    if (Installed > 0) {
        InitLibraries();
        TAppsLibrary& library = AppsLibrary();
        for (int i = 0; i < Installed; ++i) {
            const QString key = Key(i);
            const QString dir = Lib::GetAppDir(key);
            QDir().mkpath(dir);
            QFile::copy(sampleFiles + QStringLiteral("demo-arcade.ini"), dir + key + QStringLiteral(".ini"));
            Link(Content + QStringLiteral("/cover-%1.png").arg(i % TitleCount), dir + key + QStringLiteral(".png"));
            auto item = std::make_unique<TAppLibraryItem>();
            item->PublicKey = key;
            item->Name = GameName(i);
            item->Path = dir;
            item->SetState(lisInstalled);
            library.Add(std::move(item));
        }
        library.SaveToFile();
        DoneLibraries();
    }
    DoneUser();
}

// The launcher under the bench's display, reporting through its probe.
class TLauncher {
public:
    TLauncher(const QString& Home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), Home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), Home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), Home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home + QStringLiteral("/run"));
        env.insert(QStringLiteral("DISPLAY"), gDisplay);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TARVENOX_SERVICE_URL"), QStringLiteral("http://127.0.0.1:%1").arg(gPort));
        env.insert(QStringLiteral("TARVENOX_PROBE"), QStringLiteral("1"));
        FProcess->setProcessEnvironment(env);
        FProcess->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gStarted.append(FProcess);
        Start = Now();
        // TARVENOX_BENCH_WRAP="heaptrack -o /tmp/lists" runs the launcher under a tool; the rss figures are
        // then the tool's.
        QStringList command = QProcess::splitCommand(qEnvironmentVariable("TARVENOX_BENCH_WRAP"));
        command << QStringLiteral(TARVENOX_BIN_DIR "/tarvenox");
        FProcess->start(command.takeFirst(), command);
        if (!FProcess->waitForStarted())
            Fail(QStringLiteral("the launcher does not start"));
    }
    ~TLauncher() {
        gStarted.removeAll(FProcess);
        FProcess->terminate();
        if (!FProcess->waitForFinished(5000))
            FProcess->kill();
        FProcess->waitForFinished();
        delete FProcess;
    }
    qint64 Pid() const { return FProcess->processId(); }

    // The next probe line of the given kind (its words after "probe <kind>"), or none within Timeout.
    std::optional<QStringList> Next(const QString& Kind, int TimeoutMs) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (FProcess->canReadLine()) {
                const QStringList words = QString::fromUtf8(FProcess->readLine()).trimmed().split(u' ');
                if (words.size() >= 2 && words[0] == QStringLiteral("probe")) {
                    if (words[1] == QStringLiteral("tab"))
                        Tabs[words.value(2).toInt()] = {words.value(3).toInt(), words.value(4).toInt()};
                    if (words[1] == QStringLiteral("search"))
                        SearchField = {words.value(2).toInt(), words.value(3).toInt()};
                    if (words[1] == Kind)
                        return words.mid(2);
                }
            }
            const int left = TimeoutMs - int(timer.elapsed());
            if (left <= 0 || FProcess->state() != QProcess::Running)
                return std::nullopt;
            FProcess->waitForReadyRead(left);
        }
    }
    // Drops the lines already there.
    void Skip() {
        FProcess->waitForReadyRead(0);
        while (FProcess->canReadLine())
            Next(QStringLiteral("-"), 0);
    }

    double Start = 0;
    QMap<int, QPoint> Tabs;
    QPoint SearchField; // where the search field of the page shown is, as last painted

private:
    QProcess* FProcess = new QProcess;
};

class TPointer {
public:
    TPointer() {
        FDisplay = XOpenDisplay(gDisplay.toLatin1().constData());
        if (!FDisplay)
            Fail(QStringLiteral("cannot open the display ") + gDisplay);
    }
    ~TPointer() { XCloseDisplay(FDisplay); }
    void Move(QPoint P) {
        XTestFakeMotionEvent(FDisplay, -1, P.x(), P.y(), CurrentTime);
        XFlush(FDisplay);
    }
    void Click(int Button) {
        XTestFakeButtonEvent(FDisplay, Button, True, CurrentTime);
        XTestFakeButtonEvent(FDisplay, Button, False, CurrentTime);
        XFlush(FDisplay);
    }

    // Presses and releases the key of a Latin letter or of a named key ("Escape").
    void Key(const char* Name) {
        const KeyCode code = XKeysymToKeycode(FDisplay, XStringToKeysym(Name));
        XTestFakeKeyEvent(FDisplay, code, True, CurrentTime);
        XTestFakeKeyEvent(FDisplay, code, False, CurrentTime);
        XFlush(FDisplay);
    }

private:
    Display* FDisplay = nullptr;
};

double Percentile(QList<double> Values, double P) {
    if (Values.isEmpty())
        return 0;
    std::sort(Values.begin(), Values.end());
    return Values[qMin(Values.size() - 1, qsizetype(P * (Values.size() - 1) + 0.5))];
}

// Wheel steps from top to bottom and back over the list; the time of a step runs from sending it to
// the end of the window's next paint. Returns the steps and the highest memory seen.
QList<double> Scroll(TLauncher& Launcher, TPointer& Pointer, QPoint Over, double& PeakRss) {
    QList<double> steps;
    Pointer.Move(Over);
    QThread::msleep(300);
    Launcher.Skip();
    for (const int button : {5, 4}) {
        for (int n = 0; gSteps < 0 || n < gSteps; ++n) {
            const double sent = Now();
            Pointer.Click(button);
            // The first step waits longer: the window may still be busy with what it started with.
            const auto step = Launcher.Next(QStringLiteral("step"), n == 0 ? 30000 : 2000);
            if (!step)
                break; // nothing moved: the end of the list
            if (n == 0 && step->value(0).toDouble() - sent > 1000)
                std::fprintf(stderr, "lists: the first wheel step took %.0f ms\n", step->value(0).toDouble() - sent);
            steps << step->value(0).toDouble() - sent;
            const int value = step->value(1).toInt(), maximum = step->value(2).toInt();
            if (n % 100 == 0)
                PeakRss = std::max(PeakRss, RssMiB(Launcher.Pid()));
            if ((button == 5 && value >= maximum) || (button == 4 && value <= 0))
                break;
        }
        PeakRss = std::max(PeakRss, RssMiB(Launcher.Pid()));
    }
    std::fprintf(stderr, "lists: after the scroll rss %.0f MiB: anonymous %.0f, files %.0f, shared memory %.0f\n",
                 RssMiB(Launcher.Pid()), RssMiB(Launcher.Pid(), "RssAnon:"), RssMiB(Launcher.Pid(), "RssFile:"),
                 RssMiB(Launcher.Pid(), "RssShmem:"));
    return steps;
}

// Types a search into the list's field key by key, then clears it with Esc. The time of a key runs to the
// end of the window's next paint, which shows the tiles it lets through: from sending the key, and from
// its arrival in the window (the first key of a process also waits for the keyboard map to be read).
void Search(TLauncher& Launcher, TPointer& Pointer, const char* Page) {
    Launcher.Skip();
    Pointer.Move(Launcher.SearchField);
    Pointer.Click(1);
    QThread::msleep(300);
    Launcher.Skip();
    QList<double> sentTimes, inWindow;
    int shown = 0;
    for (const char* key : {"l", "u", "n", "a", "r", "Escape"}) {
        const double sent = Now();
        Pointer.Key(key);
        const auto painted = Launcher.Next(QStringLiteral("key"), 5000);
        if (!painted)
            Fail(QStringLiteral("the search does not answer"));
        const double end = painted->value(0).toDouble();
        sentTimes << end - sent;
        inWindow << end - painted->value(2).toDouble();
        if (QByteArray(key) == "r")
            shown = painted->value(1).toInt();
        std::fprintf(stderr, "lists: %s search key %s: %.1f ms from sending, %.1f ms in the window, %s shown\n",
                     Page, key, sentTimes.last(), inWindow.last(), qPrintable(painted->value(1)));
        QThread::msleep(100);
    }
    std::printf("%s %d: search key to picture p50 %.1f ms, max %.1f ms from sending; max %.1f ms in the window "
                "(\"lunar\" shows %d games)\n",
                Page, gGames, Percentile(sentTimes, 0.5), *std::max_element(sentTimes.begin(), sentTimes.end()),
                *std::max_element(inWindow.begin(), inWindow.end()), shown);
    std::fflush(stdout);
}

void Report(const char* Page, double FirstTiles, double Rss, const QList<double>& Steps) {
    std::printf("%s %d: first tiles %.0f ms, rss %.0f MiB, wheel step p50 %.1f ms p99 %.1f ms (%d steps)\n", Page,
                gGames, FirstTiles, Rss, Percentile(Steps, 0.5), Percentile(Steps, 0.99), int(Steps.size()));
    std::fflush(stdout);
}

// The program's error output goes to Log, never to a pipe nobody reads: the service writes a line per
// request, and a full pipe would stop it. Its standard output stays readable unless Quiet.
QProcess* StartProgram(const QString& Program, const QStringList& Args, const QString& Log, bool Quiet,
                       const QProcessEnvironment& Env = {}) {
    auto* p = new QProcess;
    if (!Env.isEmpty())
        p->setProcessEnvironment(Env);
    p->setStandardErrorFile(Log);
    if (Quiet)
        p->setStandardOutputFile(Log, QIODevice::Append);
    gStarted.append(p);
    p->start(Program, Args);
    if (!p->waitForStarted())
        Fail(QStringLiteral("cannot start ") + Program);
    return p;
}

} // namespace

int main(int argc, char** argv) {
    // The covers are drawn without a screen; the launcher gets its own platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--display"))
            gDisplay = args[i + 1];
        else if (args[i] == QStringLiteral("--port"))
            gPort = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--games"))
            gGames = args[i + 1].toInt();
        else if (args[i] == QStringLiteral("--steps"))
            gSteps = args[i + 1].toInt();
    }
    QTemporaryDir temp(QDir::tempPath() + QStringLiteral("/tarvenox-bench-lists-XXXXXX"));
    const QString root = temp.path();
    // TARVENOX_BENCH_KEEP=1 keeps the generated folders for a look by hand.
    temp.setAutoRemove(qEnvironmentVariable("TARVENOX_BENCH_KEEP") != QStringLiteral("1"));
    std::fprintf(stderr, "lists: working in %s\n", qPrintable(root));

    std::fprintf(stderr, "lists: making %d games...\n", gGames);
    MakeContent(root + QStringLiteral("/content"), gGames);
    QProcess* server = StartProgram(QStringLiteral(TARVENOX_BIN_DIR "/server/tarvenox-server"),
                                    {QStringLiteral("--content"), root + QStringLiteral("/content"),
                                     QStringLiteral("--db"), root + QStringLiteral("/service.db"),
                                     QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(gPort),
                                     QStringLiteral("--seed-demo-user")},
                                    root + QStringLiteral("/service.log"), false);
    if (!server->waitForReadyRead(10000) || !server->readLine().startsWith("listening on"))
        Fail(QStringLiteral("the stand-in service does not start"));
    qputenv("TARVENOX_SERVICE_URL", QStringLiteral("http://127.0.0.1:%1").arg(gPort).toUtf8());

    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + gDisplay.mid(1);
    StartProgram(QStringLiteral("Xvfb"),
                 {gDisplay, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                  QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                 root + QStringLiteral("/xvfb.log"), true);
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QThread::msleep(50);
    QProcessEnvironment wmEnv = QProcessEnvironment::systemEnvironment();
    wmEnv.insert(QStringLiteral("DISPLAY"), gDisplay);
    StartProgram(QStringLiteral("openbox"), {}, root + QStringLiteral("/openbox.log"), true, wmEnv);
    QThread::msleep(500);
    TPointer pointer;

    {
        // An empty library: the start, then the catalog.
        MakeHome(root + QStringLiteral("/home-empty"), root + QStringLiteral("/content"), 0);
        TLauncher launcher(root + QStringLiteral("/home-empty"));
        const auto shown = launcher.Next(QStringLiteral("shown"), 20000);
        if (!shown)
            Fail(QStringLiteral("the main window does not show"));
        const double startup = shown->value(0).toDouble() - launcher.Start;
        QThread::msleep(5000);
        std::printf("startup: %.0f ms, rss: %.0f MiB\n", startup, RssMiB(launcher.Pid()));
        std::fflush(stdout);
        launcher.Skip();
        if (!launcher.Tabs.contains(1))
            Fail(QStringLiteral("no catalog tab"));
        {
            // What the service alone takes to answer the catalog, for comparison with the first tiles.
            httplib::Client service("127.0.0.1", gPort);
            const double asked = Now();
            const auto answer = service.Get("/api/kiv/public/catalog");
            std::printf("(the stand-in service answers the catalog in %.0f ms, %lld KiB)\n", Now() - asked,
                        answer ? qint64(answer->body.size() / 1024) : 0LL);
        }
        const double opened = Now();
        pointer.Move(launcher.Tabs[1]);
        pointer.Click(1);
        // The first tiles count from the arrival of the catalog document: its download is the service's.
        const auto downloaded = launcher.Next(QStringLiteral("catalog-downloaded"), 60000);
        if (!downloaded)
            Fail(QStringLiteral("the catalog is not downloaded"));
        const auto tiles = launcher.Next(QStringLiteral("tiles"), 60000);
        if (!tiles)
            Fail(QStringLiteral("the catalog shows no tiles"));
        std::printf("(the catalog document arrived %.0f ms after the click)\n", downloaded->value(0).toDouble() - opened);
        double rss = RssMiB(launcher.Pid());
        const QList<double> steps =
            Scroll(launcher, pointer, {tiles->value(2).toInt(), tiles->value(3).toInt()}, rss);
        Report("catalog", tiles->value(1).toDouble() - std::max(opened, downloaded->value(0).toDouble()), rss, steps);
        Search(launcher, pointer, "catalog");
    }
    {
        // The library page is the first one: its tiles count from the start of the process.
        MakeHome(root + QStringLiteral("/home-library"), root + QStringLiteral("/content"), gGames);
        TLauncher launcher(root + QStringLiteral("/home-library"));
        const auto tiles = launcher.Next(QStringLiteral("tiles"), 60000);
        if (!tiles)
            Fail(QStringLiteral("the library shows no tiles"));
        double rss = RssMiB(launcher.Pid());
        const QList<double> steps =
            Scroll(launcher, pointer, {tiles->value(2).toInt(), tiles->value(3).toInt()}, rss);
        Report("library", tiles->value(1).toDouble() - launcher.Start, rss, steps);
        Search(launcher, pointer, "library");
    }
    StopAll();
    return 0;
}
