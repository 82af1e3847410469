/*
 * Drives TGamepadKeys with button presses and checks where each one lands: as a key event in the
 * focused widget, as a call to the main window's menu or page callbacks, or as a close of the
 * active window, dialog or popup menu. The fixture builds one main window whose only child, a
 * TKeyLog, holds the focus, and hands TGamepadKeys that window plus two lambdas that count menu
 * openings and record page steps. Each test first makes a window active, because the routing these
 * tests expect depends on which window is active and whether a popup menu is open.
 */
#include "Forms/GamepadKeys.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

// Where the focus sits: records the keys that reach it.
class TKeyLog : public QWidget {
public:
    // Strong focus lets this widget take keyboard focus, so key events delivered to the focus
    // widget arrive here.
    explicit TKeyLog(QWidget* Parent) : QWidget(Parent) { setFocusPolicy(Qt::StrongFocus); }
    // Every combination received, in arrival order; tests clear it before a press so a comparison
    // covers only that press.
    std::vector<QKeyCombination> Keys;

protected:
    void keyPressEvent(QKeyEvent* Event) override { Keys.push_back(Event->keyCombination()); }
};

// Returns whatever WaitFor returns, so callers assert on it and never press into a window that has
// not become active yet.
bool Activate(QWidget& Window) {
    Window.show();
    Window.activateWindow();
    return WaitFor([&] { return QApplication::activeWindow() == &Window; });
}

class GamepadKeys : public ::testing::Test {
protected:
    // Members are built in declaration order, Main, Focus, MenuOpened, Pages, then Keys, so Focus
    // can be parented to Main, and the lambdas given to Keys only touch fields that already exist.
    GamepadKeys()
        : Focus(new TKeyLog(&Main)),
          Keys({&Main, [this] { ++MenuOpened; }, [this](int Delta) { Pages.push_back(Delta); }}) {
        (new QVBoxLayout(&Main))->addWidget(Focus);
        // Focus is set before any window is active, so TKeyLog holds the focus as soon as Main
        // becomes active.
        Focus->setFocus();
    }

    QWidget Main;
    TKeyLog* Focus;
    // Counts Start presses routed to the main window's menu callback.
    int MenuOpened = 0;
    // Page steps in order: +1 for NextPage, -1 for PreviousPage.
    std::vector<int> Pages;
    TGamepadKeys Keys;
};

TEST_F(GamepadKeys, PressesReachTheFocusedWidgetAsKeys) {
    ASSERT_TRUE(Activate(Main));
    const struct {
        TGamepadButton Button;
        Qt::Key Key;
    } cases[] = {
        {TGamepadButton::Up, Qt::Key_Up},         {TGamepadButton::Down, Qt::Key_Down},
        {TGamepadButton::Left, Qt::Key_Left},     {TGamepadButton::Right, Qt::Key_Right},
        {TGamepadButton::Accept, Qt::Key_Return}, {TGamepadButton::Menu, Qt::Key_Menu},
        // On the main window back is Escape for its lists, not a close.
        {TGamepadButton::Back, Qt::Key_Escape},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the expected key.
        SCOPED_TRACE(c.Key);
        Focus->Keys.clear();
        Keys.Press(c.Button);
        // Exactly one unmodified key per press; for example Accept must yield a single Key_Return
        // and nothing else.
        EXPECT_EQ(Focus->Keys, std::vector<QKeyCombination>{QKeyCombination(c.Key)});
    }
    // Back sent Escape into the list, so the main window itself stays open.
    EXPECT_TRUE(Main.isVisible());

    // Start and the shoulders have no key: the main window opens ☰ and turns its pages.
    Focus->Keys.clear();
    Keys.Press(TGamepadButton::Start);
    Keys.Press(TGamepadButton::NextPage);
    Keys.Press(TGamepadButton::PreviousPage);
    EXPECT_EQ(MenuOpened, 1);
    EXPECT_EQ(Pages, (std::vector<int>{1, -1}));
    EXPECT_TRUE(Focus->Keys.empty());
}

TEST_F(GamepadKeys, OtherWindowsGetPageKeysAndBackClosesThem) {
    ASSERT_TRUE(Activate(Main));
    QWidget other;
    auto* otherFocus = new TKeyLog(&other);
    otherFocus->setFocus();
    // From here the other window is active, so presses should land in otherFocus, not in Main's
    // log.
    ASSERT_TRUE(Activate(other));

    Keys.Press(TGamepadButton::NextPage);
    Keys.Press(TGamepadButton::PreviousPage);
    Keys.Press(TGamepadButton::Start);
    // On a window other than Main the shoulders become Ctrl+PageDown and Ctrl+PageUp, and Start
    // sends nothing there.
    EXPECT_EQ(otherFocus->Keys, (std::vector<QKeyCombination>{Qt::ControlModifier | Qt::Key_PageDown,
                                                             Qt::ControlModifier | Qt::Key_PageUp}));
    EXPECT_TRUE(Focus->Keys.empty());
    EXPECT_EQ(MenuOpened, 0);
    EXPECT_TRUE(Pages.empty());

    Keys.Press(TGamepadButton::Back);
    // Back closes a plain window outright.
    EXPECT_FALSE(other.isVisible());

    // A dialog closes through its own Escape, as rejected.
    QDialog dialog(&Main);
    ASSERT_TRUE(Activate(dialog));
    bool rejected = false;
    QObject::connect(&dialog, &QDialog::rejected, [&] { rejected = true; });
    Keys.Press(TGamepadButton::Back);
    // The dialog has to go through reject, so rejected fires as well as the dialog hiding.
    EXPECT_TRUE(rejected);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(GamepadKeys, AnOpenMenuTakesThePresses) {
    ASSERT_TRUE(Activate(Main));
    QMenu menu(&Main);
    QAction* first = menu.addAction(QStringLiteral("Первый"));
    menu.addAction(QStringLiteral("Второй"));
    bool triggered = false;
    QObject::connect(first, &QAction::triggered, [&] { triggered = true; });

    menu.popup(Main.mapToGlobal(QPoint(0, 0)));
    // Presses only reach the menu once it is the active popup.
    ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == &menu; }));
    // With no entry highlighted yet, Down selects the first entry, so Accept triggers that one.
    Keys.Press(TGamepadButton::Down);
    Keys.Press(TGamepadButton::Accept);
    EXPECT_TRUE(triggered);
    EXPECT_FALSE(menu.isVisible());

    // Start and back close it without a choice; nothing reaches the window under it.
    for (TGamepadButton closer : {TGamepadButton::Start, TGamepadButton::Back}) {
        triggered = false;
        menu.popup(Main.mapToGlobal(QPoint(0, 0)));
        ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == &menu; }));
        Keys.Press(closer);
        EXPECT_FALSE(menu.isVisible());
        EXPECT_FALSE(triggered);
    }
    // The menu swallowed every press: Start did not reach the menu callback and nothing reached
    // the log below.
    EXPECT_EQ(MenuOpened, 0);
    EXPECT_TRUE(Focus->Keys.empty());
}

} // namespace
