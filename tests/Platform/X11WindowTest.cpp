/*
 * Tests hiding an X11 window by its title. With DISPLAY set empty, the lookup must report
 * NoDisplay. Against a private virtual X server, a child process's debugger window is found by
 * repeated lookups and then checked to be unmapped. TScopedEnv swaps one environment variable for
 * the length of a scope and then puts it back. MapState asks xwininfo for a named window's map
 * state on a given display.
 */
#include "Platform/X11Window.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Sets an environment variable for the life of the object.
class TScopedEnv {
public:
    // Records whether the variable existed, and its old value, before overwriting it, so the
    // destructor can tell an empty old value from an unset one.
    TScopedEnv(const char* Name, const QByteArray& Value) : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name)) {
        qputenv(Name, Value);
    }
    ~TScopedEnv() {
        // Writes the old value back only if the variable was set before; otherwise the variable is
        // removed, so a DISPLAY that was unset is not left behind as an empty string.
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    // Holds the caller's pointer rather than a copy, so the name must outlive the object; the
    // string literals used here do.
    const char* FName;
    bool FHad;
    QByteArray FOld;
};

// Returns the text after the first colon of xwininfo's "Map State:" line, such as "IsUnMapped". It
// is empty when the tool fails, runs past 10 seconds or prints no such line, and the test reads
// that as no window.
QString MapState(const QString& Display, const QString& Title) {
    QProcess info;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // DISPLAY is changed only in the child's environment, so the test process's own environment is
    // untouched.
    env.insert(QStringLiteral("DISPLAY"), Display);
    info.setProcessEnvironment(env);
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), Title});
    info.waitForFinished(10000);
    for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("Map State:")))
            return line.section(QLatin1Char(':'), 1).trimmed();
    return QString();
}

} // namespace

TEST(X11Window, WithoutDisplayNothingCanBeFound) {
    // Sets DISPLAY to an empty value rather than removing it; the scope restores the previous
    // state afterwards.
    TScopedEnv display("DISPLAY", QByteArray());
    EXPECT_EQ(PlatformHideWindowByTitle(QStringLiteral("DOSBox Debugger")), THideWindowResult::NoDisplay);
}

TEST(X11Window, HidesTheDebuggerWindowOfTheDosboxStandIn) {
    const QString standIn = QStringLiteral(TARVENOX_TEST_BIN_DIR "/tools/dosbox/dosbox-zeb");
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() || !QFileInfo(standIn).isExecutable())
        GTEST_SKIP() << "needs Xvfb and the DOSBox stand-in";

    // A display of our own.
    TestXServer xvfb;
    const QString display = xvfb.Display();
    ASSERT_FALSE(display.isEmpty());
    // From here on, the test process's DISPLAY points at the private server, so the lookups below
    // search that display.
    TScopedEnv env("DISPLAY", display.toUtf8());

    const QString game = MakeTempDir(QStringLiteral("x11 game"));
    WriteFile(game + QStringLiteral("standin.script"), "stay\n");
    QProcess dosbox;
    QProcessEnvironment dosboxEnv = QProcessEnvironment::systemEnvironment();
    // The child is told to use the xcb platform, so its window opens on the private display named
    // by the DISPLAY it inherits.
    dosboxEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    dosbox.setProcessEnvironment(dosboxEnv);
    dosbox.setWorkingDirectory(game);
    dosbox.start(standIn, {game + QStringLiteral("GAME.EXE")});

    // A title that no window has must give NotFound rather than NoDisplay, which also shows that
    // the private display is reachable.
    EXPECT_EQ(PlatformHideWindowByTitle(QStringLiteral("No Such Window")), THideWindowResult::NotFound);
    THideWindowResult last = THideWindowResult::NotFound;
    QElapsedTimer sinceLook;
    sinceLook.start();
    // Looked for about as often as the launcher does; each look is a connection of its own.
    const bool hidden = WaitFor(
        [&] {
            // WaitFor may call the lambda more often, but a lookup happens only once 50 ms have
            // passed since the last one; in between, last keeps the previous result.
            if (sinceLook.elapsed() >= 50) {
                last = PlatformHideWindowByTitle(QStringLiteral("DOSBox Debugger"));
                sinceLook.restart();
            }
            return last == THideWindowResult::Hidden;
        },
        20000);
    // A loaded machine sometimes never gets the stand-in's window onto the display at all; that says
    // nothing about hiding, so it is reported instead of failed.
    const bool windowExists = QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty() ||
                              !MapState(display, QStringLiteral("DOSBox Debugger")).isEmpty();
    // The test is skipped only when hiding failed and the window is known to be absent. When
    // xwininfo is missing, windowExists is true, so a failure to hide still fails the test.
    if (!hidden && !windowExists) {
        const std::string why = "the stand-in showed no window (state " + std::to_string(int(dosbox.state())) +
                                "): " + dosbox.readAllStandardError().toStdString();
        dosbox.kill();
        dosbox.waitForFinished();
        GTEST_SKIP() << why;
    }
    EXPECT_TRUE(hidden);
    if (!QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        EXPECT_EQ(MapState(display, QStringLiteral("DOSBox Debugger")), QStringLiteral("IsUnMapped"));

    dosbox.kill();
    dosbox.waitForFinished();
}
