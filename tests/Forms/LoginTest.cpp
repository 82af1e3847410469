/*
 * Tests the login dialog TfLogin and the registration dialog TfRegister against the
 * TAccountServiceTest fixture, whose Answer and Bodies set the service's next reply and return the
 * request bodies it received. TMessageLog records the message boxes the forms show, and its
 * OnMessage hook lets a test note the focus at that moment. The tests check captions, tab order,
 * OK's enabled state, the order of input checks, how service refusals map to messages and focus,
 * and that leaving a wait on a silent service changes nothing.
 */
#include "App/Paths.h"
#include "App/User.h"
#include "Forms/uLogin.h"
#include "Forms/uRegister.h"
#include "FormTestSupport.h"
#include "AccountService.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QTimer>

#include <mutex>
#include <unistd.h>

namespace {

// A service that takes connections and never answers: the kernel accepts them into the backlog of a
// socket nobody reads.
class TSilentService {
public:
    // FPort is declared first, so it is already 0 when ListenOnLoopback receives it; the test
    // checks afterwards that it became a positive port.
    TSilentService() : FSocket(ListenOnLoopback(FPort, 16)) {}
    ~TSilentService() { close(FSocket); }
    QString Origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(FPort); }
    int Port() const { return FPort; }

private:
    int FPort = 0;
    int FSocket;
};

// Runs Check once the dialog shows it waits, then leaves the wait with Leave.
void WhenWaiting(QWidget* Waiting, std::function<void()> Check, std::function<void()> Leave) {
    // Polls every 10 ms. The bOK click does not return until the wait ends, so this timer must run
    // inside that wait. It fires only once Waiting is visible, so Check sees the dialog in its
    // waiting state before Leave ends the wait.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (!Waiting->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        Check();
        Leave();
    });
    timer->start(10);
}

// Every account dialog test also holds a TInstalledHandler for its whole length.
class AccountDialogs : public TAccountServiceTest {
protected:
    TInstalledHandler FHandler;
};

// The widgets Tab visits from first, in order.
QList<QWidget*> TabChain(QWidget* first) {
    // Walks nextInFocusChain from first until the walk comes back to it, as Qt's focus chain is
    // circular. Only widgets accepting Tab focus are kept, so labels drop out.
    QList<QWidget*> chain;
    QWidget* w = first;
    do {
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w;
        w = w->nextInFocusChain();
    } while (w != first);
    return chain;
}

// Sets all four registration fields. setText does not move focus, so a focus set earlier by the
// test still holds when OK is clicked.
void Fill(TfRegister& form, const QString& name, const QString& email, const QString& pass,
          const QString& confirm) {
    form.eName->setText(name);
    form.eEmail->setText(email);
    form.ePass->setText(pass);
    form.ePassConfirm->setText(confirm);
}

} // namespace

// Checks the fixed captions and sizes, and that the remember box is checked but disabled. Tab must
// visit the name, the password, the check box and the three buttons in that order.
TEST_F(AccountDialogs, LoginDialogControlsAndKeyboard) {
    TfLogin form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Авторизация"));
    EXPECT_EQ(form.size(), QSize(513, 310));
    EXPECT_EQ(form.panelHeader->height(), 41);
    EXPECT_EQ(form.txtUserName->text(), QStringLiteral("Пользователь"));
    EXPECT_EQ(form.eName->placeholderText(), QStringLiteral("Пользователь или электронная почта"));
    EXPECT_EQ(form.txtPass->text(), QStringLiteral("Пароль"));
    EXPECT_EQ(form.ePass->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(form.checkRemember->isChecked());
    EXPECT_FALSE(form.checkRemember->isEnabled());
    EXPECT_EQ(form.bOK->text(), QStringLiteral("Подключиться"));
    EXPECT_TRUE(form.bOK->isDefault());
    EXPECT_EQ(form.bCancel->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(form.txtRegister->text(), QStringLiteral("Нет аккаунта?"));
    EXPECT_EQ(form.bRegister->text(), QStringLiteral("Зарегистрироваться..."));
    EXPECT_EQ(TabChain(form.eName), (QList<QWidget*>{form.eName, form.ePass, form.checkRemember, form.bOK,
                                                     form.bCancel, form.bRegister}));

    // OK needs both fields, as typed: a blank-only name still counts.
    EXPECT_FALSE(form.bOK->isEnabled());
    form.eName->setText(QStringLiteral(" "));
    EXPECT_FALSE(form.bOK->isEnabled());
    form.ePass->setText(QStringLiteral("p"));
    EXPECT_TRUE(form.bOK->isEnabled());
    // Clearing either field disables OK again.
    form.eName->clear();
    EXPECT_FALSE(form.bOK->isEnabled());

    form.show();
    // Escape rejects the shown dialog and hides it.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &esc);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), QDialog::Rejected);
}

TEST_F(AccountDialogs, StoredNameIsFilledInAndFocusGoesToThePassword) {
    // The name is stored before the form exists. The form fills it in from timerOnCreate, so the
    // test waits for that timer to stop before checking.
    CurrentUser().SetName(QStringLiteral("bob"));
    TfLogin form;
    form.show();
    ASSERT_TRUE(WaitFor([&] { return !form.timerOnCreate->isActive(); }));
    EXPECT_EQ(form.eName->text(), QStringLiteral("bob"));
    EXPECT_EQ(form.focusWidget(), form.ePass);
    // A filled-in name alone does not enable OK; the password is still needed.
    EXPECT_FALSE(form.bOK->isEnabled());
    form.ePass->setText(QStringLiteral("x"));
    EXPECT_TRUE(form.bOK->isEnabled());
}

TEST_F(AccountDialogs, LoginSendsTrimmedNameAndKeepsTheToken) {
    // The reply carries the token that the form must store.
    Answer(200, R"({"token":"tok-1"})");
    TMessageLog log;
    TfLogin form;
    form.show();
    form.eName->setText(QStringLiteral("  bob "));
    form.ePass->setText(QStringLiteral(" pw "));
    // Enter in the password field presses the default button.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form.ePass, &enter);
    // A successful login shows no message.
    EXPECT_TRUE(log.Records.empty());
    ASSERT_EQ(Bodies().size(), 1u);
    // The body shows the rule: the name "  bob " is sent trimmed to "bob", but the password " pw "
    // is sent exactly as typed.
    EXPECT_EQ(Bodies()[0], "{\"user\":\"bob\",\"password\":\" pw \"}\r\n");
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_FALSE(form.isVisible());
    // A fresh TUser loaded from storage proves the name and token were saved, not only kept in
    // memory.
    TUser saved;
    saved.Load();
    EXPECT_EQ(saved.Name(), QStringLiteral("bob"));
    EXPECT_EQ(saved.Token(), QStringLiteral("tok-1"));
}

TEST_F(AccountDialogs, RefusedLoginWarnsAndOtherErrorsReachTheReport) {
    TMessageLog log;
    TfLogin form;
    form.show();
    form.eName->setText(QStringLiteral("bob"));
    form.ePass->setText(QStringLiteral("bad"));
    // The form is made active and the password is focused, so the later focus check tests where
    // the warning returns focus.
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(WaitFor([&] { return form.isActiveWindow(); }));
    form.ePass->setFocus();

    // A 403 reply is the status that gets the wrong-credentials warning; 401 and 500 below do not.
    Answer(403, R"({"error":"no"})");
    form.bOK->click();
    ASSERT_EQ(log.Records.size(), 1u);
    // Back at the password, ready to be typed again, not on "Отмена".
    EXPECT_TRUE(form.ePass->hasFocus());
    // The whole password is selected, so the next keystroke replaces it.
    EXPECT_EQ(form.ePass->selectedText(), QStringLiteral("bad"));
    EXPECT_EQ(log.Records[0].Title, QStringLiteral("Внимание"));
    EXPECT_EQ(log.Records[0].Text, QStringLiteral("Неправильный пароль или имя пользователя"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.eName->text(), QStringLiteral("bob"));
    EXPECT_EQ(form.ePass->text(), QStringLiteral("bad"));
    EXPECT_TRUE(form.bOK->isEnabled());

    // Each of 401 and 500 gives an error report whose details name the ERestClientException
    // category and the HTTP status. Each report is popped afterwards, so the count is two again
    // for the next status: the 403 warning plus one report.
    for (int status : {401, 500}) {
        Answer(status, "{}");
        form.bOK->click();
        ASSERT_EQ(log.Records.size(), 2u) << status;
        const TMessageRecord report = log.Records.back();
        log.Records.pop_back();
        EXPECT_EQ(report.Title, QStringLiteral("Ошибка"));
        EXPECT_TRUE(report.Details.contains(QStringLiteral("Category: ERestClientException")));
        EXPECT_TRUE(report.Details.contains(QStringLiteral("HTTP Status Code: %1").arg(status)));
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.bOK->isEnabled());
    }
    // No refused attempt leaves a token behind.
    EXPECT_FALSE(CurrentUser().hasToken());
}

TEST_F(AccountDialogs, RegistrationControlsAndKeyboard) {
    // Tab visits the four edits in form order, then OK, then Cancel.
    TfRegister form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Регистрация нового пользователя"));
    EXPECT_EQ(form.size(), QSize(480, 243));
    EXPECT_EQ(form.txtUserName->text(), QStringLiteral("Имя пользователя"));
    EXPECT_EQ(form.txtEmail->text(), QStringLiteral("Электронная почта"));
    EXPECT_EQ(form.txtPass->text(), QStringLiteral("Пароль"));
    EXPECT_EQ(form.txtPassConfirm->text(), QStringLiteral("Подтвердить пароль"));
    EXPECT_EQ(form.ePass->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.ePassConfirm->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.bOK->text(), QStringLiteral("Зарегистрировать"));
    EXPECT_EQ(form.bCancel->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(TabChain(form.eName), (QList<QWidget*>{form.eName, form.eEmail, form.ePass, form.ePassConfirm,
                                                     form.bOK, form.bCancel}));
}

TEST_F(AccountDialogs, RegistrationChecksInputInOrderAndFocusesTheEdit) {
    // Each case makes exactly one check fail and names the edit that must hold focus when the
    // warning appears. The checks run in this order. A blank name comes first. Next is a name with
    // anything but letters, digits and underscore; a dot fails, and so does Cyrillic "игрок". Then
    // an email without a dot, without text before '@', or without '@'. Then passwords that differ,
    // where "abc" and "abc " count as different. Last is a too short password: " ab " trims to two
    // letters.
    struct Case {
        QString name, email, pass, confirm, message;
        const char* focus;
    };
    const QString noName = QStringLiteral("Введите имя пользователя");
    const QString badName =
        QStringLiteral("Некорректное имя пользователя. Используйте только буквы, цифры и знак подчёркивания");
    const QString badEmail = QStringLiteral("Некорректный адрес электронной почты");
    const QString differ = QStringLiteral("Пароли должны совпадать");
    const QString shortPass = QStringLiteral("Ох, коротковат пароль");
    const std::vector<Case> cases = {
        {"  \t", "x", "a", "b", noName, "eName"},
        {"player.one", "x", "a", "b", badName, "eName"},
        {QStringLiteral("игрок"), "x", "a", "b", badName, "eName"},
        {"player_1", "a@bc", "a", "b", badEmail, "eEmail"},
        {"player_1", "@abcd", "a", "b", badEmail, "eEmail"},
        {"player_1", "abcde", "a", "b", badEmail, "eEmail"},
        {"player_1", " a@b.c ", "abc", "abc ", differ, "ePass"},
        {"player_1", "a@b.c", " ab ", " ab ", shortPass, "ePass"},
    };
    TMessageLog log;
    TfRegister form;
    form.show();
    QWidget* focusAtMessage = nullptr;
    // Records the focus at the moment the message is shown, since the form may move it afterwards.
    log.OnMessage = [&](const TMessageRecord&) { focusAtMessage = form.focusWidget(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " " + c.email.toStdString());
        log.Records.clear();
        form.eEmail->setFocus(); // somewhere else than most targets
        Fill(form, c.name, c.email, c.pass, c.confirm);
        form.bOK->click();
        ASSERT_EQ(log.Records.size(), 1u);
        EXPECT_EQ(log.Records[0].Title, QStringLiteral("Внимание"));
        EXPECT_EQ(log.Records[0].Text, c.message);
        ASSERT_TRUE(focusAtMessage);
        EXPECT_EQ(focusAtMessage->objectName(), QLatin1String(c.focus));
        EXPECT_TRUE(form.isVisible());
    }
    // None of the failing cases reaches the service.
    EXPECT_TRUE(Bodies().empty());

    // A three-letter password with spaces around it passes and is sent as typed.
    Answer(200, R"({"user":"player_1"})");
    log.Records.clear();
    Fill(form, QStringLiteral(" player_1 "), QStringLiteral(" a@b.c "), QStringLiteral(" abc "),
         QStringLiteral(" abc "));
    form.bOK->click();
    ASSERT_EQ(Bodies().size(), 1u);
    // The name and email go out trimmed and the password untrimmed. " abc " passes the length
    // check because its trimmed length is 3.
    EXPECT_EQ(Bodies()[0], "{\"user\":\"player_1\",\"email\":\"a@b.c\",\"password\":\" abc \"}\r\n");
    ASSERT_EQ(log.Records.size(), 1u);
    EXPECT_EQ(log.Records[0].Title, QStringLiteral("Информация"));
    EXPECT_EQ(log.Records[0].Text, QStringLiteral("Новый пользователь зарегистрирован"));
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // Registering does not log the user in.
    EXPECT_FALSE(CurrentUser().hasToken());
}

TEST_F(AccountDialogs, RegistrationRefusalsTheServiceExplains) {
    // Each service refusal is a status plus the field it names. Known pairs give a warning and
    // focus the matching edit: 409 on email, 409 on user, and 400 on email. Any other pair, such
    // as 409 naming the password or a 500, gives the error report instead, and a null focus marks
    // those cases.
    struct Case {
        int status;
        std::string field;
        QString message; // empty: the error report
        const char* focus;
    };
    const std::vector<Case> cases = {
        {409, "email", QStringLiteral("Адрес электронной почты уже зарегистрирован"), "eEmail"},
        {409, "user", QStringLiteral("К сожалению, выбранное имя пользователя уже занято"), "eName"},
        {400, "email", QStringLiteral("Некорректный адрес электронной почты"), "eEmail"},
        {409, "password", QString(), nullptr},
        {500, "user", QString(), nullptr},
    };
    TMessageLog log;
    TfRegister form;
    form.show();
    QWidget* focusAtMessage = nullptr;
    log.OnMessage = [&](const TMessageRecord&) { focusAtMessage = form.focusWidget(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.field);
        log.Records.clear();
        // Focus starts on the confirmation edit, which none of the warnings targets.
        form.ePassConfirm->setFocus();
        Answer(c.status, "{\"field\":\"" + c.field + "\"}");
        Fill(form, QStringLiteral("bob"), QStringLiteral("b@x.io"), QStringLiteral("pw1"), QStringLiteral("pw1"));
        form.bOK->click();
        ASSERT_EQ(log.Records.size(), 1u);
        if (c.focus) {
            EXPECT_EQ(log.Records[0].Title, QStringLiteral("Внимание"));
            EXPECT_EQ(log.Records[0].Text, c.message);
            EXPECT_EQ(focusAtMessage->objectName(), QLatin1String(c.focus));
        } else {
            EXPECT_EQ(log.Records[0].Title, QStringLiteral("Ошибка"));
            EXPECT_TRUE(log.Records[0].Details.contains(QStringLiteral("Category: ERestClientException")));
        }
        EXPECT_TRUE(form.isVisible());
        // After a refusal both buttons work again, so the user can correct the input and retry.
        EXPECT_TRUE(form.bOK->isEnabled());
        EXPECT_TRUE(form.bCancel->isEnabled());
    }
}

TEST_F(AccountDialogs, RegisteredNameAppearsInTheLoginDialog) {
    Answer(200, R"({"user":"newbob"})");
    TMessageLog log;
    TfLogin login;
    login.show();
    bool registerSeen = false;
    // Acts on the registration dialog that bRegister opens modally. After OK the dialog is
    // rejected if it is still open, so the bRegister click always returns.
    OnModal<TfRegister>([&](TfRegister& form) {
        registerSeen = true;
        Fill(form, QStringLiteral("newbob"), QStringLiteral("n@b.io"), QStringLiteral("pw1"), QStringLiteral("pw1"));
        form.bOK->click();
        if (form.isVisible())
            form.reject();
    });
    login.bRegister->click();
    EXPECT_TRUE(registerSeen);
    // The registered name reaches the login dialog, and focus goes to the password.
    EXPECT_EQ(login.eName->text(), QStringLiteral("newbob"));
    EXPECT_TRUE(login.isVisible());
    EXPECT_EQ(login.focusWidget(), login.ePass) << "the password is what is left to type";
    // Subscribed only while the registration dialog was open.
    CurrentUser().SetName(QStringLiteral("later"));
    EXPECT_EQ(login.eName->text(), QStringLiteral("newbob"));
}

TEST_F(AccountDialogs, AWaitOnASilentServiceShowsAndCanBeLeft) {
    // Points the service URL at the silent listener and reloads the paths, so every request
    // connects but never gets a reply.
    TSilentService silent;
    ASSERT_GT(silent.Port(), 0);
    qputenv("TARVENOX_SERVICE_URL", silent.Origin().toUtf8());
    InitPaths();
    // A known name, so the end of the test can show that both abandoned logins kept it.
    CurrentUser().SetName(QStringLiteral("before"));
    TMessageLog log;
    const auto esc = [](QWidget* form) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(form, &key);
    };
    // Each dialog's wait is left once by Escape and once by Cancel.
    for (const bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "Esc" : "Отмена");
        TfLogin login;
        login.show();
        // The stored name comes in first; the user types after that.
        ASSERT_TRUE(WaitFor([&] { return !login.timerOnCreate->isActive(); }));
        login.eName->setText(QStringLiteral("bob"));
        login.ePass->setText(QStringLiteral("pw"));
        bool checked = false;
        WhenWaiting(
            login.txtWaiting,
            [&] {
                checked = true;
                EXPECT_EQ(login.txtWaiting->text(), QStringLiteral("Ожидание ответа сервера..."));
                // While waiting, the inputs and OK are disabled but Cancel stays enabled, which is
                // how the wait can be left.
                EXPECT_FALSE(login.eName->isEnabled());
                EXPECT_FALSE(login.bOK->isEnabled());
                EXPECT_TRUE(login.bCancel->isEnabled());
            },
            [&] { byEscape ? esc(&login) : login.bCancel->click(); });
        // Returns only after Leave has ended the wait, because WhenWaiting's timer runs during
        // this click.
        login.bOK->click();
        EXPECT_TRUE(checked);
        EXPECT_EQ(login.result(), QDialog::Rejected);
        EXPECT_FALSE(login.isVisible());

        TfRegister form;
        form.show();
        Fill(form, QStringLiteral("newbob"), QStringLiteral("n@b.io"), QStringLiteral("pw1"), QStringLiteral("pw1"));
        checked = false;
        WhenWaiting(
            form.txtWaiting,
            [&] {
                checked = true;
                EXPECT_FALSE(form.eName->isEnabled());
                EXPECT_TRUE(form.bCancel->isEnabled());
            },
            [&] { byEscape ? esc(&form) : form.bCancel->click(); });
        form.bOK->click();
        EXPECT_TRUE(checked);
        EXPECT_EQ(form.result(), QDialog::Rejected);
        EXPECT_FALSE(form.isVisible());
    }
    // Left requests change nothing and report nothing.
    EXPECT_TRUE(log.Records.empty());
    EXPECT_FALSE(CurrentUser().hasToken());
    // The name stored before the loop survives both abandoned logins.
    EXPECT_EQ(CurrentUser().Name(), QStringLiteral("before"));
}
