/*
 * Exercises the message-box and error-report layer, mostly through TMessageLog, which while alive
 * turns each box into a record of kind, title, text, details and whether it asked a question.
 * Built with a bool, the log also gives that answer to every question. TDetailsDialog is built
 * directly, and its layout, folding and scroll bars are checked on the live widget. The
 * error-report tests push exceptions through BuildErrorDetails, real clicks and the RunGuarded and
 * Guarded wrappers, then read the text and the CR-separated details lines. Tests that change the
 * dialog owner or the unhandled-error hook put the old value back before they end.
 */
#include "Base/Exceptions.h"
#include "Service/Net/HttpExceptions.h"
#include "Service/Errors.h"
#include "Base/MainThread.h"
#include "Forms/Debug.h"
#include "Forms/MsgBoxes.h"
#include "FormTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <QTimer>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// Expected box text for errors that carry no sentence of their own; its two sentences are joined
// by a bare CR.
const QString ReportText = QStringLiteral(
    "Во время работы приложения возникла непредвиденная ошибка.\r"
    "Пожалуйста, сообщите о проишествии Вашему системному администратору.");

// Sends a press and then a release straight to the widget through QApplication::sendEvent, so the
// clicked slot has already run, and thrown, before Click returns.
void Click(QWidget* w) {
    // Aims at the centre, e.g. (40, 15) for the 80x30 button below.
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    // The press reports LeftButton as held, while the release reports NoButton because nothing
    // stays down after it.
    QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &press);
    QApplication::sendEvent(w, &release);
}

} // namespace

TEST(MsgBoxes, EachKindHasItsTitleAndQuestionsReturnTheAnswer) {
    // Each row pairs one call with the record it must leave; AskWarningConfirmation keeps the
    // confirmation title but carries the warning kind.
    struct Case {
        std::function<void()> call;
        TMsgDlgType kind;
        QString title;
        bool question;
    };
    const std::vector<Case> cases = {
        {[] { ShowWarning(QStringLiteral("t")); }, TMsgDlgType::mtWarning, QStringLiteral("Внимание"), false},
        {[] { ShowError(QStringLiteral("t")); }, TMsgDlgType::mtError, QStringLiteral("Ошибка"), false},
        {[] { ShowInfo(QStringLiteral("t")); }, TMsgDlgType::mtInformation, QStringLiteral("Информация"), false},
        {[] { AskConfirmation(QStringLiteral("t")); }, TMsgDlgType::mtConfirmation,
         QStringLiteral("Подтверждение"), true},
        {[] { AskWarningConfirmation(QStringLiteral("t")); }, TMsgDlgType::mtWarning,
         QStringLiteral("Подтверждение"), true},
    };
    for (const Case& c : cases) {
        // A fresh log per case, so each call must add exactly one record; the title is streamed
        // into a failure to name the case.
        TMessageLog log;
        c.call();
        ASSERT_EQ(log.Records.size(), 1u) << c.title.toStdString();
        EXPECT_EQ(log.Records[0].Kind, c.kind);
        EXPECT_EQ(log.Records[0].Title, c.title);
        EXPECT_EQ(log.Records[0].Text, QStringLiteral("t"));
        EXPECT_EQ(log.Records[0].Question, c.question);
    }
    {
        // This log answers no to every question, and the inner scope ends it before the
        // answering-yes log is made.
        TMessageLog no(false);
        EXPECT_FALSE(AskConfirmation(QStringLiteral("?")));
        EXPECT_FALSE(AskWarningConfirmation(QStringLiteral("?")));
    }
    TMessageLog yes(true);
    EXPECT_TRUE(AskConfirmation(QStringLiteral("?")));
}

TEST(MsgBoxes, BlankDetailsFallBackToThePlainErrorBox) {
    TMessageLog log;
    // Details of only spaces, CR and LF count as blank, so this gives the plain error box with
    // empty details, while the next call keeps its details verbatim.
    ShowErrorWithDetails(QStringLiteral("a"), QStringLiteral(" \r\n "));
    ShowErrorWithDetails(QStringLiteral("b"), QStringLiteral("Message: x"));
    ASSERT_EQ(log.Records.size(), 2u);
    EXPECT_EQ(log.Records[0].Title, QStringLiteral("Ошибка"));
    EXPECT_TRUE(log.Records[0].Details.isEmpty());
    EXPECT_EQ(log.Records[1].Kind, TMsgDlgType::mtError);
    EXPECT_EQ(log.Records[1].Details, QStringLiteral("Message: x"));
}

TEST(MsgBoxes, DetailsDialogOpensUnfoldedAndFoldsBack) {
    // Details arrive with CR separators and the memo shows them as newlines, as the expected
    // "one\ntwo" shows.
    TDetailsDialog dialog(QStringLiteral("Текст"), QStringLiteral("one\rtwo"), TMsgDlgType::mtError);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Ошибка"));
    EXPECT_EQ(dialog.findChild<QPlainTextEdit*>(QStringLiteral("Memo")), dialog.Memo);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("Message"))->text(), QStringLiteral("Текст"));
    EXPECT_EQ(dialog.Memo->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_TRUE(dialog.Memo->isReadOnly());
    EXPECT_EQ(dialog.Memo->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(dialog.bOK->isDefault());
    EXPECT_EQ(dialog.bDetails->toolTip(), QStringLiteral("Показать дополнительную информацию, связанную с ошибкой"));
    EXPECT_GE(dialog.width(), 3 * dialog.bOK->width());
    // The pair of buttons meets at the centre: details ends 2 px left of it, OK starts 4 px after.
    EXPECT_EQ(dialog.bDetails->geometry().right() + 1, dialog.width() / 2 - 2);
    EXPECT_EQ(dialog.bOK->x(), dialog.bDetails->geometry().right() + 1 + 4);

    // Opens with the details shown.
    EXPECT_TRUE(dialog.DetailsShown());
    EXPECT_EQ(dialog.bDetails->text(), QStringLiteral(">> Скрыть"));
    EXPECT_TRUE(dialog.Memo->isEnabled());
    // Kept so the second click can be checked to restore exactly this size.
    const QSize opening = dialog.size();
    // Unfolded, the dialog ends at the memo's bottom edge; folded, it ends at the memo's top, so
    // the memo is cut off and also disabled.
    EXPECT_EQ(opening.height(), dialog.Memo->y() + dialog.Memo->height());

    dialog.bDetails->click();
    EXPECT_FALSE(dialog.DetailsShown());
    EXPECT_EQ(dialog.bDetails->text(), QStringLiteral("<< Показать"));
    EXPECT_EQ(dialog.height(), dialog.Memo->y());
    EXPECT_FALSE(dialog.Memo->isEnabled());

    dialog.bDetails->click();
    EXPECT_EQ(dialog.size(), opening);
    EXPECT_EQ(dialog.bDetails->text(), QStringLiteral(">> Скрыть"));
}

TEST(MsgBoxes, DetailsScrollPastThreeLinesAndWrapLongOnes) {
    // Two lines fit with no vertical bar and four need one, which is what "past three lines" means
    // here.
    TDetailsDialog two(QStringLiteral("x"), QStringLiteral("1\r2"), TMsgDlgType::mtWarning);
    TDetailsDialog four(QStringLiteral("x"), QStringLiteral("1\r2\r3\r4"), TMsgDlgType::mtInformation);
    // A server's answer or a deep path: one line far wider than the dialog.
    const QString longLine = QStringLiteral("Message: ") + QStringLiteral("folder/").repeated(120) + QStringLiteral("END");
    TDetailsDialog wide(QStringLiteral("x"), longLine + QStringLiteral("\rCategory: E"), TMsgDlgType::mtError);
    // The dialogs must be shown so their layouts run and the scroll bars become visible.
    for (TDetailsDialog* dialog : {&two, &four, &wide})
        dialog->show();
    QCoreApplication::processEvents(); // the scroll bars follow the first layout
    EXPECT_FALSE(two.Memo->verticalScrollBar()->isVisible());
    EXPECT_TRUE(four.Memo->verticalScrollBar()->isVisible());
    EXPECT_EQ(four.windowTitle(), QStringLiteral("Информация"));

    // The long line wraps inside the memo, so its end can be read: no part lies right of the edge, and
    // the bar reaches what runs below.
    const QTextLayout* layout = wide.Memo->document()->firstBlock().layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_GT(layout->lineCount(), 6);
    EXPECT_FALSE(wide.Memo->horizontalScrollBar()->isVisible());
    // A maximum of 0 means there is no horizontal range at all, not merely a hidden bar.
    EXPECT_EQ(wide.Memo->horizontalScrollBar()->maximum(), 0);
    EXPECT_TRUE(wide.Memo->verticalScrollBar()->isVisible());
}

// Details are CR-joined "Name: value" lines: the message, the exception class, the sender's class
// (empty for a null sender) and, for EOSError only, the code as eight hex digits.
TEST(ErrorReport, DetailsNameMessageClassSenderAndSystemCode) {
    QPushButton button;
    EXPECT_EQ(BuildErrorDetails(&button, std::make_exception_ptr(ENoComponentFoundException(QStringLiteral("x")))),
              QStringLiteral("Message: Component \"x\" is not available\rCategory: ENoComponentFoundException\r"
                             "Object: QPushButton"));
    EXPECT_EQ(BuildErrorDetails(nullptr, std::make_exception_ptr(EOSError(QStringLiteral("gone"), 2))),
              QStringLiteral("Message: gone\rCategory: EOSError\rObject: \rErrorCode: 0x00000002"));
    // -1 prints as 0xffffffff, so the code is written as an unsigned 32-bit value; section('\r',
    // 3) keeps the fourth line onward.
    EXPECT_EQ(BuildErrorDetails(nullptr, std::make_exception_ptr(EOSError(QStringLiteral("neg"), -1))).section('\r', 3),
              QStringLiteral("ErrorCode: 0xffffffff"));
    EXPECT_EQ(BuildErrorDetails(nullptr, std::make_exception_ptr(std::runtime_error("boom"))),
              QStringLiteral("Message: boom\rCategory: std::runtime_error\rObject: "));
}

TEST(ErrorReport, ClickErrorsEndInTheReportAndTheAbortShowsNothing) {
    TInstalledHandler handler;
    TMessageLog log;
    QPushButton button(QStringLiteral("b"));
    button.resize(80, 30);
    button.show();
    bool abort = false;
    // Which exception the slot throws depends on abort, which is flipped after the first click.
    QObject::connect(&button, &QPushButton::clicked, [&abort] {
        if (abort)
            throw EAbort(QStringLiteral("cancelled"));
        throw ENoComponentFoundException(QStringLiteral("x"));
    });

    // Through the application's event delivery, as a real click arrives.
    Click(&button);
    ASSERT_EQ(log.Records.size(), 1u);
    EXPECT_EQ(log.Records[0].Title, QStringLiteral("Ошибка"));
    EXPECT_EQ(log.Records[0].Text, ReportText);
    const QStringList lines = log.Records[0].Details.split(QLatin1Char('\r'));
    EXPECT_EQ(lines.value(0), QStringLiteral("Message: Component \"x\" is not available"));
    EXPECT_EQ(lines.value(1), QStringLiteral("Category: ENoComponentFoundException"));
    EXPECT_EQ(lines.value(2), QStringLiteral("Object: QPushButton"));

    // EAbort takes the same path yet adds no record, so the count stays at 1.
    abort = true;
    Click(&button);
    EXPECT_EQ(log.Records.size(), 1u);

    // A wrapped slot reports the same way and names its sender.
    QLabel label;
    // RunGuarded runs the lambda at once, while Guarded returns a callable that reports only when
    // invoked; the EAbort call adds nothing, which leaves three records.
    RunGuarded(&label, [] { throw EOSError(QStringLiteral("no file"), 2); });
    RunGuarded(&label, [] { throw EAbort(QStringLiteral("cancelled")); });
    auto slot = Guarded(&label, [] { throw EConvertError(QStringLiteral("bad")); });
    slot();
    ASSERT_EQ(log.Records.size(), 3u);
    // Record 1 is the EOSError raised from the label: it names QLabel and carries code 2.
    EXPECT_TRUE(log.Records[1].Details.endsWith(QStringLiteral("Object: QLabel\rErrorCode: 0x00000002")));
    EXPECT_TRUE(log.Records[2].Details.startsWith(QStringLiteral("Message: bad\rCategory: EConvertError")));

    // A start failure the player can act on is told as it stands; the details keep the technical lines,
    // and a plain system error keeps the apology.
    const QString sentence = QStringLiteral("Не удалось запустить «game.exe»: это программа для Windows, а Wine не установлен.");
    RunGuarded(&label, [&] { throw EGameStartError(sentence, 2); });
    ASSERT_EQ(log.Records.size(), 4u);
    EXPECT_EQ(log.Records[3].Text, sentence);
    EXPECT_TRUE(log.Records[3].Details.contains(QStringLiteral("Category: EGameStartError")));
    EXPECT_TRUE(log.Records[3].Details.endsWith(QStringLiteral("ErrorCode: 0x00000002")));
    // Compared with record 3, the EOSError record kept the generic apology and did not show its
    // own message.
    EXPECT_EQ(log.Records[1].Text, ReportText);
}

TEST(ErrorReport, AnotherHandlerStaysInstalled) {
    // Saved so the hook can be put back and later tests see the original.
    const TUnhandledErrorHook previous = UnhandledErrorHook();
    // Static so the captureless lambda can reach it; it is reset because a static keeps its value
    // between runs.
    static int calls = 0;
    calls = 0;
    SetUnhandledErrorHook([](QObject*, std::exception_ptr) { ++calls; });
    // Installing the handler after the hook is set must leave the custom hook in place: the
    // guarded error reaches it once and the log stays empty.
    InstallExceptionHandler();
    {
        TMessageLog log;
        RunGuarded(nullptr, [] { throw EConvertError(QStringLiteral("bad")); });
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(log.Records.empty());
    }
    SetUnhandledErrorHook(previous);
}

// A box opened while a passing window (one that deletes itself on close) is the active one must not
// die with that window: the start of one game may close its preparation window while another game's
// error is on screen.
TEST(MsgBoxes, ABoxOutlivesTheWindowThatWasActiveWhenItOpened) {
    QWidget owner;
    SetDialogOwner(&owner);
    // Deleted when closed; watch becomes null once that deletion happens.
    auto* passing = new QDialog;
    passing->setAttribute(Qt::WA_DeleteOnClose);
    passing->show();
    QApplication::setActiveWindow(passing);
    const QPointer<QDialog> watch(passing);

    bool boxSeen = false;
    // ShowError below blocks in the box's modal loop, and this zero-delay timer fires inside that
    // loop: it notes the box, closes the passing window, then queues a second timer that closes
    // the box so ShowError can return.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        boxSeen = box != nullptr;
        if (watch)
            watch->close(); // deletes it while the box's loop runs
        QTimer::singleShot(0, [] {
            if (QWidget* still = QApplication::activeModalWidget())
                still->close();
        });
    });
    ShowError(QStringLiteral("Игра завершилась сразу после запуска"));
    EXPECT_TRUE(boxSeen);
    // The passing window was deleted while the box's loop ran, and the box still reached its
    // normal close.
    EXPECT_TRUE(watch.isNull());
    // Cleared so later boxes do not use this stack widget after it is destroyed.
    SetDialogOwner(nullptr);
}
