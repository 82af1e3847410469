/*
 * Asks whether to turn on the browser integration, with a "don't ask again" box. Both buttons
 * first store that choice. Yes then starts the registration command on the global thread pool and
 * accepts; No just rejects. Escape without modifiers clicks No. RegisterBrowserIntegrationDialog
 * installs a prompt that runs this dialog modally.
 */
#include "Forms/uConfirmBrowserIntegrationForm.h"

#include "Forms/Debug.h"
#include "Base/Exceptions.h"
#include "App/Settings.h"
#include "Service/UriProtocol.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

TConfirmBrowserIntegrationForm::TConfirmBrowserIntegrationForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ConfirmBrowserIntegrationForm"));
    setWindowTitle(QStringLiteral("Интеграция с браузером"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    txtLongRead = new QLabel(QStringLiteral("Похоже, что интеграция с браузером отключена."), this);
    txtLongRead->setObjectName(QStringLiteral("txtLongRead"));
    txtLongRead->setWordWrap(true);
    txtLongRead->setAlignment(Qt::AlignCenter);
    txtLongRead->setMinimumSize(320, 60);

    // No shield on the button: registering the scheme needs no administrator rights here.
    bYes = new QPushButton(QStringLiteral("Включить"), this);
    bYes->setObjectName(QStringLiteral("bYes"));
    bYes->setDefault(true);
    bNo = new QPushButton(QStringLiteral("Нет"), this);
    bNo->setObjectName(QStringLiteral("bNo"));
    bNo->setAutoDefault(false);
    checkDoNotAsk = new QCheckBox(QStringLiteral("Больше не спрашивать"), this);
    checkDoNotAsk->setObjectName(QStringLiteral("checkDoNotAsk"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(bYes);
    buttons->addWidget(bNo);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(txtLongRead, 1);
    layout->addLayout(buttons);
    layout->addWidget(checkDoNotAsk);
    // The window takes the layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(bYes, &QPushButton::clicked, this, Guarded(bYes, [this] { bYesClick(); }));
    connect(bNo, &QPushButton::clicked, this, Guarded(bNo, [this] { bNoClick(); }));
}

void TConfirmBrowserIntegrationForm::StoreDoNotAsk() {
    // The setting is the inverse of the box. If the box is checked and CheckBrowserIntegration is
    // already false, they differ and nothing is saved. If both are true, the setting becomes false
    // and is saved.
    if (checkDoNotAsk->isChecked() != Core::CheckBrowserIntegration)
        return;
    Core::CheckBrowserIntegration = !checkDoNotAsk->isChecked();
    try {
        Core::SaveSettings();
    } catch (const Exception&) {
        // The choice still holds for this run.
    }
}

void TConfirmBrowserIntegrationForm::bYesClick() {
    StoreDoNotAsk();
    // The dialog closes without waiting for the registration. Any failure in it is swallowed on
    // the pool thread.
    QThreadPool::globalInstance()->start([] {
        try {
            RunUrlProtocolCommand(QLatin1String(RegisterUrlProtocolWord));
        } catch (...) {
            // Background work is silent; the settings window shows whether it worked.
        }
    });
    accept();
}

void TConfirmBrowserIntegrationForm::bNoClick() {
    StoreDoNotAsk();
    reject();
}

void TConfirmBrowserIntegrationForm::keyPressEvent(QKeyEvent* event) {
    RunGuarded(this, [&] {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            // Going through the button's click stores the "don't ask" choice just as No does.
            bNo->click();
            return;
        }
        QDialog::keyPressEvent(event);
    });
}

namespace {

class TBrowserIntegrationDialogPrompt : public IBrowserIntegrationPrompt {
public:
    void ShowModal(QObject* Owner) override {
        // The owner becomes the parent only if it is a widget; otherwise the cast gives null and
        // the dialog is top-level.
        TConfirmBrowserIntegrationForm dialog(qobject_cast<QWidget*>(Owner));
        dialog.exec();
    }
};

} // namespace

void RegisterBrowserIntegrationDialog() {
    RegisterBrowserIntegrationPrompt(std::make_unique<TBrowserIntegrationDialogPrompt>());
}
