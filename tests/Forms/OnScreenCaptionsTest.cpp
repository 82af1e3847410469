// The launcher's own executable on a display of its own: what the window manager is told.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace {

// Window ids whose name matches Pattern (a regular expression), as a window manager reads them.
// With Names, the windows' names instead of their ids.
QStringList FindWindows(const QString& Display, const QString& Pattern, bool Names = false) {
    QProcess search;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), Display);
    // Names in Cyrillic are matched as text only under a UTF-8 locale; a build machine may have none set.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    search.setProcessEnvironment(env);
    QStringList args{QStringLiteral("search"), QStringLiteral("--name"), Pattern};
    if (Names)
        args << QStringLiteral("getwindowname") << QStringLiteral("%@");
    search.start(QStringLiteral("xdotool"), args);
    search.waitForFinished(10000);
    return QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

TEST(OnScreen, CaptionsAreExactlyTheTitles) {
    const QString launcher = QStringLiteral(TARVENOX_TEST_BIN_DIR "/tarvenox");
    for (const char* tool : {"Xvfb", "xdotool"})
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            GTEST_SKIP() << "needs " << tool;
    if (!QFile::exists(launcher))
        GTEST_SKIP() << "the launcher is not built";

    TestXServer xvfb;
    const QString display = xvfb.Display();
    ASSERT_FALSE(display.isEmpty());

    // A first start in a home of its own: nobody is logged in, so the login window follows the main one.
    const QString home = MakeTempDir(QStringLiteral("on-screen home"));
    QDir().mkpath(home + QStringLiteral("/run"));
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // As in a desktop session: without a UTF-8 locale Xlib writes the old-style caption as Latin-1 bytes.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("TARVENOX_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(launcher, {});

    const bool loginShown = WaitFor([&] { return !FindWindows(display, QStringLiteral("^Авторизация$")).isEmpty(); },
                                    30000);
    const QStringList main = FindWindows(display, QStringLiteral("^Tarveno!$"));
    const QStringList appended = FindWindows(display, QStringLiteral(" — "));
    const QStringList named = FindWindows(display, QStringLiteral("."), true);
    // What the launcher said, and how it ended when it ended by itself, for a failure's report.
    const QString ended = app.state() == QProcess::NotRunning
                              ? QStringLiteral("ended by itself with %1 (%2)")
                                    .arg(app.exitCode())
                                    .arg(app.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                                 : QStringLiteral("normal"))
                              : QStringLiteral("still running");
    app.kill();
    app.waitForFinished();
    const std::string said = (ended + QStringLiteral("; output:\n") + QString::fromUtf8(app.readAll())).toStdString();

    EXPECT_TRUE(loginShown) << "no window named exactly \"Авторизация\"; the launcher " << said;
    EXPECT_EQ(main.size(), 1) << "windows on the display: " << named.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(appended.isEmpty()) << "a caption carries something after its title";
}
