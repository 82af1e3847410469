/*
 * Starts a weston compositor that draws into a private Xvfb display, then runs this same test
 * binary again as a Wayland client limited to the WaylandClient tests. The client run is marked by
 * an environment variable: the outer test skips itself there, and the client tests skip everywhere
 * else. The outer test passes only if the client exits with code 0, reports both client tests
 * passed, and prints no warning about the X11 tray signal. The client tests check that
 * achievements are shown as tray balloons with no pop-up window, and that dialogs are transient
 * for their owner's window. A missing weston, Qt Wayland plugin or Xvfb skips the test.
 */
#include "Forms/MsgBoxes.h"
#include "Forms/uAbout.h"
#include "Forms/uAchievementNotification.h"
#include "Forms/uLauchOptions.h"
#include "Forms/uTrayMenu.h"
#include "FormTestSupport.h"
#include "Service/AppLauncher/LaunchOptionsPrompt.h"
#include "Service/EventReporter/Notifications.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

// The WaylandClient tests run only inside the Wayland session the Wayland test starts for them.
constexpr char InsideVariable[] = "TARVENOX_TEST_WAYLAND_CLIENT";

bool Inside() {
    return qEnvironmentVariableIsSet(InsideVariable);
}

// weston's x11 backend on a private Xvfb display gives Qt a seat with a keyboard (its headless backend
// has none, and Qt's first text field then crashes).
TEST(Wayland, LauncherWindowsUnderWeston) {
    // Skipped in the client run so it does not start another compositor.
    if (Inside())
        GTEST_SKIP();
    const QString weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    if (weston.isEmpty())
        GTEST_SKIP() << "needs weston";
    // Looks in Qt's platforms plugin folder for a file whose name contains "qwayland".
    if (!QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"))
             .entryList({QStringLiteral("*qwayland*")})
             .size())
        GTEST_SKIP() << "needs Qt's Wayland platform (qt6-wayland)";
    TestXServer x;
    if (x.Display().isEmpty())
        GTEST_SKIP() << "needs Xvfb";

    const QString runtime = MakeTempDir(QStringLiteral("weston-run"));
    // The runtime folder is readable, writable and searchable by its owner only.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment compositorEnv = QProcessEnvironment::systemEnvironment();
    compositorEnv.insert(QStringLiteral("DISPLAY"), x.Display());
    compositorEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    QProcess compositor;
    compositor.setProcessEnvironment(compositorEnv);
    compositor.setProcessChannelMode(QProcess::MergedChannels);
    compositor.start(weston, {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--socket=wayland-tvx"),
                              QStringLiteral("--idle-time=0"), QStringLiteral("--width=1024"),
                              QStringLiteral("--height=700")});
    const QString socket = runtime + QStringLiteral("/wayland-tvx");
    // Waits up to 30 seconds for the socket to appear, or stops early if weston exits; the next
    // line then shows its output.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(socket) || compositor.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(compositor.state(), QProcess::Running) << compositor.readAll().toStdString();

    // The client's own test start gives it another runtime folder: the socket goes by its full path.
    QProcessEnvironment clientEnv = QProcessEnvironment::systemEnvironment();
    // With DISPLAY removed and QT_QPA_PLATFORM set to wayland, the client has no X display to turn
    // to.
    clientEnv.remove(QStringLiteral("DISPLAY"));
    clientEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    clientEnv.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
    clientEnv.insert(QString::fromLatin1(InsideVariable), QStringLiteral("1"));
    QProcess client;
    client.setProcessEnvironment(clientEnv);
    client.setProcessChannelMode(QProcess::MergedChannels);
    // The client is this same binary, filtered to the WaylandClient tests.
    client.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=WaylandClient.*")});
    ASSERT_TRUE(client.waitForFinished(90000));
    const QString output = QString::fromUtf8(client.readAll());
    EXPECT_EQ(client.exitCode(), 0) << output.toStdString();
    // A skipped client test is not counted as passed, so "2 tests" proves both really ran under
    // Wayland.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << output.toStdString();
    // A tray icon where Wayland has no tray costs the user no warning about Qt's X11 tray signal.
    EXPECT_FALSE(output.contains(QStringLiteral("systemTrayWindowChanged"))) << output.toStdString();

    // weston is stopped with a wait of up to 10 seconds so it does not outlive the test.
    compositor.terminate();
    compositor.waitForFinished(10000);
}

TEST(WaylandClient, AchievementsGoToTheDesktopWithoutAPopUp) {
    if (!Inside())
        GTEST_SKIP() << "runs in the Wayland session of Wayland.LauncherWindowsUnderWeston";
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));

    QWidget game;
    game.setWindowTitle(QStringLiteral("Игра"));
    game.show();
    ASSERT_TRUE(WaitFor([&] { return game.windowHandle() != nullptr && game.windowHandle()->isExposed(); }));

    QSystemTrayIcon tray;
    ShowTrayIcon(&tray);
    SetNotificationTrayIcon(&tray);
    QStringList balloons;
    // Each balloon is recorded as title, a bar, then text.
    SetBalloonHook([&](const QString& Title, const QString& Text) { balloons << Title + QLatin1Char('|') + Text; });
    ShowAchievementNotification({QStringLiteral("Снайпер"), QString(), QStringLiteral("g"), QStringLiteral("Игра")});
    QCoreApplication::processEvents();

    // The expected text is the achievement name, a blank line, then the game name.
    EXPECT_EQ(balloons, QStringList{QStringLiteral("Достижение засчитано|Снайпер\n\nИгра")});
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<TfAchievementNotification*>(w), nullptr) << "a pop-up window was made";
    // The hooks are cleared so later tests in the process see no leftover balloon hook or
    // announcer.
    SetBalloonHook({});
    SetAchievementAnnouncer(nullptr);
}

// The About window and the launch options dialog must both be transient for the owner's window.
// The dialog gets its owner from SetDialogOwner, and the callback reads that parent before
// rejecting the dialog, so SelectCommand returns false.
TEST(WaylandClient, DialogsAreTransientForTheirOwner) {
    if (!Inside())
        GTEST_SKIP() << "runs in the Wayland session of Wayland.LauncherWindowsUnderWeston";
    QWidget owner;
    owner.resize(800, 600);
    owner.show();
    ASSERT_TRUE(WaitFor([&] { return owner.windowHandle() != nullptr && owner.windowHandle()->isExposed(); }));

    TAboutForm* about = ShowAbout(&owner);
    ASSERT_NE(about->windowHandle(), nullptr);
    EXPECT_EQ(about->windowHandle()->transientParent(), owner.windowHandle());
    about->close();

    SetDialogOwner(&owner);
    RegisterLaunchOptionsDialog();
    QWindow* parent = nullptr;
    OnModal<TfLaunchOptions>([&](TfLaunchOptions& Dialog) {
        parent = Dialog.windowHandle()->transientParent();
        Dialog.reject();
    });
    QString command;
    EXPECT_FALSE(LaunchOptionsPrompt()->SelectCommand({QStringLiteral("Играть=game.exe")}, command));
    EXPECT_EQ(parent, owner.windowHandle());
    SetDialogOwner(nullptr);
}

} // namespace
