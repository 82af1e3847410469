#pragma once

#include <QMenu>
#include <functional>

class QAction;
class QSystemTrayIcon;

// The tray icon's menu: "Открыть Tarveno!", the games that run, "Выход". The game rows are made afresh
// each time the menu opens.
class TTrayMenu : public QMenu {
    Q_OBJECT
public:
    // Open shows the main window; Exit ends the program.
    TTrayMenu(QWidget* Parent, std::function<void()> Open, std::function<void()> Exit);

    // Puts the running games between the two fixed rows. Called before the menu shows.
    void Rebuild();

    QAction* mnuTrayOpen = nullptr;
    QAction* mnuTrayExit = nullptr;

private:
    std::function<void()> FOpen;
    QList<QAction*> FGameActions;
};

// Whether the desktop shows tray icons (QSystemTrayIcon::isSystemTrayAvailable); tests replace it.
extern std::function<bool()> IsTrayAvailable;

// Under Wayland the compositor places every window (a client cannot) and only the desktop's
// status-notifier service can hold a tray icon.
bool IsWaylandSession();

// Shows the icon where a tray can ever hold it: under X11 Qt waits for a tray that starts later; under
// Wayland without a tray, asking would only print Qt's warning about a signal that platform lacks.
void ShowTrayIcon(QSystemTrayIcon* Tray);

// Brings a window that may be hidden in the tray or minimised back to the front.
void ShowFromTray(QWidget* Window);

// A message for the user outside the windows: through the desktop's notification service where one
// runs, otherwise as a balloon of Tray where the desktop shows tray icons. False when neither is there.
bool ShowTrayMessage(QSystemTrayIcon* Tray, const QString& Title, const QString& Text);
