/*
 * Builds the registration dialog and runs one registration. The four texts are checked first by
 * ValidateRegistration, then sent by ::Register inside RunWhileCancellable, which is handed the
 * four edits and the waiting label. A refused answer puts the focus on the edit it names and shows
 * its text; an accepted one shows its text and closes the dialog as accepted. ValidateInput and
 * Register share EditOf to turn the field named in an answer into an edit, and bOKClick keeps the
 * button disabled for as long as Register runs.
 */
#include "Forms/uRegister.h"

#include "Forms/Debug.h"
#include "Forms/MsgBoxes.h"
#include "Service/Account.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfRegister::TfRegister(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("fRegister"));
    setWindowTitle(QStringLiteral("Регистрация нового пользователя"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(480, 243);

    auto* edits = new QGridLayout;
    edits->setHorizontalSpacing(10);
    edits->setVerticalSpacing(10);
    // Each call appends one label and edit pair as a new grid row. The row number is the grid's
    // row count at that moment, so the rows appear in call order.
    const auto addRow = [this, edits](QLabel*& label, QLineEdit*& edit, const char* labelName,
                                      const char* editName, const QString& text, bool secret) {
        label = new QLabel(text, this);
        label->setObjectName(QLatin1String(labelName));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(editName));
        if (secret)
            edit->setEchoMode(QLineEdit::Password);
        label->setBuddy(edit);
        const int row = edits->rowCount();
        edits->addWidget(label, row, 0);
        edits->addWidget(edit, row, 1);
    };
    addRow(txtUserName, eName, "txtUserName", "eName", QStringLiteral("Имя пользователя"), false);
    addRow(txtEmail, eEmail, "txtEmail", "eEmail", QStringLiteral("Электронная почта"), false);
    addRow(txtPass, ePass, "txtPass", "ePass", QStringLiteral("Пароль"), true);
    addRow(txtPassConfirm, ePassConfirm, "txtPassConfirm", "ePassConfirm", QStringLiteral("Подтвердить пароль"),
           true);
    // The edit column takes all the spare width; the labels keep their natural width on the left.
    edits->setColumnStretch(1, 1);

    bOK = new QPushButton(QStringLiteral("Зарегистрировать"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    // Enter in any edit presses "Зарегистрировать". "Отмена" is not auto-default, so giving it the
    // focus does not make it take Enter.
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    bCancel->setAutoDefault(false);
    txtWaiting = new QLabel(QStringLiteral("Ожидание ответа сервера..."), this);
    txtWaiting->setObjectName(QStringLiteral("txtWaiting"));
    // Hidden until a request is under way.
    txtWaiting->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(txtWaiting);
    buttons->addStretch();
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(30, 24, 30, 16);
    layout->addLayout(edits);
    layout->addStretch();
    layout->addLayout(buttons);

    // The tab order follows the rows top to bottom, then the two buttons.
    setTabOrder(eName, eEmail);
    setTabOrder(eEmail, ePass);
    setTabOrder(ePass, ePassConfirm);
    setTabOrder(ePassConfirm, bOK);
    setTabOrder(bOK, bCancel);
    eName->setFocus();

    connect(bOK, &QPushButton::clicked, this, Guarded(bOK, [this] { bOKClick(); }));
    connect(bCancel, &QPushButton::clicked, this, Guarded(bCancel, [this] { bCancelClick(); }));
}

void TfRegister::bOKClick() {
    // "Отмена" stays: it leaves a wait on a service that does not answer.
    bOK->setEnabled(false);
    // The destructor enables bOK again on every way out of bOKClick: an early return on bad input,
    // a refusal, success, or an exception thrown during unwinding.
    struct TEnableAfter {
        TfRegister* F;
        ~TEnableAfter() { F->bOK->setEnabled(true); }
    } enable{this};
    Register();
}

void TfRegister::bCancelClick() {
    reject();
}

void TfRegister::ShowFieldError(const QString& Text, QLineEdit* Edit) {
    // A null Edit, when the answer names no field, only shows the warning.
    if (Edit)
        Edit->setFocus();
    ShowWarning(Text);
}

namespace {

// Turns the field named in an answer into its edit. None, and any value not listed here, give
// null. ePassConfirm is never returned, so no answer moves the focus there.
QLineEdit* EditOf(TfRegister& form, TAccountField field) {
    switch (field) {
    case TAccountField::Name: return form.eName;
    case TAccountField::Email: return form.eEmail;
    case TAccountField::Password: return form.ePass;
    case TAccountField::None: break;
    }
    return nullptr;
}

} // namespace

bool TfRegister::ValidateInput() {
    const TAccountAnswer answer =
        ValidateRegistration(eName->text(), eEmail->text(), ePass->text(), ePassConfirm->text());
    // The check runs locally, with no stop token, and only its Accepted, Text and Focus parts are
    // used.
    if (!answer.Accepted)
        ShowFieldError(answer.Text, EditOf(*this, answer.Focus));
    return answer.Accepted;
}

void TfRegister::Register() {
    // Bad input is reported before any request is made.
    if (!ValidateInput())
        return;
    TAccountAnswer answer;
    // The texts are read before the wait starts, so the request works from plain strings rather
    // than from the edits.
    const QString name = eName->text(), email = eEmail->text(), password = ePass->text(),
                  confirm = ePassConfirm->text();
    RunWhileCancellable(this, {eName, eEmail, ePass, ePassConfirm}, txtWaiting, [&](std::stop_token stop) {
        answer = ::Register(name, email, password, confirm, stop);
    });
    // A refusal from the service is shown like a local one, and the dialog stays open for another
    // try.
    if (!answer.Accepted) {
        ShowFieldError(answer.Text, EditOf(*this, answer.Focus));
        return;
    }
    // Success shows the service's own text; accept() then ends the dialog's exec with the Accepted
    // result.
    ShowInfo(answer.Text);
    accept();
}
