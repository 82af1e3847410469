#include "Forms/KeyboardAccess.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>

namespace {

class TEnterPressesFocusedButton : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(Event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
            (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        // A button that is or may become the default handles Return itself; any other would hand it on
        // to the dialog's default button.
        auto* button = qobject_cast<QPushButton*>(Watched);
        if (!button || !button->hasFocus() || !button->isEnabled() || button->isDefault() || button->autoDefault())
            return false;
        button->click();
        return true;
    }
};

} // namespace

void InstallKeyboardAccess() {
    static QPointer<TEnterPressesFocusedButton> filter;
    if (filter)
        return;
    filter = new TEnterPressesFocusedButton(qApp);
    qApp->installEventFilter(filter);
}
