#pragma once

// Walks the accessibility tree of a window as a screen reader does and lists every element a user can
// act on that has no name to be read out.

#include <QAccessible>
#include <QStringList>
#include <QWidget>

namespace a11y {

inline bool Interactive(const QAccessibleInterface* Item) {
    switch (Item->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ListItem:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonDropGrid:
    case QAccessible::Link:
    case QAccessible::ProgressBar:
        return true;
    default:
        return Item->state().focusable;
    }
}

// "role name (object name)" of every visible interactive element without a name, with its path.
inline QStringList UnnamedInteractive(QAccessibleInterface* Item, const QString& Path = QString(), int Depth = 0) {
    QStringList found;
    if (!Item || !Item->isValid() || Depth > 40 || Item->state().invisible)
        return found;
    const QString here = Path + QStringLiteral("/") + QString::number(Item->role(), 16) +
                         (Item->object() ? QStringLiteral(":") + Item->object()->objectName() : QString());
    if (Interactive(Item) && Item->text(QAccessible::Name).trimmed().isEmpty())
        found << here;
    for (int i = 0; i < Item->childCount(); ++i)
        found += UnnamedInteractive(Item->child(i), here, Depth + 1);
    return found;
}

inline QStringList UnnamedInteractive(QWidget* Window) {
    return UnnamedInteractive(QAccessible::queryAccessibleInterface(Window));
}

// The names of every element under Item, in tree order: what a reader can reach.
inline QStringList Names(QAccessibleInterface* Item, int Depth = 0) {
    QStringList names;
    if (!Item || Depth > 40)
        return names;
    names << Item->text(QAccessible::Name);
    for (int i = 0; i < Item->childCount(); ++i)
        names += Names(Item->child(i), Depth + 1);
    return names;
}

} // namespace a11y
