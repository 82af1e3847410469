/*
 * Asks the user to pick one of a game's launch options in a modal dialog of radio buttons and
 * returns that option's command. CreateCommandsFromOptions must run before exec. The prompt class
 * wraps both steps, and RegisterLaunchOptionsDialog registers it as the launcher's prompt.
 */
#include "Forms/uLauchOptions.h"

#include "Forms/MsgBoxes.h"
#include "Service/AppLauncher/LaunchOptionsPrompt.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfLaunchOptions::TfLaunchOptions(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Варианты запуска"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(397, 310);

    grpCommands = new QGroupBox(this);
    grpCommands->setObjectName(QStringLiteral("grpCommands"));
    FItemsLayout = new QVBoxLayout(grpCommands);
    FItemsLayout->addStretch();
    // The group makes the radio buttons exclusive and maps the checked button back to its command
    // by id.
    FItems = new QButtonGroup(this);

    panelFooter = new QWidget(this);
    panelFooter->setObjectName(QStringLiteral("panelFooter"));
    panelFooter->setFixedHeight(41);
    bLauch = new QPushButton(QStringLiteral("Запустить"), panelFooter);
    bLauch->setObjectName(QStringLiteral("bLauch"));
    bLauch->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Отмена"), panelFooter);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    auto* footer = new QHBoxLayout(panelFooter);
    footer->setContentsMargins(8, 0, 8, 0);
    footer->addStretch();
    footer->addWidget(bLauch);
    footer->addWidget(bCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->setSpacing(0);
    layout->addWidget(grpCommands, 1);
    layout->addWidget(panelFooter);

    // Esc already rejects a QDialog.
    connect(bLauch, &QPushButton::clicked, this, &QDialog::accept);
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

int TfLaunchOptions::CreateCommandsFromOptions(const QStringList& Options) {
    for (const QString& option : Options) {
        const TLaunchOption split = SplitLaunchOption(option);
        auto* item = new QRadioButton(split.Caption, grpCommands);
        // The id is the command's index in Commands: with three options the ids are 0, 1 and 2.
        FItems->addButton(item, int(Commands.size()));
        // Keep the stretch last so the items stay at the top.
        FItemsLayout->insertWidget(FItemsLayout->count() - 1, item);
        Commands.append(split.Command);
    }
    if (!Commands.isEmpty()) {
        FItems->button(0)->setChecked(true);
        // The list takes the keys at once: arrows pick an option, Enter launches it.
        FItems->button(0)->setFocus();
    }
    // An empty list leaves nothing checked; the returned count tells the caller.
    return int(Commands.size());
}

QString TfLaunchOptions::GetSelectedCommand() const {
    const int index = FItems->checkedId();
    // checkedId is -1 when nothing is checked, which yields an empty command.
    return index >= 0 && index < Commands.size() ? Commands.at(index) : QString();
}

namespace {

class TLaunchOptionsDialogPrompt : public ILaunchOptionsPrompt {
public:
    bool SelectCommand(const QStringList& Options, QString& Command) override {
        TfLaunchOptions dialog(DialogOwner());
        dialog.CreateCommandsFromOptions(Options);
        // Cancel, Esc or closing the window all count as declining, and no command is set.
        if (dialog.exec() != QDialog::Accepted)
            return false;
        Command = dialog.GetSelectedCommand();
        // An accepted dialog with no options still returns true, with an empty command.
        return true;
    }
};

} // namespace

void RegisterLaunchOptionsDialog() { RegisterLaunchOptionsPrompt(std::make_unique<TLaunchOptionsDialogPrompt>()); }
