#include "Forms/GamepadKeys.h"

#include "Forms/Debug.h"
#include "Forms/uMain.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

// Qt's own entry for a key from the window system (what its test library presses keys with): the
// key then takes the path a real one takes, through shortcuts, modal blocking, popups and the focus.
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods,
                                    const QString& text = QString(), bool autorep = false, ushort count = 1);

namespace {

void PressKey(QWidget* Window, Qt::Key Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier) {
    QWindow* handle = Window->windowHandle();
    if (handle == nullptr)
        return;
    QString text;
    if (Key == Qt::Key_Return)
        text = QStringLiteral("\r");
    else if (Key == Qt::Key_Escape)
        text = QString(QChar(0x1b));
    qt_handleKeyEvent(handle, QEvent::KeyPress, Key, Modifiers, text);
    qt_handleKeyEvent(handle, QEvent::KeyRelease, Key, Modifiers, text);
}

} // namespace

TGamepadKeys::TGamepadKeys(THooks Hooks, QObject* Parent)
    : QObject(Parent), FMainWindow(Hooks.MainWindow), FHooks(std::move(Hooks)) {}

void TGamepadKeys::Press(TGamepadButton Button) {
    QWidget* popup = QApplication::activePopupWidget();
    QWidget* window = popup != nullptr ? popup : QApplication::activeWindow();
    // No launcher window is active: the press belongs to some other program.
    if (window == nullptr)
        return;
    const bool onMain = popup == nullptr && window == FMainWindow;
    switch (Button) {
    case TGamepadButton::Up: PressKey(window, Qt::Key_Up); break;
    case TGamepadButton::Down: PressKey(window, Qt::Key_Down); break;
    case TGamepadButton::Left: PressKey(window, Qt::Key_Left); break;
    case TGamepadButton::Right: PressKey(window, Qt::Key_Right); break;
    case TGamepadButton::Accept: PressKey(window, Qt::Key_Return); break;
    case TGamepadButton::Menu: PressKey(window, Qt::Key_Menu); break;
    case TGamepadButton::Back:
        // Menus and dialogs close on Escape; another window of the launcher has no Escape of its own,
        // so back closes it. The main window keeps Escape for its lists.
        if (popup != nullptr || onMain || qobject_cast<QDialog*>(window) != nullptr)
            PressKey(window, Qt::Key_Escape);
        else
            window->close();
        break;
    case TGamepadButton::Start:
        if (onMain && FHooks.OpenMenu)
            FHooks.OpenMenu();
        else if (popup != nullptr)
            PressKey(window, Qt::Key_Escape);
        break;
    case TGamepadButton::PreviousPage:
    case TGamepadButton::NextPage: {
        const int delta = Button == TGamepadButton::NextPage ? 1 : -1;
        if (onMain && FHooks.SwitchPage)
            FHooks.SwitchPage(delta);
        else if (popup == nullptr)
            // The keys of Qt's page tabs, for a window with pages of its own.
            PressKey(window, delta > 0 ? Qt::Key_PageDown : Qt::Key_PageUp, Qt::ControlModifier);
        break;
    }
    }
}

TGamepadKeys* StartGamepadNavigation(TfMain& Main) {
    auto* keys = new TGamepadKeys({&Main, [&Main] { Main.PopupMainMenu(); }, [&Main](int Delta) { Main.SwitchPage(Delta); }},
                                  &Main);
    auto* pad = new TGamepad(&Main);
    QObject::connect(pad, &TGamepad::Pressed, keys, Guarded(keys, [keys](TGamepadButton Button) { keys->Press(Button); }));
    const auto follow = [pad](Qt::ApplicationState State) { pad->SetActive(State == Qt::ApplicationActive); };
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, pad, follow);
    follow(QGuiApplication::applicationState());
    return keys;
}
