/*
 * Tests the catalog page window against a local HTTP server, and the game information window.
 * TfCatalogPage fetches a game's page from the service once, stores it in the library item and
 * fills its labels from it. A failure, or an Esc during the fetch, comes out of Show as an
 * exception, while the window's labels are left cleared rather than showing old data. TfInfo shows
 * a game's local HTML page or saved web archive in a browser widget it makes on first need, and it
 * swallows right clicks and context menus. The fixture points the service address at the test
 * server through an environment variable before InitPaths reads it, and points it elsewhere
 * afterwards.
 */
#include "Service/Net/HttpExceptions.h"
#include "App/Paths.h"
#include "Forms/uCatalogPage.h"
#include "Forms/uInfo.h"
#include "FormTestSupport.h"
#include "Service/AppsLibrary.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace {

// An installed game in its own folder, with the given configuration text.
std::unique_ptr<TAppLibraryItem> InstalledGame(const QString& key, const QByteArray& ini) {
    // Path keeps a trailing slash, so files are named as Path plus the file name.
    const QString dir = MakeTempDir(key) + QLatin1Char('/');
    // The configuration file is named after the key: <key>.ini.
    WriteFile(dir + key + QStringLiteral(".ini"), ini);
    auto item = std::make_unique<TAppLibraryItem>();
    item->PublicKey = key;
    item->Name = QStringLiteral("Name of ") + key;
    item->Description = QStringLiteral("short");
    item->Path = dir;
    item->SetState(lisInstalled);
    return item;
}

// The events that reached an object past the application's filters.
struct TEventLog : QObject {
    QList<QEvent::Type> Types;
    bool eventFilter(QObject*, QEvent* e) override {
        // Only context menu and mouse press events are logged; returning false lets every event go
        // on.
        if (e->type() == QEvent::ContextMenu || e->type() == QEvent::MouseButtonPress)
            Types << e->type();
        return false;
    }
};

class CatalogPage : public ::testing::Test {
protected:
    void SetUp() override {
        // The captured group is the game key: "game" gets a page, "slow" is held back, and
        // anything else gets 404.
        FServer.Server().Get(R"(/api/kiv/public/catalog/(.*))", [this](const httplib::Request& req,
                                                                       httplib::Response& res) {
            ++FRequests;
            if (req.matches[1] == "slow") {
                // Takes the request and does not answer until the test ends.
                std::unique_lock lock(FMutex);
                // Waits for TearDown's release, or 20 s at most, then answers 503. The predicate
                // also covers a release that came before the wait began.
                FReleased.wait_for(lock, std::chrono::seconds(20), [this] { return FRelease; });
                res.status = 503;
                return;
            }
            if (req.matches[1] != "game") {
                res.status = 404;
                return;
            }
            // A JSON:API document with 12 achievements, one scoreboard and a publish date. "Page
            // title" and "Long text" are what the form must show instead of the item's name and
            // description.
            res.set_content(R"({"data":{"type":"app-page","id":"1","attributes":{"title":"Page title",)"
                            R"("description":"d","description_long":"Long text","achievement_count":12,)"
                            R"("scoreboard_count":1,"publish_date":"2024-03-08"}}})",
                            "application/vnd.api+json");
        });
        FServer.Start();
        // Must be set before InitPaths, which reads it.
        qputenv("TARVENOX_SERVICE_URL", FServer.Origin().toUtf8());
        InitPaths();
    }
    void TearDown() override {
        {
            // FRelease is set under the mutex, so the waiting handler cannot miss it between its
            // check and its wait.
            std::lock_guard lock(FMutex);
            FRelease = true;
        }
        FReleased.notify_all();
        // Points the service away from the server, which is about to be destroyed, for later
        // tests.
        qputenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9");
        InitPaths();
    }
    std::atomic<int> FRequests{0};
    std::mutex FMutex;
    std::condition_variable FReleased;
    bool FRelease = false;
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FServer;
};

} // namespace

TEST_F(CatalogPage, LabelsFollowThePage) {
    struct Case {
        int achievements, boards;
        QDateTime published;
        QString achievementsText, boardsText, dateText;
    };
    const QDateTime date(QDate(2024, 3, 8), QTime(0, 0), Qt::UTC);
    // A zero count reads "нет" and a null date reads "неопределена". A non-zero scoreboard count
    // reads "ДА" rather than the number, while achievements show theirs. Dates are written
    // day.month.year.
    const std::vector<Case> cases = {
        {0, 0, QDateTime(), QStringLiteral("Достижения: нет"), QStringLiteral("Таблица рекордов: нет"),
         QStringLiteral("Дата публикации: неопределена")},
        {12, 1, date, QStringLiteral("Достижения: 12"), QStringLiteral("Таблица рекордов: ДА"),
         QStringLiteral("Дата публикации: 08.03.2024")},
    };
    TScopedLocale russian(UserLocale(QLocale::c()));
    TfCatalogPage form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Catalog Page"));
    // Before any page is filled, the release-date label shows its designed caption, which
    // FillFromPage replaces.
    EXPECT_EQ(form.txtReleaseDate->text(), QStringLiteral("Дата релиза:"));
    EXPECT_EQ(form.panelRight->width(), 185);
    for (const Case& c : cases) {
        TAppCatalogPage page;
        // The counts are 8-bit; 12 and 1 fit.
        page.AchievementCount = quint8(c.achievements);
        page.ScoreboardCount = quint8(c.boards);
        page.PublishedAt = c.published;
        page.Title = QStringLiteral("T");
        page.DescriptionLong = QStringLiteral("L");
        form.FillFromPage(page);
        EXPECT_EQ(form.txtAchievements->text(), c.achievementsText);
        EXPECT_EQ(form.txtScoreboards->text(), c.boardsText);
        EXPECT_EQ(form.txtReleaseDate->text(), c.dateText);
        // Only non-zero counts are bold; the date is never bold.
        EXPECT_EQ(form.txtAchievements->font().bold(), c.achievements != 0);
        EXPECT_EQ(form.txtScoreboards->font().bold(), c.boards != 0);
        EXPECT_FALSE(form.txtReleaseDate->font().bold());
        EXPECT_EQ(form.txtTitle->text(), QStringLiteral("T"));
        EXPECT_EQ(form.txtDesc->text(), QStringLiteral("L"));
    }
}

TEST_F(CatalogPage, FetchedOnceAndKeptWithTheItem) {
    TAppLibraryItem item;
    item.PublicKey = QStringLiteral("game");
    item.Name = QStringLiteral("Игра");
    item.Description = QStringLiteral("Коротко");
    TfCatalogPage form;
    QPixmap cover(40, 60);
    cover.fill(Qt::red);
    form.Show(item, cover);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isModal());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Игра"));
    // Show fetched the page before returning: one request, and the item now carries the page.
    EXPECT_EQ(FRequests.load(), 1);
    ASSERT_TRUE(item.isCatalogPageLoaded());
    // Title and long text come from the fetched page, not from the item's Name and Description.
    EXPECT_EQ(form.txtTitle->text(), QStringLiteral("Page title"));
    EXPECT_EQ(form.txtDesc->text(), QStringLiteral("Long text"));
    EXPECT_EQ(form.txtAchievements->text(), QStringLiteral("Достижения: 12"));
    EXPECT_FALSE(form.imgCover->pixmap().isNull());

    // Showing the same item again reuses its stored page without a request, and the new null cover
    // replaces the old one.
    form.Show(item, QPixmap());
    EXPECT_EQ(FRequests.load(), 1);
    EXPECT_TRUE(form.imgCover->pixmap().isNull());

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&form, &esc);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(CatalogPage, FailedFetchReachesTheCallerWithTheWindowShown) {
    TAppLibraryItem item;
    item.PublicKey = QStringLiteral("missing");
    item.Name = QStringLiteral("Нет страницы");
    TAppLibraryItem before;
    before.PublicKey = QStringLiteral("game");
    TfCatalogPage form;
    // A successful page comes first, so the checks below show that a failure clears what was
    // shown.
    form.Show(before, QPixmap());
    ASSERT_EQ(form.txtAchievements->text(), QStringLiteral("Достижения: 12"));
    // The 404 comes out of Show as EDownloadException, after the window was shown under the item's
    // name.
    EXPECT_THROW(form.Show(item, QPixmap()), EDownloadException);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.txtTitle->text(), QStringLiteral("Нет страницы"));
    EXPECT_FALSE(item.isCatalogPageLoaded());
    // Nothing of the game shown before is left.
    EXPECT_EQ(form.txtAchievements->text(), QStringLiteral("Достижения:"));
    EXPECT_EQ(form.txtScoreboards->text(), QStringLiteral("Таблица рекордов:"));
    // No loading text is left after the failure.
    EXPECT_TRUE(form.txtLoading->isHidden());
}

// A service that does not answer: the window says it loads, keeps answering, and closing it leaves the
// wait.
TEST_F(CatalogPage, WhileThePageLoadsTheWindowSaysSoAndCanBeClosed) {
    TAppLibraryItem item;
    item.PublicKey = QStringLiteral("slow");
    item.Name = QStringLiteral("Медленная");
    TfCatalogPage form;
    QString achievements;
    bool loadingShown = false;
    QTimer watch; // runs only while the loop goes on during the wait
    // Acts once the request has reached the server and the loading label is visible: it records
    // the achievements label, then sends Esc as a user would.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (FRequests.load() == 0 || form.txtLoading->isHidden())
            return;
        loadingShown = true;
        achievements = form.txtAchievements->text();
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&form, &esc);
    });
    // Fires every 5 ms, inside the loop Show runs while it waits.
    watch.start(5);
    // Closing the window during the wait ends Show with EAbort. The server's handler stays blocked
    // until TearDown releases it.
    EXPECT_THROW(form.Show(item, QPixmap()), EAbort);
    watch.stop();
    EXPECT_TRUE(loadingShown);
    // The previous page's count is already cleared while the page loads.
    EXPECT_EQ(achievements, QStringLiteral("Достижения:"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(form.txtLoading->isHidden());
    EXPECT_FALSE(item.isCatalogPageLoaded());
}

TEST(InfoWindow, GameWithoutAnAddressLeavesItHiddenAndWithoutBrowser) {
    // The same configuration as the tests below, but with no page file beside it.
    auto game = InstalledGame(QStringLiteral("noinfo"), "[Launcher]\r\nKey=dosbox\r\n");
    TfInfo form;
    form.ShowEx(*game);
    EXPECT_FALSE(form.isVisible());
    // No browser is made when there is nothing to show.
    EXPECT_EQ(form.Browser(), nullptr);
    TAppLibraryItem notInstalled;
    // A default item, not installed and with no path, is ignored as well.
    form.ShowEx(notInstalled);
    EXPECT_FALSE(form.isVisible());
}

TEST(InfoWindow, ShowsTheLocalPageAndEscClosesFromInsideThePage) {
    auto game = InstalledGame(QStringLiteral("infogame"), "[Launcher]\r\nKey=dosbox\r\n");
    WriteFile(game->Path + QStringLiteral("infogame.html"),
              "<html><head><title>About the game</title></head><body>Hello</body></html>");
    TfInfo form;
    const QSize screen = form.screen()->size();
    // The size is set at construction: 95% by 75% of the screen, for example 1824 by 810 on a 1920
    // by 1080 screen.
    EXPECT_EQ(form.size(), QSize(screen.width() * 95 / 100, screen.height() * 75 / 100));
    form.ShowEx(*game);
    // The browser comes from its module: this process has not loaded the engine before.
    ASSERT_TRUE(form.Browser());
    EXPECT_TRUE(form.Browser()->inherits("QWebEngineView"));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Информация об игре «Name of infogame»"));
    // The page is found as <key>.html in the game folder and opened as a local file URL.
    EXPECT_EQ(form.Browser()->property("url").toUrl(), QUrl::fromLocalFile(game->Path + QStringLiteral("infogame.html")));
    // Up to 60 s, since the title arrives only after the engine has loaded and parsed the page.
    ASSERT_TRUE(WaitFor([&] { return form.Browser()->property("title").toString() == QStringLiteral("About the game"); },
                        60000))
        << form.Browser()->property("title").toString().toStdString();

    // Right clicks and context menus aimed at the page are swallowed; so is Esc, which closes.
    QWidget* page = form.Browser()->focusProxy();
    // Events go to the widget that takes the view's input, as a user's would.
    ASSERT_TRUE(page);
    TEventLog reached;
    page->installEventFilter(&reached);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), page->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(page, &menu);
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(5, 5), page->mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(page, &right);
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(5, 5), page->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(page, &left);
    // Of the three events, only the left press got through.
    EXPECT_EQ(reached.Types, QList<QEvent::Type>{QEvent::MouseButtonPress}); // the left press only
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Esc sent to the page itself closes the whole window.
    QApplication::sendEvent(page, &esc);
    EXPECT_FALSE(form.isVisible());
}

TEST(InfoWindow, ShowsASavedWebArchive) {
    auto game = InstalledGame(QStringLiteral("mhtgame"), "[Launcher]\r\nKey=dosbox\r\n");
    // A multipart MHTML archive with one HTML part; its title is what the browser must show.
    WriteFile(game->Path + QStringLiteral("mhtgame.mht"),
              "From: <Saved by Blink>\r\nSubject: Archive\r\nMIME-Version: 1.0\r\n"
              "Content-Type: multipart/related; type=\"text/html\"; boundary=\"B\"\r\n\r\n"
              "--B\r\nContent-Type: text/html\r\nContent-Location: http://127.0.0.1/page.html\r\n\r\n"
              "<html><head><title>Archived page</title></head><body>Saved</body></html>\r\n--B--\r\n");
    TfInfo form;
    form.ShowEx(*game);
    ASSERT_TRUE(form.Browser());
    // With no .html file present, the <key>.mht archive is opened directly as a local file.
    EXPECT_EQ(form.Browser()->property("url").toUrl(), QUrl::fromLocalFile(game->Path + QStringLiteral("mhtgame.mht")));
    ASSERT_TRUE(WaitFor([&] { return form.Browser()->property("title").toString() == QStringLiteral("Archived page"); },
                        60000))
        << form.Browser()->property("title").toString().toStdString();
}

TEST(InfoWindow, ReusableWindowsBelongToTheMainWindow) {
    auto mainWindow = std::make_unique<QWidget>();
    // Both reusable windows are made here, with the main window as their parent.
    CreateReusableWindows(mainWindow.get());
    QPointer<TfInfo> info = InfoWindow();
    QPointer<TfCatalogPage> catalog = CatalogPageWindow();
    EXPECT_EQ(info->parentWidget(), mainWindow.get());
    EXPECT_EQ(catalog->parentWidget(), mainWindow.get());
    EXPECT_FALSE(info->isVisible());
    // Making the windows does not make the browser.
    EXPECT_EQ(info->Browser(), nullptr);
    mainWindow.reset();
    // Deleting the parent deletes both children, which QPointer shows as null.
    EXPECT_TRUE(info.isNull());
    EXPECT_TRUE(catalog.isNull());
}
