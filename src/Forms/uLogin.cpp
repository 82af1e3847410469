/*
 * Builds the login dialog and enables its connect button only while both the name and the password
 * hold text. The credentials go to the account service through RunWhileCancellable, so the window
 * stays responsive and the wait can be left. An accepted answer closes the dialog as Accepted;
 * otherwise a warning may be shown and the password is selected for retyping. While the
 * registration dialog runs, the form is subscribed to user changes, so a name the service assigns
 * lands in eName. The stored name is filled in on the first tick of timerOnCreate.
 */
#include "Forms/uLogin.h"

#include "Base/MainThread.h"
#include "App/User.h"
#include "Forms/Debug.h"
#include "Forms/MsgBoxes.h"
#include "Forms/uRegister.h"
#include "Service/Account.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Identifies the dialog's handler in the user's subscriber list.
const char OnUserChangeTag = 0;

// Re-enables a button whatever the request did.
struct TEnableAfter {
    // The constructor disables the widget and the destructor enables it again, so bOKClick's
    // button comes back both on a normal return from Login and on an exception thrown out of it.
    explicit TEnableAfter(QWidget* w) : W(w) { W->setEnabled(false); }
    ~TEnableAfter() { W->setEnabled(true); }
    QWidget* W;
};

} // namespace

TfLogin::TfLogin(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("fLogin"));
    setWindowTitle(QStringLiteral("Авторизация"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The form is laid out for this one size; the layouts below only share it out among the
    // panels.
    setFixedSize(513, 310);

    panelHeader = new QFrame(this);
    panelHeader->setObjectName(QStringLiteral("panelHeader"));
    panelHeader->setFixedHeight(41);

    txtUserName = new QLabel(QStringLiteral("Пользователь"), this);
    txtUserName->setObjectName(QStringLiteral("txtUserName"));
    txtUserName->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    eName = new QLineEdit(this);
    eName->setObjectName(QStringLiteral("eName"));
    eName->setPlaceholderText(QStringLiteral("Пользователь или электронная почта"));
    txtUserName->setBuddy(eName);

    txtPass = new QLabel(QStringLiteral("Пароль"), this);
    txtPass->setObjectName(QStringLiteral("txtPass"));
    txtPass->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ePass = new QLineEdit(this);
    ePass->setObjectName(QStringLiteral("ePass"));
    ePass->setEchoMode(QLineEdit::Password);
    txtPass->setBuddy(ePass);

    // The token is always kept; the tick only says so.
    checkRemember = new QCheckBox(QStringLiteral("Запомнить"), this);
    checkRemember->setObjectName(QStringLiteral("checkRemember"));
    checkRemember->setChecked(true);
    checkRemember->setEnabled(false);

    bOK = new QPushButton(QStringLiteral("Подключиться"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    // Starts disabled because both fields start empty; eCredentialsChange turns it on once both
    // fields have text.
    bOK->setEnabled(false);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setAutoDefault(false);
    txtWaiting = new QLabel(QStringLiteral("Ожидание ответа сервера..."), this);
    txtWaiting->setObjectName(QStringLiteral("txtWaiting"));
    txtWaiting->hide();

    panelFooter = new QFrame(this);
    panelFooter->setObjectName(QStringLiteral("panelFooter"));
    panelFooter->setFrameShape(QFrame::NoFrame);
    txtRegister = new QLabel(QStringLiteral("Нет аккаунта?"), panelFooter);
    txtRegister->setObjectName(QStringLiteral("txtRegister"));
    bRegister = new QPushButton(QStringLiteral("Зарегистрироваться..."), panelFooter);
    bRegister->setObjectName(QStringLiteral("bRegister"));
    bRegister->setAutoDefault(false);

    auto* edits = new QGridLayout;
    edits->setHorizontalSpacing(10);
    edits->setVerticalSpacing(10);
    edits->addWidget(txtUserName, 0, 0);
    edits->addWidget(eName, 0, 1);
    edits->addWidget(txtPass, 1, 0);
    edits->addWidget(ePass, 1, 1);
    edits->addWidget(checkRemember, 2, 1);
    edits->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8); // the outer layout has none, and a nested one would take that
    buttons->addWidget(txtWaiting);
    buttons->addStretch();
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(40, 24, 40, 16);
    body->addLayout(edits);
    body->addStretch();
    body->addLayout(buttons);

    // The edge line between the form and the footer.
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("lineFooter"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* footer = new QHBoxLayout(panelFooter);
    footer->setContentsMargins(40, 10, 40, 12);
    footer->addStretch();
    footer->addWidget(txtRegister);
    footer->addWidget(bRegister);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panelHeader);
    layout->addLayout(body, 1);
    layout->addWidget(line);
    layout->addWidget(panelFooter);

    setTabOrder(eName, ePass);
    setTabOrder(ePass, checkRemember);
    setTabOrder(checkRemember, bOK);
    setTabOrder(bOK, bCancel);
    setTabOrder(bCancel, bRegister);
    eName->setFocus();

    connect(eName, &QLineEdit::textChanged, this, Guarded(eName, [this] { eCredentialsChange(); }));
    connect(ePass, &QLineEdit::textChanged, this, Guarded(ePass, [this] { eCredentialsChange(); }));
    connect(bOK, &QPushButton::clicked, this, Guarded(bOK, [this] { bOKClick(); }));
    connect(bCancel, &QPushButton::clicked, this, Guarded(bCancel, [this] { bCancelClick(); }));
    connect(bRegister, &QPushButton::clicked, this, Guarded(bRegister, [this] { bRegisterClick(); }));

    timerOnCreate = new QTimer(this);
    timerOnCreate->setObjectName(QStringLiteral("timerOnCreate"));
    // There is no single-shot flag: FormCreate stops the timer on its first tick, which comes
    // about 10 ms after the event loop runs, once the dialog has been shown.
    timerOnCreate->setInterval(10);
    connect(timerOnCreate, &QTimer::timeout, this, Guarded(this, [this] { FormCreate(); }));
    timerOnCreate->start();
}

// FSubscribed is set by bRegisterClick and cleared by its local guard, so the destructor removes
// the handler only if the form is destroyed while that handler is still registered.
TfLogin::~TfLogin() {
    if (FSubscribed)
        UnsubscribeOnUserChange(TNotifyEvent{this, &OnUserChangeTag, {}});
}

void TfLogin::FormCreate() {
    timerOnCreate->stop();
    // An empty name means no stored user, and the focus stays on eName; a known name moves the
    // cursor straight to the password.
    const QString name = CurrentUser().Name();
    if (!name.isEmpty()) {
        eName->setText(name);
        ePass->setFocus();
    }
}

void TfLogin::eCredentialsChange() {
    // For example, name "ann" with an empty password leaves the button off; typing one password
    // character turns it on.
    bOK->setEnabled(!ePass->text().isEmpty() && !eName->text().isEmpty());
}

void TfLogin::bOKClick() {
    TEnableAfter enable(bOK);
    Login();
}

void TfLogin::Login() {
    TAccountAnswer answer;
    // The texts are copied before the wait, so the worker lambda does not read the widgets while
    // it runs.
    const QString name = eName->text(), password = ePass->text();
    // A slow service must not freeze the window, and one that never answers can be walked away from.
    RunWhileCancellable(this, {eName, ePass, bOK, bRegister}, txtWaiting,
                        [&](std::stop_token stop) { answer = ::Login(name, password, stop); });
    // Only an accepted answer closes the dialog; every other outcome keeps it open for another
    // try.
    if (answer.Accepted) {
        accept();
        return;
    }
    // A zero Resource shows no warning; the form only refocuses the password.
    if (answer.Resource != 0)
        ShowWarning(answer.Text);
    // While the service was asked the fields were disabled and the focus moved on to "Отмена".
    ePass->setFocus(Qt::OtherFocusReason);
    ePass->selectAll();
}

void TfLogin::bCancelClick() {
    reject();
}

void TfLogin::bRegisterClick() {
    // The handler carries this form and the address of OnUserChangeTag, and the same pair is later
    // passed to UnsubscribeOnUserChange.
    const TNotifyEvent handler{this, &OnUserChangeTag, [this](void*) { OnUserChange(); }};
    SubscribeOnUserChange(handler);
    FSubscribed = true;
    // The local struct's destructor unsubscribes and clears FSubscribed on every way out of this
    // method, including an exception from exec.
    struct TUnsubscribe {
        TfLogin* Form;
        TNotifyEvent Handler;
        ~TUnsubscribe() {
            UnsubscribeOnUserChange(Handler);
            Form->FSubscribed = false;
        }
    } unsubscribe{this, handler};
    // Recorded so a name that OnUserChange wrote during registration can be spotted afterwards,
    // even when the dialog was not accepted.
    const QString before = eName->text();
    TfRegister dialog(this);
    dialog.exec();
    // A new user's name is filled in; what is left to type is the password.
    if (eName->text() != before || dialog.result() == QDialog::Accepted)
        ePass->setFocus();
}

void TfLogin::OnUserChange() {
    // The text is set inside RunOnMainThread, so eName is changed on the main thread whichever
    // thread reported the change.
    RunOnMainThread([this] {
        // Only a name change is copied; token and other changes leave the field alone.
        if (CurrentUser().LastChangeEvent() == TUserChangeEvent::ceName)
            eName->setText(CurrentUser().Name());
    });
}

bool ShowLoginDialog(QWidget* Owner) {
    TfLogin dialog(Owner);
    dialog.exec();
    // The exec result is ignored: the answer is whether the current user now holds a token,
    // whatever way the dialog was closed.
    return CurrentUser().hasToken();
}
