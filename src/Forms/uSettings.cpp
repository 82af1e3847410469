/*
 * Keeps a single settings dialog for the run. ShowSettingsWindow makes it on first use as a child
 * of the window passed in; after that it only shows, raises and activates the same dialog.
 * "Закрыть" hides it rather than destroying it, so the same dialog with its frame is shown again
 * next time. SettingsWindow returns it, or null before the first show and after it is destroyed.
 */
#include "Forms/uSettings.h"

#include "Forms/Debug.h"
#include "Forms/uFrameAppSettings.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The QPointer turns null if the dialog is deleted, for example along with its owner, so the next
// show makes a new one.
QPointer<TSettingsForm> gSettingsForm;
}

TSettingsForm::TSettingsForm(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("SettingsForm"));
    setWindowTitle(QStringLiteral("Настройки"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    FrameAppSettings1 = new TFrameAppSettings(this);
    FrameAppSettings1->setObjectName(QStringLiteral("FrameAppSettings1"));
    panelFooter = new QWidget(this);
    panelFooter->setObjectName(QStringLiteral("panelFooter"));
    bClose = new QPushButton(QStringLiteral("Закрыть"), panelFooter);
    bClose->setObjectName(QStringLiteral("bClose"));
    bClose->setDefault(true);
    bClose->setMinimumWidth(100);
    auto* footer = new QHBoxLayout(panelFooter);
    footer->setContentsMargins(8, 6, 8, 8);
    footer->addStretch();
    footer->addWidget(bClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FrameAppSettings1);
    layout->addWidget(panelFooter);
    FrameAppSettings1->setMinimumWidth(520);
    // The dialog takes its layout's size and cannot be resized; the frame's minimum of 520 px sets
    // the narrowest it can be.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(bClose, &QPushButton::clicked, this, Guarded(bClose, [this] { bCloseClick(); }));
}

void TSettingsForm::bCloseClick() { hide(); }

void ShowSettingsWindow(QWidget* MainWindow) {
    // MainWindow only counts when the dialog is first made; later calls with another window keep
    // the first owner.
    if (!gSettingsForm)
        gSettingsForm = new TSettingsForm(MainWindow);
    gSettingsForm->show();
    gSettingsForm->raise();
    gSettingsForm->activateWindow();
}

TSettingsForm* SettingsWindow() { return gSettingsForm; }
