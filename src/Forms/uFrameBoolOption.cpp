/*
 * A captioned row with a painted on/off switch that can be tied to a bool. BindVariable copies the
 * variable into the switch. Each click then writes the switch back into it and calls
 * OnCheckedChanged, but only when the value really changed. TToggleSwitch draws itself from its
 * checked, enabled and focus state, and the row gives it a fixed size and the caption as its
 * accessible name.
 */
#include "Forms/uFrameBoolOption.h"

#include "Forms/Debug.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

TToggleSwitch::TToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    // Being checkable, a click flips isChecked before clicked is emitted, so BindUpdate reads the
    // new state.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TToggleSwitch::sizeHint() const { return {44, 22}; }

void TToggleSwitch::paintEvent(QPaintEvent*) {
    RunGuarded(this, [&] {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With the 44×22 size hint the track is 42×20 at (1,1), with a radius of 10, which draws a
        // pill; the knob is 16 across, at x = 3 when off and x = 43 − 2 − 16 = 25 when on.
        const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
        const qreal radius = track.height() / 2;
        const QColor accent = palette().color(QPalette::Highlight);
        const QColor off(0x3a, 0x3e, 0x44);
        QColor fill = isChecked() ? accent : off;
        // A disabled switch keeps its on or off colour, only darkened.
        if (!isEnabled())
            fill = fill.darker(160);
        // The focus ring is the only outline; without focus the track has no pen.
        p.setPen(hasFocus() ? QPen(accent.lighter(130), 1) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(track, radius, radius);
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        p.setPen(Qt::NoPen);
        p.setBrush(isEnabled() ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x8a, 0x8d, 0x92));
        p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    });
}

TFrameBoolOption::TFrameBoolOption(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("FrameBoolOption"));
    setFixedHeight(39);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    txtCaption = new QLabel(this);
    txtCaption->setObjectName(QStringLiteral("txtCaption"));
    txtCaption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    switchValue = new TToggleSwitch(this);
    switchValue->setObjectName(QStringLiteral("switchValue"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(txtCaption, 1);
    layout->addWidget(switchValue, 0, Qt::AlignVCenter);
    // clicked comes only from the user, not from setChecked, so BindVariable's SetChecked never
    // writes back into the variable.
    connect(switchValue, &QAbstractButton::clicked, this,
            Guarded(switchValue, [this] { BindUpdate(switchValue); }));
}

TFrameBoolOption::~TFrameBoolOption() { ClearBinding(); }

void TFrameBoolOption::BindVariable(bool* VariablePointer) {
    FBinding = VariablePointer;
    if (FBinding)
        SetChecked(*FBinding);
}

void TFrameBoolOption::BindUpdate(QObject*) {
    // Nothing is written and no callback runs when the variable already holds the switch's value,
    // or when nothing is bound.
    if (!FBinding || Checked() == *FBinding)
        return;
    *FBinding = Checked();
    if (OnCheckedChanged)
        OnCheckedChanged(this);
}

QString TFrameBoolOption::Caption() const { return txtCaption->text(); }
void TFrameBoolOption::SetCaption(const QString& Value) {
    txtCaption->setText(Value);
    // A screen reader names the switch by its row's caption.
    switchValue->setAccessibleName(Value);
}
bool TFrameBoolOption::Checked() const { return switchValue->isChecked(); }
void TFrameBoolOption::SetChecked(bool Value) { switchValue->setChecked(Value); }
