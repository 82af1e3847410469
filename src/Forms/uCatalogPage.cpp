/*
 * Shows a game's catalog page in one shared, reusable window. Show puts the library item's name,
 * description and cover up at once, then fills the side labels from the item's catalog page. If
 * the item has no page yet, LoadCatalogPage fetches one while the window keeps answering and
 * attaches it to the item. FShownKey records the game asked for last, so a fetch that finishes
 * after another Show is dropped. The cover is kept whole in FCover and rescaled to the label on
 * every show and resize.
 */
#include "Forms/uCatalogPage.h"
#include "Forms/Localization.h"

#include "Forms/Debug.h"
#include "Base/Cancellation.h"
#include "App/DataContracts.h"
#include "Service/AppsLibrary.h"
#include "Service/CatalogPageProvider.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A QPointer becomes null once the window is deleted, so CatalogPageWindow then makes a fresh one
// instead of using a dangling pointer.
QPointer<TfCatalogPage> gCatalogPage;

void SetBold(QLabel* label, bool bold) {
    QFont font = label->font();
    font.setBold(bold);
    label->setFont(font);
}

QFont SizedFont(const QFont& base, int points, bool bold) {
    QFont font = base;
    font.setPointSize(points);
    font.setBold(bold);
    return font;
}

} // namespace

TfCatalogPage::TfCatalogPage(QWidget* Owner) : QDialog(Owner) {
    setObjectName(QStringLiteral("fCatalogPage"));
    setWindowTitle(QStringLiteral("Catalog Page"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    resize(669, 497);

    panelBase = new QWidget(this);
    panelBase->setObjectName(QStringLiteral("panelBase"));
    txtTitle = new QLabel(panelBase);
    txtTitle->setObjectName(QStringLiteral("txtTitle"));
    txtTitle->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    txtTitle->setWordWrap(true);
    txtTitle->setFont(SizedFont(txtTitle->font(), 14, true));
    // The style sheet sets every widget's font size; the labels keep their own.
    txtTitle->setStyleSheet(QStringLiteral("font-size: 14pt; font-weight: bold;"));
    txtDesc = new QLabel(panelBase);
    txtDesc->setObjectName(QStringLiteral("txtDesc"));
    txtDesc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    txtDesc->setWordWrap(true);
    txtDesc->setFont(SizedFont(txtDesc->font(), 12, false));
    txtDesc->setStyleSheet(QStringLiteral("font-size: 12pt;"));
    txtDesc->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Long descriptions scroll instead of growing the window.
    auto* descScroll = new QScrollArea(panelBase);
    descScroll->setObjectName(QStringLiteral("scrollDesc"));
    descScroll->setWidget(txtDesc);
    descScroll->setWidgetResizable(true);
    descScroll->setFrameShape(QFrame::NoFrame);
    auto* base = new QVBoxLayout(panelBase);
    base->setContentsMargins(12, 12, 12, 12);
    txtLoading = new QLabel(QStringLiteral("Загрузка страницы игры…"), panelBase);
    txtLoading->setObjectName(QStringLiteral("txtLoading"));
    txtLoading->setAlignment(Qt::AlignHCenter);
    txtLoading->hide();
    base->addWidget(txtTitle);
    base->addWidget(txtLoading);
    base->addWidget(descScroll, 1);

    panelRight = new QWidget(this);
    panelRight->setObjectName(QStringLiteral("panelRight"));
    panelRight->setFixedWidth(185);
    imgCover = new QLabel(panelRight);
    imgCover->setObjectName(QStringLiteral("imgCover"));
    imgCover->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    imgCover->setMinimumSize(1, 1);
    // Ignored sizes stop the pixmap's size from driving the layout: the label takes whatever room
    // the layout gives it, and ScaleCover fits the picture to that room.
    imgCover->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    txtReleaseDate = new QLabel(QStringLiteral("Дата релиза:"), panelRight);
    txtReleaseDate->setObjectName(QStringLiteral("txtReleaseDate"));
    txtAchievements = new QLabel(QStringLiteral("Достижения:"), panelRight);
    txtAchievements->setObjectName(QStringLiteral("txtAchievements"));
    txtScoreboards = new QLabel(QStringLiteral("Таблица рекордов:"), panelRight);
    txtScoreboards->setObjectName(QStringLiteral("txtScoreboards"));
    for (QLabel* label : {txtReleaseDate, txtAchievements, txtScoreboards})
        label->setWordWrap(true);
    auto* right = new QVBoxLayout(panelRight);
    right->setContentsMargins(0, 12, 12, 12);
    right->addWidget(imgCover, 1);
    right->addWidget(txtReleaseDate);
    right->addWidget(txtAchievements);
    right->addWidget(txtScoreboards);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panelBase, 1);
    layout->addWidget(panelRight);
}

void TfCatalogPage::Show(TAppLibraryItem& AppItem, const QPixmap& Cover) {
    FShownKey = AppItem.PublicKey;
    setWindowTitle(AppItem.Name);
    txtTitle->setText(AppItem.Name);
    txtDesc->setText(AppItem.Description);
    FCover = Cover;
    // Only a null cover clears the label. A non-null one is set by ScaleCover, which keeps the
    // previous pixmap if the label is still too small.
    if (FCover.isNull())
        imgCover->clear();
    show();
    raise();
    activateWindow();
    // Scaled after show(), when the layout has given the label its real size.
    ScaleCover();
    if (!AppItem.isCatalogPageLoaded())
        LoadCatalogPage(AppItem);
    // The page's own title and long description replace the item's name and short description set
    // above.
    FillFromPage(*AppItem.CatalogPage());
}

void TfCatalogPage::ClearPageLabels() {
    txtReleaseDate->setText(QStringLiteral("Дата релиза:"));
    txtAchievements->setText(QStringLiteral("Достижения:"));
    txtScoreboards->setText(QStringLiteral("Таблица рекордов:"));
    SetBold(txtAchievements, false);
    SetBold(txtScoreboards, false);
}

void TfCatalogPage::LoadCatalogPage(TAppLibraryItem& AppItem) {
    // Nothing of the game shown before stays while this one's page is fetched, or when it fails.
    ClearPageLabels();
    const QString key = AppItem.PublicKey;
    std::unique_ptr<TAppCatalogPage> page;
    // The lambda captures page by reference and fills it. TStopScope turns a stop request (the
    // window closing) into an abort of the fetch.
    RunWhileCancellable(this, {}, txtLoading, [&](std::stop_token Stop) {
        const TStopScope scope(Stop, TStopError::Abort);
        page = TCatalogPageProvider().GetCatalogPage(key);
    });
    // Another game was asked for meanwhile: its page is the one to show.
    if (FShownKey != key)
        throw EAbort(QStringLiteral("Another catalog page was asked for"));
    AppItem.SetCatalogPage(std::move(page));
}

void TfCatalogPage::FillFromPage(const TAppCatalogPage& Page) {
    // An AchievementCount of 0 gives "Достижения: нет" in normal weight, and 12 gives the
    // formatted number in bold. The scoreboard line follows the same rule with "ДА".
    txtAchievements->setText(QStringLiteral("Достижения: ") +
                             (Page.AchievementCount ? FormatNumber(Page.AchievementCount) : QStringLiteral("нет")));
    SetBold(txtAchievements, Page.AchievementCount != 0);
    txtScoreboards->setText(QStringLiteral("Таблица рекордов: ") +
                            (Page.ScoreboardCount ? QStringLiteral("ДА") : QStringLiteral("нет")));
    SetBold(txtScoreboards, Page.ScoreboardCount != 0);
    txtReleaseDate->setText(QStringLiteral("Дата публикации: ") +
                            (Page.PublishedAt.isValid()
                                 ? FormatDate(Page.PublishedAt.date())
                                 : QStringLiteral("неопределена")));
    txtDesc->setText(Page.DescriptionLong);
    txtTitle->setText(Page.Title);
}

void TfCatalogPage::ScaleCover() {
    if (FCover.isNull())
        return;
    const QSize box = imgCover->size();
    // A label under 2 pixels on a side has not been laid out yet, so there is nothing worth
    // scaling to.
    if (box.width() < 2 || box.height() < 2)
        return;
    // KeepAspectRatio fits the whole picture inside the box: a 400×600 cover in a 170×300 box
    // scales by min(0.425, 0.5) and becomes 170×255.
    imgCover->setPixmap(FCover.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TfCatalogPage::resizeEvent(QResizeEvent* Event) {
    RunGuarded(this, [&] {
        QDialog::resizeEvent(Event);
        ScaleCover();
    });
}

// Escape closes the window. Every other key keeps the dialog's usual handling.
void TfCatalogPage::keyPressEvent(QKeyEvent* Event) {
    RunGuarded(this, [&] {
        if (Event->key() == Qt::Key_Escape) {
            close();
            return;
        }
        QDialog::keyPressEvent(Event);
    });
}

// Without CreateCatalogPageWindow having run first, the window is made here on first use, with no
// owner.
TfCatalogPage* CatalogPageWindow() {
    if (!gCatalogPage)
        gCatalogPage = new TfCatalogPage;
    return gCatalogPage;
}

// Does nothing if the window already exists, so an ownerless window made earlier is kept.
void CreateCatalogPageWindow(QWidget* MainWindow) {
    if (!gCatalogPage)
        gCatalogPage = new TfCatalogPage(MainWindow);
}

void ShowCatalogPage(TAppLibraryItem& App, const QPixmap& Cover) {
    CatalogPageWindow()->Show(App, Cover);
}
