#pragma once

#include <QLabel>

// A one-line label that ends a text too long for its width with "…" instead of cutting it mid-word. The
// whole text stays its tooltip and what a screen reader reads.
class TElidedLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    void SetFullText(const QString& Text);
    const QString& FullText() const { return FFull; }
    // Small, so that a layout may give the label less room than its whole text needs.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void Elide();
    QString FFull;
};
