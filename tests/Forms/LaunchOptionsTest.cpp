/*
 * Tests the launch-options dialog TfLaunchOptions and the LaunchOptionsPrompt service that shows
 * it modally. Each option string is split at its first '#' into a command and a radio-button
 * caption, and the tests check the dialog's split against SplitLaunchOption directly.
 * SelectCommand blocks in the dialog's own event loop, so the calling code cannot drive the
 * dialog. OnModalDialog therefore arms a polling timer beforehand, and the timer acts on the
 * dialog once it is the active modal widget. Each prompt test calls RegisterLaunchOptionsDialog
 * before it uses LaunchOptionsPrompt().
 */
#include "Forms/uLauchOptions.h"
#include "Service/AppLauncher/LaunchOptionsPrompt.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {

// Collects the radio buttons under grpCommands. The tests index the result in the same order as
// the option list, so they rely on findChildren returning the buttons in creation order.
QList<QRadioButton*> Items(const TfLaunchOptions& dialog) {
    return dialog.grpCommands->findChildren<QRadioButton*>();
}

// Runs action on the modal dialog once it is on screen.
void OnModalDialog(const std::function<void(TfLaunchOptions&)>& action) {
    // The timer lives on the heap and frees itself with deleteLater, because this helper returns
    // before the dialog exists. Its 10 ms poll keeps firing inside the modal dialog's nested event
    // loop until activeModalWidget is a TfLaunchOptions.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        if (auto* dialog = qobject_cast<TfLaunchOptions*>(QApplication::activeModalWidget())) {
            // The timer stops before action runs, so a dialog that stays open, or a loop that
            // action starts, cannot trigger the action a second time.
            timer->stop();
            timer->deleteLater();
            action(*dialog);
        }
    });
    timer->start();
}

} // namespace

TEST(LaunchOptions, SplitsEachOptionAtTheFirstHash) {
    // Each case gives the raw option, the expected stored command and the expected caption. With
    // no '#', the whole text serves as both. A leading '#' leaves an empty command, so the caption
    // becomes the command. A trailing '#' leaves an empty caption, so the raw "cmd#" is shown.
    // "a#b#c" splits only at the first '#', giving "a" and "b#c". An '=' before the '#' stays in
    // the command.
    struct TCase {
        const char* Option;
        const char* Command;
        const char* Caption;
    } cases[] = {
        {"game.exe -w#Windowed", "game.exe -w", "Windowed"},
        {"game.exe", "game.exe", "game.exe"},
        {"#Only caption", "Only caption", "Only caption"},
        {"cmd#", "cmd", "cmd#"},
        {"a#b#c", "a", "b#c"},
        {"a=b#c", "a=b", "c"},
    };
    TfLaunchOptions dialog;
    QStringList options;
    for (const TCase& c : cases)
        options << QString::fromUtf8(c.Option);
    // CreateCommandsFromOptions returns the number of buttons it made, which is one per option
    // here.
    ASSERT_EQ(dialog.CreateCommandsFromOptions(options), int(std::size(cases)));

    const QList<QRadioButton*> items = Items(dialog);
    ASSERT_EQ(items.size(), qsizetype(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(dialog.Commands.at(i), QString::fromUtf8(cases[i].Command)) << cases[i].Option;
        EXPECT_EQ(items.at(i)->text(), QString::fromUtf8(cases[i].Caption)) << cases[i].Option;
        // The dialog and SplitLaunchOption must parse every option the same way.
        const TLaunchOption split = SplitLaunchOption(options.at(i));
        EXPECT_EQ(split.Command, dialog.Commands.at(i));
        EXPECT_EQ(split.Caption, items.at(i)->text());
    }
    // The first option starts checked, so GetSelectedCommand yields its command without any user
    // input. Checking the fifth button ("a#b#c") then switches the result to "a".
    EXPECT_TRUE(items.first()->isChecked());
    EXPECT_EQ(dialog.GetSelectedCommand(), QStringLiteral("game.exe -w"));
    items.at(4)->setChecked(true);
    EXPECT_EQ(dialog.GetSelectedCommand(), QStringLiteral("a"));
}

TEST(LaunchOptions, DialogLooksAsExpected) {
    TfLaunchOptions dialog;
    // The title, size and captions are fixed. bLauch must be the default button so that Enter in
    // the dialog launches.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Варианты запуска"));
    EXPECT_EQ(dialog.size(), QSize(397, 310));
    EXPECT_EQ(dialog.bLauch->text(), QStringLiteral("Запустить"));
    EXPECT_EQ(dialog.bCancel->text(), QStringLiteral("Отмена"));
    EXPECT_TRUE(dialog.bLauch->isDefault());
    // With no options no buttons are made and nothing is selected, so the selected command is an
    // empty QString.
    EXPECT_EQ(dialog.CreateCommandsFromOptions({}), 0);
    EXPECT_EQ(dialog.GetSelectedCommand(), QString());
}

TEST(LaunchOptions, PromptReturnsTheChosenCommand) {
    RegisterLaunchOptionsDialog();
    ASSERT_NE(LaunchOptionsPrompt(), nullptr);
    const QStringList options{QStringLiteral("game.exe -w#Windowed"), QStringLiteral("game.exe -f#Full screen")};

    // Armed before SelectCommand, which blocks until the callback picks the second option and
    // presses launch.
    OnModalDialog([](TfLaunchOptions& dialog) {
        const QList<QRadioButton*> items = Items(dialog);
        EXPECT_EQ(items.at(0)->text(), QStringLiteral("Windowed"));
        EXPECT_EQ(items.at(1)->text(), QStringLiteral("Full screen"));
        items.at(1)->click();
        dialog.bLauch->click();
    });
    QString command;
    // SelectCommand returns true and writes the chosen option's command, not its caption.
    EXPECT_TRUE(LaunchOptionsPrompt()->SelectCommand(options, command));
    EXPECT_EQ(command, QStringLiteral("game.exe -f"));

    // Enter presses the default button with the first option preselected.
    OnModalDialog([](TfLaunchOptions& dialog) {
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &enter);
    });
    EXPECT_TRUE(LaunchOptionsPrompt()->SelectCommand(options, command));
    EXPECT_EQ(command, QStringLiteral("game.exe -w"));

    // The keys reach the options from the start: Down picks the next one and Enter launches it.
    OnModalDialog([](TfLaunchOptions& dialog) {
        // Focus must start on the first radio button. If there is none, the dialog is rejected so
        // that SelectCommand returns instead of waiting forever.
        QWidget* focus = dialog.focusWidget();
        EXPECT_EQ(focus, Items(dialog).value(0));
        if (focus == nullptr)
            return dialog.reject();
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(focus, &down);
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Enter goes to whatever holds focus after Down, which is the newly checked second button,
        // and must still reach the default launch button.
        QApplication::sendEvent(dialog.focusWidget(), &enter);
    });
    EXPECT_TRUE(LaunchOptionsPrompt()->SelectCommand(options, command));
    EXPECT_EQ(command, QStringLiteral("game.exe -f"));
}

TEST(LaunchOptions, CancelAndEscapeChooseNothing) {
    RegisterLaunchOptionsDialog();
    const QStringList options{QStringLiteral("a#A"), QStringLiteral("b#B")};
    // Preset so the test can see that a refusal leaves the output parameter untouched.
    QString command = QStringLiteral("unchanged");

    // A Cancel click and, below, Escape both make SelectCommand return false.
    OnModalDialog([](TfLaunchOptions& dialog) { dialog.bCancel->click(); });
    EXPECT_FALSE(LaunchOptionsPrompt()->SelectCommand(options, command));

    OnModalDialog([](TfLaunchOptions& dialog) {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &escape);
    });
    EXPECT_FALSE(LaunchOptionsPrompt()->SelectCommand(options, command));
    EXPECT_EQ(command, QStringLiteral("unchanged"));
}
