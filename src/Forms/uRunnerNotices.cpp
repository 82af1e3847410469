/*
 * Gives the launcher its dialog-based runner notices and registers them. Each game key has at most
 * one non-modal busy window at a time, and a table by key lets HidePreparing close the right one.
 * A start failure is shown as an error message with details.
 */
#include "Forms/uRunnerNotices.h"

#include "Forms/Debug.h"
#include "Forms/MsgBoxes.h"
#include "Service/AppLauncher/Sessions.h"

#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

class TRunnerNoticesDialogs : public IRunnerNotices {
public:
    void ShowPreparing(const QString& Key, const QString& Text) override {
        // A second ShowPreparing for the same key closes the earlier window first.
        HidePreparing(Key);
        auto* dialog = new QDialog(DialogOwner());
        dialog->setObjectName(QStringLiteral("fPreparingWine"));
        dialog->setWindowTitle(QStringLiteral("Подготовка к запуску"));
        // Closing the window deletes it, whether HidePreparing closes it or the user does. The
        // QPointer in FDialogs then turns null, so hiding that key later does nothing.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Carriage returns in Text become line feeds for the label.
        auto* label = new QLabel(QString(Text).replace(QLatin1Char('\r'), QLatin1Char('\n')), dialog);
        label->setObjectName(QStringLiteral("txtMessage"));
        label->setWordWrap(true);
        auto* bar = new QProgressBar(dialog);
        bar->setRange(0, 0); // busy: Wine tells nothing of its progress
        bar->setTextVisible(false);
        auto* layout = new QVBoxLayout(dialog);
        layout->addWidget(label);
        layout->addWidget(bar);
        dialog->setMinimumWidth(420);
        dialog->show();
        FDialogs.insert(Key, dialog);
    }
    void HidePreparing(const QString& Key) override {
        // The key is removed from the table even when its window is already gone.
        if (QPointer<QDialog> dialog = FDialogs.take(Key))
            dialog->close();
    }
    void ShowStartFailure(const QString& Text, const QString& Details) override {
        RunGuarded(nullptr, [&] { ShowErrorWithDetails(Text, Details); });
    }

private:
    QHash<QString, QPointer<QDialog>> FDialogs;
};

} // namespace

void RegisterRunnerNoticesDialogs() {
    RegisterRunnerNotices(std::make_unique<TRunnerNoticesDialogs>());
}
