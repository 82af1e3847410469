/*
 * Routes every user message one of two ways. While a hook is set, the message is packed into a
 * TMessageRecord and the hook's answer is returned. Otherwise a modal QMessageBox or
 * TDetailsDialog is built on the stack, parented to DialogOwner(), and run with exec. The plain
 * boxes share Show, which picks the icon and gives Yes/No Russian labels. The details dialog lays
 * itself out by hand from font metrics and folds its memo in and out by changing its fixed height.
 * The hook and the owner are file-wide state read at each call.
 */
#include "Forms/MsgBoxes.h"

#include "Forms/Debug.h"
#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace {

// The current hook; while it is empty, real dialogs are shown. TScopedMessageBoxHook swaps it in
// and out, so guards nest.
TMessageBoxHook gHook;
// A QPointer, so a destroyed owner reads as null instead of dangling; boxes then open without a
// parent.
QPointer<QWidget> gDialogOwner;

// Our texts break lines with carriage returns; Qt's labels only break on line feeds.
QString DisplayText(QString text) {
    // CRLF pairs must go first: replacing lone '\r' first would turn "a\r\nb" into "a\n\nb", an
    // empty line between the two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QMessageBox::Icon IconOf(TMsgDlgType kind) {
    switch (kind) {
    case TMsgDlgType::mtWarning: return QMessageBox::Warning;
    case TMsgDlgType::mtError: return QMessageBox::Critical;
    case TMsgDlgType::mtInformation: return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation: return QMessageBox::Question;
    }
    // Reached only for a value outside the four enumerators, since every case returns.
    return QMessageBox::NoIcon;
}

QStyle::StandardPixmap PixmapOf(TMsgDlgType kind) {
    switch (kind) {
    case TMsgDlgType::mtWarning: return QStyle::SP_MessageBoxWarning;
    case TMsgDlgType::mtError: return QStyle::SP_MessageBoxCritical;
    case TMsgDlgType::mtInformation: return QStyle::SP_MessageBoxInformation;
    case TMsgDlgType::mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    }
    return QStyle::SP_MessageBoxInformation;
}

// Shows a plain box, or hands it to the hook. Returns true for "Yes".
bool Show(TMsgDlgType kind, const QString& title, const QString& text, bool question,
          TDefaultAnswer defaultAnswer = TDefaultAnswer::Yes) {
    // With a hook no window appears. The hook's answer is returned as is, and callers of plain
    // messages ignore it.
    if (gHook) {
        TMessageRecord record;
        record.Kind = kind;
        record.Title = title;
        record.Text = text;
        record.Question = question;
        record.Default = defaultAnswer;
        return gHook(record);
    }
    // exec returns the clicked standard button, so only Yes gives true; a plain box answers Ok and
    // Show returns false.
    QMessageBox box(IconOf(kind), title, DisplayText(text),
                    question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
                    DialogOwner());
    if (question) {
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Да"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Нет"));
        // Escape always answers No, whichever answer Enter gives.
        box.setDefaultButton(defaultAnswer == TDefaultAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    // Some desktop themes put stock pictures on the standard buttons; they clash with the flat look.
    for (QAbstractButton* button : box.buttons())
        button->setIcon(QIcon());
    return box.exec() == QMessageBox::Yes;
}

} // namespace

QWidget* DialogOwner() {
    return gDialogOwner.data();
}

void SetDialogOwner(QWidget* Owner) {
    gDialogOwner = Owner;
}

QString MessageTitle(TMsgDlgType Kind) {
    switch (Kind) {
    case TMsgDlgType::mtWarning: return QStringLiteral("Внимание");
    case TMsgDlgType::mtError: return QStringLiteral("Ошибка");
    case TMsgDlgType::mtInformation: return QStringLiteral("Информация");
    case TMsgDlgType::mtConfirmation: return QStringLiteral("Подтверждение");
    }
    return QString();
}

void ShowWarning(const QString& Text) {
    Show(TMsgDlgType::mtWarning, MessageTitle(TMsgDlgType::mtWarning), Text, false);
}

void ShowError(const QString& Text) {
    Show(TMsgDlgType::mtError, MessageTitle(TMsgDlgType::mtError), Text, false);
}

void ShowInfo(const QString& Text) {
    Show(TMsgDlgType::mtInformation, MessageTitle(TMsgDlgType::mtInformation), Text, false);
}

bool AskConfirmation(const QString& Text, TDefaultAnswer Default) {
    return Show(TMsgDlgType::mtConfirmation, MessageTitle(TMsgDlgType::mtConfirmation), Text, true, Default);
}

// The warning icon with the confirmation title: the picture warns while the question keeps its
// usual heading.
bool AskWarningConfirmation(const QString& Text, TDefaultAnswer Default) {
    return Show(TMsgDlgType::mtWarning, MessageTitle(TMsgDlgType::mtConfirmation), Text, true, Default);
}

void ShowErrorWithDetails(const QString& Text, const QString& Details) {
    // Whitespace-only details count as blank, so "  \n" gives the plain error box.
    if (Details.trimmed().isEmpty())
        ShowError(Text);
    else
        ShowDetailsDialog(Text, Details, TMsgDlgType::mtError);
}

void ShowDetailsDialog(const QString& Text, const QString& Details, TMsgDlgType Kind) {
    // The record leaves Question false, so the hook's return value is not used.
    if (gHook) {
        TMessageRecord record;
        record.Kind = Kind;
        record.Title = MessageTitle(Kind);
        record.Text = Text;
        record.Details = Details;
        gHook(record);
        return;
    }
    TDetailsDialog dialog(Text, Details, Kind, DialogOwner());
    // Beeps before exec, because exec blocks until the dialog closes.
    QApplication::beep();
    dialog.exec();
}

TDetailsDialog::TDetailsDialog(const QString& Text, const QString& Details, TMsgDlgType Kind, QWidget* Parent)
    : QDialog(Parent) {
    setObjectName(QStringLiteral("DetailsDialog"));
    setWindowTitle(MessageTitle(Kind));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);

    const int margin = 12;
    const int iconSize = 32;

    Image = new QLabel(this);
    Image->setObjectName(QStringLiteral("Image"));
    // Drawn for the screen's scale: a 32-pixel picture blown up on a 2x screen is blurred.
    Image->setPixmap(style()->standardIcon(PixmapOf(Kind), nullptr, this)
                         .pixmap(QSize(iconSize, iconSize), devicePixelRatio()));
    Image->setFixedSize(iconSize, iconSize);

    Message = new QLabel(DisplayText(Text), this);
    Message->setObjectName(QStringLiteral("Message"));
    Message->setWordWrap(true);
    Message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The widest line at the label's font. A 300 px line gives labelWidth 304; 50 px is raised to
    // 120; 600 px is cut to 440, and the text wraps.
    int textWidth = 0;
    for (const QString& line : Message->text().split(QLatin1Char('\n')))
        textWidth = std::max(textWidth, Message->fontMetrics().horizontalAdvance(line));
    const int labelWidth = std::clamp(textWidth + 4, 120, 440);
    // With word wrap on, this is the height of the text wrapped at labelWidth.
    const int labelHeight = Message->heightForWidth(labelWidth);

    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bDetails = new QPushButton(QStringLiteral("<< Показать"), this);
    bDetails->setObjectName(QStringLiteral("bDetails"));
    bDetails->setToolTip(QStringLiteral("Показать дополнительную информацию, связанную с ошибкой"));
    // Not auto-default, so taking focus does not make it the dialog's default; OK stays the
    // default.
    bDetails->setAutoDefault(false);
    // "tag" holds the fold state: 0 folded, 1 shown. DetailsShown reads it and ToggleDetails flips
    // it.
    bDetails->setProperty("tag", 0);
    // Both buttons take the wider of the two sizes, so neither text is cut.
    const int buttonWidth = std::max({75, bOK->sizeHint().width(), bDetails->sizeHint().width()});
    const int buttonHeight = std::max(bOK->sizeHint().height(), bDetails->sizeHint().height());

    const int textLeft = margin + iconSize + margin;
    // The buttons sit 16 px below the taller of the icon and the text.
    const int buttonTop = margin + std::max(iconSize, labelHeight) + 16;
    // Example: labelWidth 304 gives 12+32+12+304+12 = 372; with buttons 75 wide, 3*75 = 225, so
    // the client is 372 wide.
    const int clientWidth = std::max(textLeft + labelWidth + margin, 3 * buttonWidth);
    // The two buttons are centred with a 4 px gap. For width 372: 186-2-75 = 109 for details, and
    // OK starts at 109+75+4 = 188.
    const int detailsLeft = clientWidth / 2 - 2 - buttonWidth;
    bDetails->setGeometry(detailsLeft, buttonTop, buttonWidth, buttonHeight);
    bOK->setGeometry(detailsLeft + buttonWidth + 4, buttonTop, buttonWidth, buttonHeight);
    bOK->setDefault(true);
    // Both the memo's top and the dialog's height while the details are folded.
    FMemoTop = buttonTop + buttonHeight + margin;

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setPlainText(DisplayText(Details));
    Memo->setFocusPolicy(Qt::NoFocus);
    // Disabled while folded; ToggleDetails enables it whenever it shows the memo.
    Memo->setEnabled(false);
    // Long lines (a path, a server's answer) wrap: the memo has no horizontal scroll bar to reach them.
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window's own background, so the details read as part of the dialog.
    Memo->setStyleSheet(QStringLiteral("QPlainTextEdit#Memo { background-color: transparent; }"));
    // blockCount counts the lines split by line feeds, not the lines made by wrapping.
    const int lineCount = Memo->document()->blockCount();
    // A few short lines need no bar; wrapped ones may, so it comes when they overflow.
    Memo->setVerticalScrollBarPolicy(lineCount > 3 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    // Six lines tall, plus the frame and the document margin on both sides.
    const int memoHeight = Memo->fontMetrics().lineSpacing() * 6 + 2 * Memo->frameWidth() +
                           static_cast<int>(Memo->document()->documentMargin() * 2);
    // Full width at x 0 and placed at the folded height, so it is seen only once the fixed height
    // grows.
    Memo->setGeometry(0, FMemoTop, clientWidth, memoHeight);

    // The text sits in the middle of the space above the buttons.
    Image->move(margin, buttonTop / 2 - iconSize / 2);
    // Text and icon are each centred vertically on buttonTop/2, the middle of the space above the
    // buttons.
    Message->setGeometry(textLeft, buttonTop / 2 - labelHeight / 2, labelWidth, labelHeight);

    // Starts folded; the ToggleDetails call at the end unfolds it.
    setFixedSize(clientWidth, FMemoTop);
    // Centred for the unfolded height, on the parent's screen or else the primary one, so
    // unfolding keeps the memo on screen.
    if (const QScreen* screen = Parent ? Parent->screen() : QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(clientWidth / 2, (FMemoTop + memoHeight) / 2));

    connect(bOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bDetails, &QPushButton::clicked, this, Guarded(bDetails, [this] { ToggleDetails(); }));

    bOK->setFocus();
    // Flips tag from 0 to 1: the dialog opens with the details shown.
    ToggleDetails();
}

bool TDetailsDialog::DetailsShown() const {
    return bDetails->property("tag").toInt() == 1;
}

void TDetailsDialog::ToggleDetails() {
    if (DetailsShown()) {
        bDetails->setText(QStringLiteral("<< Показать"));
        // Width never changes; only the fixed height moves between FMemoTop and FMemoTop plus the
        // memo's height.
        setFixedSize(width(), FMemoTop);
        Memo->setEnabled(false);
        bDetails->setProperty("tag", 0);
    } else {
        bDetails->setText(QStringLiteral(">> Скрыть"));
        setFixedSize(width(), FMemoTop + Memo->height());
        Memo->setEnabled(true);
        bDetails->setProperty("tag", 1);
    }
}

// The previous hook is moved out, so gHook is briefly empty until the next line. Each destructor
// restores what its own guard replaced, so guards must end in the reverse order of their making.
TScopedMessageBoxHook::TScopedMessageBoxHook(TMessageBoxHook Hook) : FPrevious(std::move(gHook)) {
    gHook = std::move(Hook);
}

TScopedMessageBoxHook::~TScopedMessageBoxHook() {
    gHook = std::move(FPrevious);
}
