/*
 * Keeps the whole text in FFull and re-elides what QLabel shows whenever the text, width or font
 * changes; the tooltip holds the whole text only while something is cut off.
 */
#include "Forms/ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

void TElidedLabel::SetFullText(const QString& Text) {
    FFull = Text;
    setAccessibleName(Text);
    Elide();
}

QSize TElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("W…")), QLabel::minimumSizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* Event) {
    QLabel::resizeEvent(Event);
    Elide();
}

void TElidedLabel::changeEvent(QEvent* Event) {
    QLabel::changeEvent(Event);
    if (Event->type() == QEvent::FontChange)
        Elide();
}

void TElidedLabel::Elide() {
    const int room = contentsRect().width();
    const QString shown = fontMetrics().elidedText(FFull, Qt::ElideRight, room);
    // Skips setText when the shown text is unchanged, as on most resizes.
    if (shown != text())
        setText(shown);
    setToolTip(shown == FFull ? QString() : FFull);
}
