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
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    env.insert(QStringLiteral("TARVENOX_SERVICE_URL"), QStringLiteral("http://127.0.0.1:9"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(launcher, {});

    const bool loginShown = WaitFor([&] { return !FindWindows(display, QStringLiteral("^Авторизация$")).isEmpty(); },
                                    30000);
    const QStringList main = FindWindows(display, QStringLiteral("^Tarveno!$"));
    const QStringList appended = FindWindows(display, QStringLiteral(" — "));
    const QStringList named = FindWindows(display, QStringLiteral("."), true);
    app.kill();
    app.waitForFinished();

    EXPECT_TRUE(loginShown) << "no window named exactly \"Авторизация\"";
    EXPECT_EQ(main.size(), 1) << "windows on the display: " << named.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(appended.isEmpty()) << "a caption carries something after its title";
}
