/*
 * Builds the tray icon's menu and the helpers around it. The menu's fixed rows are made once in
 * the constructor, and its rows for running games are rebuilt from the session list each time the
 * menu is about to show. The free functions decide whether an icon can be shown at all, bring the
 * main window back to the front, and route a user message to the desktop's notification service
 * first and to a tray balloon second.
 */
#include "Forms/uTrayMenu.h"

#include "Forms/Debug.h"
#include "Platform/DesktopNotifications.h"
#include "Service/AppLauncher/Sessions.h"

#include <QAction>
#include <QGuiApplication>
#include <QSystemTrayIcon>

TTrayMenu::TTrayMenu(QWidget* Parent, std::function<void()> Open, std::function<void()> Exit)
    : QMenu(Parent), FOpen(std::move(Open)) {
    setObjectName(QStringLiteral("popupTray"));
    mnuTrayOpen = addAction(QStringLiteral("Открыть Tarveno!"));
    mnuTrayOpen->setObjectName(QStringLiteral("mnuTrayOpen"));
    addSeparator();
    mnuTrayExit = addAction(QStringLiteral("Выход"));
    mnuTrayExit->setObjectName(QStringLiteral("mnuTrayExit"));
    connect(mnuTrayOpen, &QAction::triggered, this, Guarded(Parent, [this] { FOpen(); }));
    connect(mnuTrayExit, &QAction::triggered, this, Guarded(Parent, std::move(Exit)));
    connect(this, &QMenu::aboutToShow, this, Guarded(Parent, [this] { Rebuild(); }));
    Rebuild();
}

void TTrayMenu::Rebuild() {
    // Rows from the previous opening are deleted first, so reopening the menu never stacks
    // duplicate game rows.
    for (QAction* action : FGameActions)
        delete action;
    FGameActions.clear();
    // A game row brings the launcher forward, where the game's tile is.
    QAction* before = actions().value(1); // the separator above "Выход"
    const TRunningGames& games = RunningGameSessions();
    for (const QString& key : games.Keys()) {
        auto* action = new QAction(QStringLiteral("Запущена: ") + games.Title(key), this);
        action->setObjectName(QStringLiteral("mnuTrayGame_") + key);
        connect(action, &QAction::triggered, this, Guarded(parentWidget(), [this] { FOpen(); }));
        insertAction(before, action);
        FGameActions.append(action);
    }
}

std::function<bool()> IsTrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

bool IsWaylandSession() {
    // A prefix match also accepts platform names that extend "wayland" with a suffix.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void ShowTrayIcon(QSystemTrayIcon* Tray) {
    // Outside Wayland the icon is always shown, even when no tray is running yet.
    if (IsWaylandSession() && !IsTrayAvailable())
        return;
    Tray->show();
}

void ShowFromTray(QWidget* Window) {
    // Only the minimised bit is cleared, so a window that was maximised comes back maximised.
    if (Window->isMinimized())
        Window->setWindowState(Window->windowState() & ~Qt::WindowMinimized);
    Window->show();
    Window->raise();
    Window->activateWindow();
}

bool ShowTrayMessage(QSystemTrayIcon* Tray, const QString& Title, const QString& Text) {
    // The desktop entry lets the desktop name and group the message; the icon comes from the theme.
    if (PlatformShowDesktopNotification({QStringLiteral("Tarveno!"), Title, Text, QStringLiteral("tarvenox"),
                                         QStringLiteral("tarvenox")}))
        return true;
    // Reached only when the desktop notification call reports failure.
    if (!Tray || !IsTrayAvailable())
        return false;
    ShowTrayIcon(Tray);
    Tray->showMessage(Title, Text, QSystemTrayIcon::Information);
    return true;
}
