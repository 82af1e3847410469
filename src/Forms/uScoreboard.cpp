/*
 * Shows an app's scoreboards in a modal dialog, one page per board. AssignApp takes the key and
 * board list from the library item and builds one empty page per board. A board's frame is made
 * and loaded only when its page first becomes current. ShowScoreboards is the entry point: it does
 * nothing for an app without scoreboards, places the dialog over the owner within that owner's
 * screen, and runs it modally.
 */
#include "Forms/uScoreboard.h"

#include "Forms/Debug.h"
#include "Forms/uFrameScoreboard.h"
#include "Service/AppsLibrary.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int InitialWidth = 635;
constexpr int InitialHeight = 578;

} // namespace

TfScoreboard::TfScoreboard(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("fScoreboard"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The width is held at 635. The height may shrink to half of 578, which is 289.
    resize(InitialWidth, InitialHeight);
    setMinimumSize(InitialWidth, InitialHeight / 2);
    setMaximumWidth(InitialWidth);

    PageControl = new QTabWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    PageControl->setAccessibleName(QStringLiteral("Таблицы очков"));
    PageControl->setDocumentMode(true);

    panelFooter = new QFrame(this);
    panelFooter->setObjectName(QStringLiteral("panelFooter"));
    panelFooter->setFixedHeight(41);
    bClose = new QPushButton(QStringLiteral("Закрыть"), panelFooter);
    bClose->setObjectName(QStringLiteral("bClose"));
    bClose->setDefault(true);
    auto* footer = new QHBoxLayout(panelFooter);
    footer->setContentsMargins(8, 4, 8, 4);
    footer->addStretch();
    footer->addWidget(bClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PageControl, 1);
    layout->addWidget(panelFooter);

    // Esc reaches QDialog::reject, which closes as "Закрыть" does.
    connect(bClose, &QPushButton::clicked, this, &QDialog::reject);
    connect(PageControl, &QTabWidget::currentChanged, this, Guarded(PageControl, [this] { PageControlChange(); }));
}

void TfScoreboard::AssignApp(const TAppLibraryItem& App) {
    FKey = App.PublicKey;
    setWindowTitle(QStringLiteral("%1 - таблица очков").arg(App.Name));
    // An app without a config gives an empty list: no pages are built and nothing is loaded.
    FBoards = App.AppConfig() ? App.AppConfig()->Scoreboards : QList<TScoreboardLine>();
    BuildTabs();
}

void TfScoreboard::BuildTabs() {
    {
        // Adding the first page makes it current; it is loaded once, below.
        const QSignalBlocker quiet(PageControl);
        for (const TScoreboardLine& board : FBoards) {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("tabBoard%1").arg(board.Id));
            // The board id rides on the page as "tag"; PageControlChange reads it back.
            page->setProperty("tag", board.Id);
            auto* pageLayout = new QVBoxLayout(page);
            pageLayout->setContentsMargins(0, 0, 0, 0);
            PageControl->addTab(page, board.Title);
        }
    }
    // With a single board the tabs are pointless, so the bar is hidden and its text blanked.
    const bool single = FBoards.size() == 1;
    PageControl->tabBar()->setVisible(!single);
    if (single) {
        PageControl->setTabText(0, QString());
        // The tab widget hands its focus to the tab bar, hidden here: Tab would stop on nothing.
        PageControl->setFocusPolicy(Qt::NoFocus);
        PageControl->tabBar()->setFocusPolicy(Qt::NoFocus);
        bClose->setFocus(Qt::OtherFocusReason);
    }
    // With signals blocked, setCurrentIndex(0) emits nothing, and it would not emit anyway when
    // the first page is already current. So the load is called directly; if a signal did fire, the
    // frame check in PageControlChange would stop a second load.
    if (!FBoards.isEmpty()) {
        PageControl->setCurrentIndex(0);
        PageControlChange();
    }
}

void TfScoreboard::PageControlChange() {
    QWidget* page = PageControl->currentWidget();
    // A page that already has its frame is left alone, so going back to a tab does not reload it.
    if (!page || page->findChild<TFrameScoreboard*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    const quint32 boardId = page->property("tag").toUInt();
    auto* frame = new TFrameScoreboard(page);
    frame->setObjectName(QStringLiteral("FrameScoreBoard%1").arg(boardId));
    page->layout()->addWidget(frame);
    frame->AssignApp(FKey, boardId);
}

void ShowScoreboards(QWidget* Owner, const TAppLibraryItem& App) {
    // An app with no config or no scoreboards gets no dialog at all.
    if (!App.AppConfig() || !App.AppConfig()->hasScoreboards())
        return;
    TfScoreboard form(Owner);
    form.AssignApp(App);
    if (Owner) {
        // Centred on the tile itself rather than on the window that holds it, kept on its screen.
        QRect frame(QPoint(), form.size());
        frame.moveCenter(Owner->mapToGlobal(Owner->rect().center()));
        if (const QScreen* screen = Owner->screen()) {
            const QRect area = screen->availableGeometry();
            // Keeps the dialog on the owner's screen. Example: a 635 px dialog centred at x 1800
            // on a screen running from 0 to 1919 would start at 1483; it is clamped to 1919 − 635
            // = 1284. The std::max keeps the upper bound no lower than the lower one when the
            // dialog is wider than the screen, as std::clamp requires.
            frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - frame.width())));
            frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - frame.height())));
        }
        form.move(frame.topLeft());
    }
    // The dialog lives on the stack: exec returns once it is closed, and the dialog goes with this
    // call.
    form.exec();
}
