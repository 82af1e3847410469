/*
 * Builds the application's settings page and keeps each control tied to a stored setting: switches
 * are bound to Core and Runners variables, and every change is saved at once. The
 * browser-integration row shows either an enable or a disable button, picked by asking whether the
 * link protocol is registered. A click runs the protocol command on a pool thread and then
 * re-reads that state on the main thread. A DOSBox list offers the catalog build plus any system
 * builds found, and a spin box sets the download speed limit.
 */
#include "Forms/uFrameAppSettings.h"

#include "Base/MainThread.h"
#include "App/RunnerSettings.h"
#include "App/Settings.h"
#include "Platform/Wine.h"
#include "Forms/Debug.h"
#include "Forms/uFrameBoolOption.h"
#include "Service/UriProtocol.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Put into the caption of checkUpdateCore in place of its "%s" placeholder once the option exists.
const QString ApplicationTitle = QStringLiteral("Tarveno!");

TFrameBoolOption* MakeOption(QWidget* parent, const char* name, const QString& caption) {
    auto* option = new TFrameBoolOption(parent);
    option->setObjectName(QLatin1String(name));
    option->SetCaption(caption);
    return option;
}

// Returns a borderless panel holding one button and writes that button into the caller's pointer,
// so the member is set while the panel is built. With autoDefault off, the focused button does not
// become the default button.
QFrame* MakeButtonPanel(QWidget* parent, const char* name, QPushButton*& button, const char* buttonName,
                        const QString& text) {
    auto* panel = new QFrame(parent);
    panel->setObjectName(QLatin1String(name));
    button = new QPushButton(text, panel);
    button->setObjectName(QLatin1String(buttonName));
    button->setAutoDefault(false);
    button->setMinimumWidth(110);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    return panel;
}

} // namespace

TFrameAppSettings::TFrameAppSettings(QWidget* AOwner) : QFrame(AOwner) {
    setObjectName(QStringLiteral("FrameAppSettings"));
    // The "%s" stays literal until the constructor replaces it with ApplicationTitle further down.
    checkUpdateCore = MakeOption(this, "checkUpdateCore", QStringLiteral("Автоматически обновлять «%s»"));
    checkCheckForGameUpdate =
        MakeOption(this, "checkCheckForGameUpdate", QStringLiteral("Проверять наличие обновлений для игр"));
    checkCheckForComponentUpdate = MakeOption(this, "checkCheckForComponentUpdate",
                                              QStringLiteral("Проверять наличие обновлений для компонентов"));

    panelBrowserIntegration = new QFrame(this);
    panelBrowserIntegration->setObjectName(QStringLiteral("panelBrowserIntegration"));
    panelBrowserIntegration->setFixedHeight(39);
    txtBrowserIntegration = new QLabel(QStringLiteral("Интеграция с браузером"), panelBrowserIntegration);
    txtBrowserIntegration->setObjectName(QStringLiteral("txtBrowserIntegration"));
    // No administrator shield: the link handler is registered per user here.
    panelBrowserIntegrationEnable = MakeButtonPanel(panelBrowserIntegration, "panelBrowserIntegrationEnable",
                                                    bEnableUri, "bEnableUri", QStringLiteral("Включить"));
    panelBrowserIntegrationDisable = MakeButtonPanel(panelBrowserIntegration, "panelBrowserIntegrationDisable",
                                                     bDisableUri, "bDisableUri", QStringLiteral("Выключить"));
    auto* row = new QHBoxLayout(panelBrowserIntegration);
    row->setContentsMargins(8, 0, 8, 0);
    row->addWidget(txtBrowserIntegration, 1);
    row->addWidget(panelBrowserIntegrationEnable);
    row->addWidget(panelBrowserIntegrationDisable);
    connect(bEnableUri, &QPushButton::clicked, this, Guarded(bEnableUri, [this] { bEnableUriClick(); }));
    connect(bDisableUri, &QPushButton::clicked, this, Guarded(bDisableUri, [this] { bDisableUriClick(); }));

    checkCheckBrowserIntegrationStatus =
        MakeOption(this, "checkCheckBrowserIntegrationStatus",
                   QStringLiteral("Проверять состояние интеграции с браузером при запуске"));
    checkMinimizeToTray = MakeOption(this, "checkMinimizeToTray", QStringLiteral("Сворачивать в трей"));

    // The DOSBox of "dosbox" games: the service's build or one of the system's, kept in the settings so
    // that a component update does not undo it.
    panelDosBox = new QFrame(this);
    panelDosBox->setObjectName(QStringLiteral("panelDosBox"));
    txtDosBox = new QLabel(QStringLiteral("DOSBox для DOS-игр"), panelDosBox);
    txtDosBox->setObjectName(QStringLiteral("txtDosBox"));
    comboDosBox = new QComboBox(panelDosBox);
    comboDosBox->setObjectName(QStringLiteral("comboDosBox"));
    // The empty string stands for the catalog build, so an empty Runners::DosBox finds this item
    // at index 0.
    comboDosBox->addItem(QStringLiteral("Сборка из каталога"), QString());
    for (const QString& name : FindSystemDosBoxes())
        comboDosBox->addItem(QStringLiteral("Системный: %1").arg(name), name);
    txtDosBoxNote = new QLabel(panelDosBox);
    txtDosBoxNote->setObjectName(QStringLiteral("txtDosBoxNote"));
    txtDosBoxNote->setWordWrap(true);
    auto* dosRow = new QHBoxLayout;
    dosRow->addWidget(txtDosBox, 1);
    dosRow->addWidget(comboDosBox);
    auto* dosLayout = new QVBoxLayout(panelDosBox);
    dosLayout->setContentsMargins(8, 4, 8, 4);
    dosLayout->addLayout(dosRow);
    dosLayout->addWidget(txtDosBoxNote);
    // findData gives -1 when the saved name is not among the items. For example, a saved
    // "dosbox-x" that is no longer installed falls back to index 0, the catalog build.
    const int chosen = comboDosBox->findData(Runners::DosBox);
    comboDosBox->setCurrentIndex(chosen < 0 ? 0 : chosen);
    // A count of one means only the catalog item exists, because no system DOSBox was found. This
    // branch wins even when a saved name was also lost, so the note then shows only the install
    // hint.
    if (comboDosBox->count() == 1) {
        comboDosBox->setEnabled(false);
        txtDosBoxNote->setText(QStringLiteral("DOSBox не найден в системе (dosbox, dosbox-x, dosbox-staging). "
                                              "Чтобы играть в системном, установите его: sudo apt install dosbox"));
    } else if (chosen < 0 && !Runners::DosBox.isEmpty()) {
        txtDosBoxNote->setText(QStringLiteral("Выбранный ранее «%1» больше не найден в системе.").arg(Runners::DosBox));
    }
    // The note row takes space only when one of the two cases above set a text.
    txtDosBoxNote->setVisible(!txtDosBoxNote->text().isEmpty());
    connect(comboDosBox, &QComboBox::activated, this, Guarded(comboDosBox, [this] { comboDosBoxChange(); }));
    checkSharedWinePrefix = MakeOption(this, "checkSharedWinePrefix",
                                       QStringLiteral("Одна папка Wine (префикс) для всех Windows-игр"));

    panelSpeedLimit = new QFrame(this);
    panelSpeedLimit->setObjectName(QStringLiteral("panelSpeedLimit"));
    txtSpeedLimit = new QLabel(QStringLiteral("Ограничение скорости загрузки"), panelSpeedLimit);
    txtSpeedLimit->setObjectName(QStringLiteral("txtSpeedLimit"));
    spinSpeedLimit = new QSpinBox(panelSpeedLimit);
    spinSpeedLimit->setObjectName(QStringLiteral("spinSpeedLimit"));
    // The value is in KB/s, so the top is 10 × 1024 × 1024 = 10485760. Zero shows the special text
    // "Нет", and steps are 100.
    spinSpeedLimit->setRange(0, 10 * 1024 * 1024);
    spinSpeedLimit->setSingleStep(100);
    spinSpeedLimit->setSuffix(QStringLiteral(" КБ/с"));
    spinSpeedLimit->setSpecialValueText(QStringLiteral("Нет"));
    spinSpeedLimit->setValue(Core::DownloadSpeedLimitKB.load());
    spinSpeedLimit->setAccessibleName(txtSpeedLimit->text());
    txtSpeedLimit->setBuddy(spinSpeedLimit);
    auto* speedRow = new QHBoxLayout(panelSpeedLimit);
    speedRow->setContentsMargins(8, 4, 8, 4);
    speedRow->addWidget(txtSpeedLimit, 1);
    speedRow->addWidget(spinSpeedLimit);
    // The limit is applied on each value change, including every arrow step and each edit that
    // changes the value while typing.
    connect(spinSpeedLimit, &QSpinBox::valueChanged, this,
            Guarded(spinSpeedLimit, [this] { Core::SetDownloadSpeedLimit(spinSpeedLimit->value()); }));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(2);
    // The order here sets the order on screen: the speed limit row comes before the DOSBox row,
    // whatever order they were created in.
    for (QWidget* w : {static_cast<QWidget*>(checkUpdateCore), static_cast<QWidget*>(checkCheckForGameUpdate),
                       static_cast<QWidget*>(checkCheckForComponentUpdate),
                       static_cast<QWidget*>(panelBrowserIntegration),
                       static_cast<QWidget*>(checkCheckBrowserIntegrationStatus),
                       static_cast<QWidget*>(checkMinimizeToTray), static_cast<QWidget*>(panelSpeedLimit),
                       static_cast<QWidget*>(panelDosBox),
                       static_cast<QWidget*>(checkSharedWinePrefix)})
        layout->addWidget(w);
    layout->addStretch();

    // Every switch writes all core settings; they take effect at the next start.
    const auto save = [](TFrameBoolOption*) { Core::SaveSettings(); };
    checkUpdateCore->SetCaption(checkUpdateCore->Caption().replace(QStringLiteral("%s"), ApplicationTitle));
    checkUpdateCore->BindVariable(&Core::UpdatesCore);
    checkUpdateCore->OnCheckedChanged = save;
    checkCheckForGameUpdate->BindVariable(&Core::UpdatesApps);
    checkCheckForGameUpdate->OnCheckedChanged = save;
    checkCheckForComponentUpdate->BindVariable(&Core::UpdatesComponents);
    checkCheckForComponentUpdate->OnCheckedChanged = save;
    // Called with no timer, so it only sets the row from the current registration state.
    UpdateBrowserIntegrationControls();
    checkCheckBrowserIntegrationStatus->BindVariable(&Core::CheckBrowserIntegration);
    checkCheckBrowserIntegrationStatus->OnCheckedChanged = save;
    // Read when the main window is closed, so it takes effect at once.
    checkMinimizeToTray->BindVariable(&Core::MinimizeToTray);
    checkMinimizeToTray->OnCheckedChanged = save;
    checkSharedWinePrefix->BindVariable(&Runners::SharedWinePrefix);
    // The Wine prefix switch belongs to the runner settings, so it saves those instead of the core
    // ones.
    checkSharedWinePrefix->OnCheckedChanged = [](TFrameBoolOption*) { Runners::SaveSettings(); };
}

// Stores the item's data, not its caption: an empty string for the catalog build, or the bare
// system name.
void TFrameAppSettings::comboDosBoxChange() {
    Runners::DosBox = comboDosBox->currentData().toString();
    Runners::SaveSettings();
}

// When a timer triggers this check, it is stopped first, so the check runs once per start of that
// timer.
void TFrameAppSettings::UpdateBrowserIntegrationControls(QTimer* Timer) {
    if (Timer)
        Timer->stop();
    const bool registered = IsUrlProtocolRegistered();
    panelBrowserIntegrationEnable->setVisible(!registered);
    panelBrowserIntegrationDisable->setVisible(registered);
    // The buttons are re-enabled here after ExecuteCmd disabled both of them, and only the visible
    // one can be clicked.
    bEnableUri->setEnabled(!registered);
    bDisableUri->setEnabled(registered);
}

void TFrameAppSettings::bEnableUriClick() { ExecuteCmd(QLatin1String(RegisterUrlProtocolWord)); }

void TFrameAppSettings::bDisableUriClick() { ExecuteCmd(QLatin1String(UnregisterUrlProtocolWord)); }

// Both buttons stay disabled from the click until the command's job reports back, so a second
// command cannot start while one runs.
void TFrameAppSettings::ExecuteCmd(const QString& Cmd) {
    bEnableUri->setEnabled(false);
    bDisableUri->setEnabled(false);
    // The job may finish after the frame is destroyed; the QPointer then reads null and the
    // refresh is skipped.
    QPointer<TFrameAppSettings> self(this);
    // The command runs off the main thread, on Qt's shared pool rather than TileWorkPool.
    QThreadPool::globalInstance()->start([self, Cmd] {
        // Any exception is swallowed here, so the refresh below always follows, whether the
        // command worked or not.
        try {
            RunUrlProtocolCommand(Cmd);
        } catch (...) {
            // Silent, like every protocol command; the row shows the state that resulted.
        }
        // The controls are widgets, so the state is re-read and applied only on the main thread.
        QueueOnMainThread([self] {
            if (self)
                self->UpdateBrowserIntegrationControls();
        });
    });
}
