#pragma once

#include "Platform/Gamepad.h"

#include <QObject>
#include <QPointer>
#include <functional>

class QWidget;
class TfMain;

// A game controller drives the launcher the way the keyboard does: its presses become the keys a
// keyboard user would press, delivered to the focus of the active launcher window (or its open menu).
// Start and the shoulder buttons have no key of their own and ask the main window instead.
class TGamepadKeys : public QObject {
    Q_OBJECT
public:
    struct THooks {
        QWidget* MainWindow = nullptr;
        std::function<void()> OpenMenu;         // Start on the main window
        std::function<void(int Delta)> SwitchPage; // the shoulder buttons on the main window
    };
    explicit TGamepadKeys(THooks Hooks, QObject* Parent = nullptr);

    void Press(TGamepadButton Button);

private:
    QPointer<QWidget> FMainWindow;
    THooks FHooks;
};

// Lets the attached controllers drive the launcher while any of its windows is active; the controllers
// are free for the games the rest of the time. Returns the keys object, owned by Main.
TGamepadKeys* StartGamepadNavigation(TfMain& Main);
