// Runs the launcher's executable to check the courses that must work without a display.
#include "Service/IPC/Pipe.h"
#include "ServiceProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

namespace {

QString LauncherExecutable() {
    return QStringLiteral(TARVENOX_TEST_BIN_DIR "/tarvenox");
}

// A started process with no display at all: QApplication would abort, so only the headless courses pass.
QProcess* StartHeadless(const QStringList& arguments) {
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The protocol words open a web page; a stand-in opener keeps browsers out of the test run.
    const QString bin = TestHome() + QStringLiteral("/fake-bin");
    if (!QFile::exists(bin + QStringLiteral("/xdg-open"))) {
        WriteFile(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\nexit 0\n");
        QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    process->setProcessEnvironment(env);
    process->start(LauncherExecutable(), arguments);
    return process;
}

// xdg-open as a desktop without GNOME or KDE runs it: no desktop variables, no session bus. It looks for a
// scheme handler only where a display is named; none needs to run there.
QProcess* XdgOpenGeneric(const QString& Link, const QProcessEnvironment& Extra = {}) {
    auto* process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":4999"));
    for (const QString& name : Extra.keys())
        env.insert(name, Extra.value(name));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral("xdg-open"), {Link});
    return process;
}

bool Finished(QProcess* process) {
    return WaitFor([process] { return process->state() == QProcess::NotRunning; }, 20000);
}

} // namespace

TEST(EntrySequence, ProtocolWordsDoTheirJobWithoutDisplay) {
    if (!QFile::exists(LauncherExecutable()))
        GTEST_SKIP() << "the launcher is not built";
    for (const QStringList& args :
         {QStringList{"x", "Register-URL-Protocol=yes"}, QStringList{"unregister-url-protocol"}}) {
        std::unique_ptr<QProcess> process(StartHeadless(args));
        ASSERT_TRUE(Finished(process.get())) << args.join(' ').toStdString();
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }
}

TEST(EntrySequence, SecondStartForwardsFirstArgumentAndEnds) {
    if (!QFile::exists(LauncherExecutable()))
        GTEST_SKIP() << "the launcher is not built";
    QStringList received;
    SetUriCommandHandler([&](const QString& raw) { received << raw; });
    StartPipeServer();

    std::unique_ptr<QProcess> second(StartHeadless({"tarvenox://run/abc/"}));
    ASSERT_TRUE(Finished(second.get()));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(WaitFor([&] { return !received.isEmpty(); }));

    // Only the first argument travels; "x" is no link, so the running instance hears nothing.
    std::unique_ptr<QProcess> third(StartHeadless({"x", "tarvenox://run/def"}));
    ASSERT_TRUE(Finished(third.get()));
    std::unique_ptr<QProcess> bare(StartHeadless({}));
    ASSERT_TRUE(Finished(bare.get()));
    EXPECT_EQ(bare->exitCode(), 0);

    StopPipeServer();
    SetUriCommandHandler(nullptr);
    EXPECT_EQ(received, QStringList({"run/abc"}));
}

// The handler the launcher registers must be runnable by xdg-open's own parser on desktops without GNOME
// or KDE: a running launcher hears the link, and a launcher that is not running starts and acts on it.
TEST(EntrySequence, GenericXdgOpenReachesTheLauncher) {
    if (!QFile::exists(LauncherExecutable()))
        GTEST_SKIP() << "the launcher is not built";
    if (!QFile::exists(QStringLiteral("/usr/bin/xdg-open")))
        GTEST_SKIP() << "xdg-utils is not installed";
    std::unique_ptr<QProcess> reg(StartHeadless({"register-url-protocol"}));
    ASSERT_TRUE(Finished(reg.get()));

    QStringList received;
    SetUriCommandHandler([&](const QString& raw) { received << raw; });
    StartPipeServer();
    std::unique_ptr<QProcess> open(XdgOpenGeneric(QStringLiteral("tarvenox://run/abc")));
    ASSERT_TRUE(Finished(open.get()));
    EXPECT_EQ(open->exitCode(), 0) << open->readAllStandardError().toStdString();
    EXPECT_TRUE(WaitFor([&] { return !received.isEmpty(); }));
    StopPipeServer();
    SetUriCommandHandler(nullptr);
    EXPECT_EQ(received, QStringList({"run/abc"}));

    // Nobody listens now: xdg-open starts the launcher, which asks the service for the linked game.
    ServerProcess server(QStringLiteral(TARVENOX_TEST_BIN_DIR "/sample-content"));
    ASSERT_GT(server.Port(), 0);
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TARVENOX_SERVICE_URL"), QString::fromStdString(server.Origin()));
    std::unique_ptr<QProcess> start(XdgOpenGeneric(QStringLiteral("tarvenox://run/demo-arcade/"), env));
    const bool asked = WaitFor([&] { return server.Log().contains("demo-arcade"); }, 30000);
    // xdg-open waits for the program it started: ending the launcher ends it.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(start->processId()));
    if (children.open(QIODevice::ReadOnly))
        for (const QByteArray& pid : children.readAll().split(' '))
            if (pid.trimmed().toInt() > 0)
                ::kill(pid.trimmed().toInt(), SIGTERM);
    EXPECT_TRUE(asked) << server.Log().toStdString();
    EXPECT_TRUE(Finished(start.get()));
}
