/*
 * Tests the library and catalog tile lists by filling the game library through fixtures and
 * building a TFrameLibrary or TFrameCatalog. They check which tiles exist, their order, object
 * names, grid places at set viewport widths, wheel handling and search filtering. The catalog
 * tests run a local HTTP server whose handler records each request's User-Token header and can
 * answer 401 or 503 a set number of times, so login retries and the failure panel follow a fixed
 * script. The large-list tests check that only tiles near the visible rows exist and that tiles
 * far away are taken for other games. They also check that late cover loads and running actions
 * stay with the tile's own game.
 */
#include "App/User.h"
#include "Forms/uFrameApp.h"
#include "Forms/uFrameCatalog.h"
#include "Forms/uFrameLibrary.h"
#include "TileFixtures.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QAccessible>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <mutex>

using namespace tiles;

namespace {

// Keeps the order ListTiles gives, so tests comparing this list check tile order as well as which
// keys are present.
QStringList TileKeys(QScrollArea* frame) {
    QStringList keys;
    for (TFrameApp* tile : ListTiles(frame))
        keys << tile->GetAppPublicKey();
    return keys;
}

// Makes the visible width of the list exactly Width.
void SetClientWidth(QScrollArea* frame, int Width, int Height = 600) {
    // The scroll bar comes and goes with the layout, which changes the visible width again.
    for (int i = 0; i < 3 && frame->viewport()->width() != Width; ++i) {
        // The outer size is Width plus the current gap between frame and viewport (borders and any
        // scroll bar): outer 720 with viewport 700 and Width 652 resizes to 672. Processing events
        // lets the layout run before the next check. Tests that need the exact width assert it
        // afterwards, because three tries may not settle it.
        frame->resize(Width + frame->width() - frame->viewport()->width(), Height);
        QCoreApplication::processEvents();
    }
}

bool SendWheel(QWidget* w, int delta) {
    // A vertical angle delta with no scroll phase, delivered synchronously at (10,10) inside w.
    QWheelEvent wheel(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &wheel);
    // Acceptance shows whether the list used the wheel or left it for its parents.
    return wheel.isAccepted();
}

// SetUp empties the library so each test sees only the games it adds; TearDown waits for tile work
// so none of it runs after the test's frames are gone.
class FrameLists : public ::testing::Test {
protected:
    void SetUp() override { ResetLibrary(); }
    void TearDown() override { WaitForTileWork(); }
};

} // namespace

TEST_F(FrameLists, TheLibraryShowsItsInstalledGamesInLibraryOrder) {
    // Only "queued-one" is queued, so it must get no tile, while the three installed games keep
    // the order they were added in.
    for (const char* key : {"zeta", "thunder-q", "queued-one", "alpha"})
        AddGame(QLatin1String(key), QByteArray(key) == "queued-one" ? lisQueued : lisInstalled);
    TFrameLibrary frame(nullptr);
    EXPECT_EQ(TileKeys(&frame), (QStringList{"zeta", "thunder-q", "alpha"}));
    EXPECT_EQ(frame.txtNoGames, nullptr);
    // The object name is built from the key with the dash turned into an underscore: "thunder-q"
    // gives "FrameAppLibrarythunder_q".
    EXPECT_EQ(ListTiles(&frame)[1]->objectName(), QStringLiteral("FrameAppLibrarythunder_q"));
    ASSERT_NE(frame.FindAppFrame(QStringLiteral("alpha")), nullptr);
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("alpha"))->GetAppPublicKey(), QStringLiteral("alpha"));
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("Alpha")), nullptr) << "letter case counts";
    // A queued game has no tile, so FindAppFrame gives null for it as for an unknown key.
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("queued-one")), nullptr);
    // Library tiles keep AllowCatalogPage false; the catalog test expects it true for its own
    // tiles.
    for (TFrameApp* tile : ListTiles(&frame))
        EXPECT_FALSE(tile->AllowCatalogPage);
}

TEST_F(FrameLists, AnEmptyLibraryShowsOnlyTheHint) {
    // A library whose only game is queued counts as empty: no tiles, and the hint is shown
    // instead.
    AddGame(QStringLiteral("waiting"), lisQueued);
    TFrameLibrary frame(nullptr);
    frame.show();
    SetClientWidth(&frame, 700, 500);
    ASSERT_NE(frame.txtNoGames, nullptr);
    EXPECT_EQ(frame.txtNoGames->text(), QStringLiteral("У вас пока нет игр \n\nПерейдите в КАТАЛОГ, чтобы установить игры"));
    EXPECT_EQ(frame.txtNoGames->alignment(), Qt::AlignCenter);
    // The hint is stretched over the whole viewport and centred, so it stays in the middle at any
    // size.
    EXPECT_EQ(frame.txtNoGames->geometry(), frame.viewport()->rect());
    EXPECT_TRUE(ListTiles(&frame).isEmpty());
    // A screen reader reads the hint too.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&frame);
    // The hint is the list's accessible child 1, and indexOfChild must map it back to 1 so
    // assistive tools can move through the children.
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), frame.txtNoGames->text());
    EXPECT_EQ(list->indexOfChild(list->child(1)), 1);
}

// Expected places step 326 across and 436 down. Width 1000 fits three columns (3×326=978), 652
// fits exactly two, and 300 only one, each further tile wrapping to the next row.
TEST_F(FrameLists, TilesAreLaidOutInAGridOfTheVisibleWidth) {
    for (int i = 0; i < 5; ++i)
        AddGame(QStringLiteral("g%1").arg(i), lisInstalled);
    TFrameLibrary frame(nullptr);
    frame.show();
    struct TCase {
        int Width;
        QList<QPoint> Places;
    } cases[] = {
        {1000, {{0, 0}, {326, 0}, {652, 0}, {0, 436}, {326, 436}}},
        {300, {{0, 0}, {0, 436}, {0, 872}, {0, 1308}, {0, 1744}}},
        {652, {{0, 0}, {326, 0}, {0, 436}, {326, 436}, {0, 872}}},
    };
    // One frame is resized for every case, so a relayout must follow each change: a shrink from
    // 1000 to 300, then a growth to 652.
    for (const TCase& c : cases) {
        SetClientWidth(&frame, c.Width);
        ASSERT_EQ(frame.viewport()->width(), c.Width);
        QList<QPoint> places;
        for (TFrameApp* tile : ListTiles(&frame))
            places << tile->pos();
        EXPECT_EQ(places, c.Places) << c.Width;
    }
    QScrollArea empty;
    // A bare QScrollArea has no content widget, so this covers ArrangeTiles with nothing to
    // arrange.
    ArrangeTiles(&empty); // nothing to lay out, nothing breaks
}

TEST_F(FrameLists, OneWheelEventScrollsOneStep) {
    for (int i = 0; i < 6; ++i)
        AddGame(QStringLiteral("w%1").arg(i), lisInstalled);
    TFrameLibrary frame(nullptr);
    frame.show();
    SetClientWidth(&frame, 400, 500);
    QScrollBar* bar = frame.verticalScrollBar();
    // The walk below climbs to three steps, so the maximum must lie above that for no step to be
    // clamped.
    ASSERT_GT(bar->maximum(), 3 * bar->singleStep());
    // Starting at two steps leaves room for the two upward steps that follow.
    bar->setValue(2 * bar->singleStep());
    struct TCase {
        int Delta;
        int Change;
    } cases[] = {{240, -1}, {120, -1}, {-120, 1}, {-960, 1}, {0, 1}};
    for (const TCase& c : cases) {
        const int before = bar->value();
        bool handled = false;
        frame.OnMouseScroll(c.Delta, handled);
        EXPECT_TRUE(handled) << c.Delta;
        EXPECT_EQ(bar->value() - before, c.Change * bar->singleStep()) << c.Delta;
    }
    const int before = bar->value();
    // A real wheel event over the viewport takes the same path and must be accepted.
    EXPECT_TRUE(SendWheel(frame.viewport(), 240));
    EXPECT_EQ(bar->value(), before - bar->singleStep()) << "the wheel over the list itself";
}

TEST_F(FrameLists, AListThatFitsLeavesTheWheelToOthers) {
    // One tile in an 800 by 700 frame leaves nothing to scroll.
    AddGame(QStringLiteral("only"), lisInstalled);
    TFrameLibrary small(nullptr);
    small.show();
    SetClientWidth(&small, 800, 700);
    bool handled = false;
    small.OnMouseScroll(-120, handled);
    // OnMouseScroll leaves handled false when there is nothing to scroll, and the viewport then
    // refuses the real wheel event as well.
    EXPECT_FALSE(handled);
    EXPECT_FALSE(SendWheel(small.viewport(), -120));
}

TEST_F(FrameLists, TileNamesStayUniqueWhenKeysDifferOnlyByDashes) {
    // "a-b" and "a_b" both map to "a_b" in an object name.
    AddGame(QStringLiteral("a-b"), lisInstalled);
    AddGame(QStringLiteral("a_b"), lisInstalled);
    TFrameLibrary frame(nullptr);
    const QList<TFrameApp*> tiles = ListTiles(&frame);
    ASSERT_EQ(tiles.size(), 2);
    // The first tile added keeps the plain name; the second must get another one, while
    // FindAppFrame, which goes by key, still tells them apart.
    EXPECT_EQ(tiles[0]->objectName(), QStringLiteral("FrameAppLibrarya_b"));
    EXPECT_NE(tiles[1]->objectName(), tiles[0]->objectName());
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("a_b")), tiles[1]);
}

// ---- catalog ------------------------------------------------------------------------------------------

namespace {

// Three catalog entries. Beta's title differs from the local name so the test can see it copied
// onto the local item; gamma is locked so its install button stays hidden.
const char* CatalogJson = R"({"data":[
  {"type":"app","id":"1","attributes":{"key":"alpha-one","title":"Alpha","cover_url":"","description":"A","locked":false}},
  {"type":"app","id":"2","attributes":{"key":"beta","title":"Beta from the catalog","cover_url":"","description":"B","locked":false}},
  {"type":"app","id":"3","attributes":{"key":"gamma","title":"Gamma","cover_url":"","description":"C","locked":true}}
]})";

// Serves CatalogJson from a local server on its own thread and lets each test script refusals
// through two counters.
class Catalog : public FrameLists {
protected:
    void SetUp() override {
        FrameLists::SetUp();
        // The handler runs on the server thread, so FLock guards the counters and tokens shared
        // with the test thread. It records the token before deciding, so refused requests count
        // too; the 401 counter is used up before the 503 counter, one per request.
        FServer.Server().Get("/api/kiv/public/catalog", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(FLock);
            FTokens.push_back(req.get_header_value("User-Token"));
            if (FUnauthorized > 0) {
                --FUnauthorized;
                res.status = 401;
                return;
            }
            if (FFailures > 0) {
                --FFailures;
                res.status = 503;
                return;
            }
            res.set_content(CatalogJson, "application/vnd.api+json");
        });
        FServer.Start();
        qputenv("TARVENOX_SERVICE_URL", FServer.Origin().toUtf8());
        InitPaths();
        // The first catalog request of each test is expected to carry this token.
        CurrentUser().SetToken(QStringLiteral("old-token"));
    }
    void TearDown() override {
        // The base TearDown runs first, so pending tile work ends while hooks and the token are
        // still set; then each is put back for the next test.
        FrameLists::TearDown();
        FrameAppHooks() = {};
        CurrentUser().ResetToken();
        qputenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9");
        InitPaths();
    }
    // Returns a copy taken under the lock, so the test reads a snapshot the server thread is not
    // appending to.
    std::vector<std::string> Tokens() {
        std::lock_guard lock(FLock);
        return FTokens;
    }

    std::mutex FLock;
    // How many upcoming requests get a 401.
    int FUnauthorized = 0;
    // How many upcoming requests, after the 401s, get a 503.
    int FFailures = 0;
    std::vector<std::string> FTokens;
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FServer;
};

} // namespace

TEST_F(Catalog, ShowsEveryOfferedGameAndLocalGamesWithTheirLocalState) {
    // Beta is installed locally before the catalog arrives, so the catalog tile must use the local
    // item.
    TAppLibraryItem* local = AddGame(QStringLiteral("beta"), lisInstalled);
    TFrameCatalog frame(nullptr);
    frame.show();
    // Right after show the fetch is still pending; Loaded turns true once the reply is handled.
    EXPECT_TRUE(frame.txtLoading->isVisible()) << "the page says that it loads";
    ASSERT_TRUE(WaitFor([&] { return frame.Loaded(); }));
    EXPECT_FALSE(frame.txtLoading->isVisible());
    // The fetched catalog is also stored as catalog.json under MetaPath.
    EXPECT_TRUE(QFile::exists(MetaPath() + QStringLiteral("catalog.json")));
    EXPECT_EQ(TileKeys(&frame), (QStringList{"alpha-one", "beta", "gamma"}));
    ASSERT_NE(frame.Apps, nullptr);
    EXPECT_EQ(frame.Apps->Count(), 3);

    TFrameApp* alpha = frame.FindAppFrame(QStringLiteral("alpha-one"));
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->objectName(), QStringLiteral("FrameAppCatalogalpha_one"));
    // A game found only in the catalog is shown with the catalog's own item, here its first.
    EXPECT_EQ(alpha->AppLibItem(), frame.Apps->Items(0));
    EXPECT_TRUE(alpha->AllowCatalogPage);

    TFrameApp* beta = frame.FindAppFrame(QStringLiteral("beta"));
    ASSERT_NE(beta, nullptr);
    EXPECT_EQ(beta->AppLibItem(), local) << "the local item stands in for the catalog's";
    // The local item takes the catalog's title, and because it is installed the hover shows
    // Launch, not Install.
    EXPECT_EQ(local->Name, QStringLiteral("Beta from the catalog"));
    beta->FrameMouseEnter();
    EXPECT_TRUE(beta->bLaunch->isVisibleTo(beta));
    EXPECT_FALSE(beta->bInstall->isVisibleTo(beta));

    TFrameApp* gamma = frame.FindAppFrame(QStringLiteral("gamma"));
    // Gamma is locked: its hover offers the catalog page but no Install button.
    gamma->FrameMouseEnter();
    EXPECT_FALSE(gamma->bInstall->isVisibleTo(gamma)) << "locked";
    EXPECT_TRUE(gamma->bCatalog->isVisibleTo(gamma));

    // At 700 two columns fit, so beta ends the first row and gamma starts the second.
    SetClientWidth(&frame, 700);
    EXPECT_EQ(beta->pos(), QPoint(326, 0));
    EXPECT_EQ(gamma->pos(), QPoint(0, 436));
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("BETA")), nullptr);
}

// The first request carries old-token and is refused, the token is cleared, ShowLogin runs once
// and one retry follows. With one refusal the retry loads three tiles; with two it is refused
// again with no second login, and the list stays empty. Either way exactly two tokens reach the
// server.
TEST_F(Catalog, A401AsksTheUserToLogInAndTriesOnceMore) {
    for (const int refusals : {1, 2}) {
        {
            std::lock_guard lock(FLock);
            FTokens.clear();
            FUnauthorized = refusals;
        }
        CurrentUser().SetToken(QStringLiteral("old-token"));
        int logins = 0;
        QString tokenAtLogin = QStringLiteral("unset");
        // Stands in for the login window: it counts calls, notes the token at that moment and sets
        // the one the retry must send.
        FrameAppHooks().ShowLogin = [&] {
            ++logins;
            tokenAtLogin = CurrentUser().Token();
            CurrentUser().SetToken(QStringLiteral("new-token"));
        };
        TFrameCatalog frame(nullptr);
        ASSERT_TRUE(WaitFor([&] { return frame.Loaded(); }));
        EXPECT_EQ(logins, 1) << refusals;
        EXPECT_EQ(tokenAtLogin, QString()) << "the token is reset before the login";
        EXPECT_EQ(Tokens(), (std::vector<std::string>{"old-token", "new-token"})) << refusals;
        EXPECT_EQ(ListTiles(&frame).size(), refusals == 1 ? 3 : 0) << refusals;
    }
}

TEST_F(Catalog, ACatalogThatCouldNotBeHadSaysSoAndIsFetchedAgain) {
    // Makes the next Times requests answer 503.
    const auto fail = [this](int Times) {
        std::lock_guard lock(FLock);
        FFailures = Times;
    };
    const QString message =
        QStringLiteral("Не удалось загрузить каталог игр.\nПроверьте подключение к интернету и попробуйте ещё раз.");
    // Two failures: the first load and the first retry fail, and the second retry succeeds.
    fail(2);
    TFrameCatalog frame(nullptr);
    frame.show();
    ASSERT_TRUE(WaitFor([&] { return frame.Loaded(); }));
    ASSERT_NE(frame.panelFailed, nullptr);
    EXPECT_TRUE(frame.panelFailed->isVisible());
    EXPECT_FALSE(frame.txtLoading->isVisible());
    EXPECT_EQ(frame.txtFailed->text(), message);
    EXPECT_EQ(frame.bRetry->text(), QStringLiteral("Повторить"));
    EXPECT_TRUE(ListTiles(&frame).isEmpty());

    // Asked again and failing again, the page still says so; the next time it works.
    for (const bool works : {false, true}) {
        frame.bRetry->click();
        ASSERT_TRUE(WaitFor([&] { return frame.Loaded(); })) << works;
        EXPECT_EQ(frame.panelFailed->isVisible(), !works) << works;
    }
    EXPECT_EQ(TileKeys(&frame), (QStringList{"alpha-one", "beta", "gamma"}));
    // One first fetch plus two retries.
    EXPECT_EQ(Tokens().size(), 3u);

    // A page shown again after a failure fetches it by itself.
    fail(1);
    // Not yet shown, the page still starts its fetch when it is built, and gets the one 503 left.
    TFrameCatalog hidden(nullptr);
    ASSERT_TRUE(WaitFor([&] { return hidden.Loaded(); }));
    EXPECT_TRUE(ListTiles(&hidden).isEmpty());
    hidden.show();
    ASSERT_TRUE(WaitFor([&] { return hidden.Loaded(); }));
    EXPECT_EQ(ListTiles(&hidden).size(), 3);
    EXPECT_FALSE(hidden.panelFailed->isVisible());
    // The four earlier requests plus the fetch started by showing the page after its failure.
    EXPECT_EQ(Tokens().size(), 5u);
    // A page that has its catalog fetches nothing more when shown again.
    hidden.hide();
    hidden.show();
    EXPECT_EQ(Tokens().size(), 5u);
}

// ---- search and large lists ---------------------------------------------------------------------------

TEST(Search, MatchesNamesWhateverTheCaseAndYo) {
    struct TCase {
        const char* Name;
        const char* Query;
        bool Match;
    } cases[] = {
        {"Звёздный рейд 3", "звезд", true},
        {"Звездный рейд", "ЗВЁЗД", true},
        {"ЁЖИК в тумане", "ежик", true},
        {"Lunar Drift", "LUNAR", true},
        {"Lunar Drift", "drift lun", true}, // every word, in any order
        {"Lunar Drift", "lunar x", false},
        {"Pixel Quest", "", true},
        {"Pixel Quest", "   ", true},
        {"Тёмный лес", " темный   лес ", true},
        {"Тёмный лес", "тёмный лес 2", false},
        {"Ice Breaker", "ice-breaker", false},
        {"Подземелье", "Подземелье!", false},
    };
    // The name goes through FoldForSearch and the query through SearchWords. The cases show that
    // folding makes case and ё/е equal, that blank queries match all, and that every word must be
    // found in any order. Punctuation stays: "ice-breaker" and "Подземелье!" find nothing.
    for (const TCase& c : cases)
        EXPECT_EQ(MatchesSearch(FoldForSearch(QString::fromUtf8(c.Name)), SearchWords(QString::fromUtf8(c.Query))),
                  c.Match)
            << c.Name << " / " << c.Query;
}

TEST_F(FrameLists, TheSearchShowsMatchingTilesInTheGridAndFindingStillSeesAll) {
    const QStringList names = {"Звёздный рейд", "Lunar Drift", "Звездная пыль", "Pixel Quest", "ЗВЁЗДЫ"};
    for (int i = 0; i < names.size(); ++i)
        AddGame(QStringLiteral("s%1").arg(i), lisInstalled)->Name = names[i];
    TFrameLibrary frame(nullptr);
    frame.show();
    SetClientWidth(&frame, 700);
    EXPECT_EQ(frame.eSearch->placeholderText(), QStringLiteral("Поиск игр"));

    // Each letter arrives as a key press, so the filter follows live typing rather than setText.
    for (const QChar c : QStringLiteral("звезд")) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(frame.eSearch, &key);
    }
    // "звезд" matches s0, s2 and s4 through case and ё folding; s1 and s3 drop out.
    EXPECT_EQ(frame.ShownKeys(), (QStringList{"s0", "s2", "s4"}));
    // The grid is made of the tiles shown: two columns at this width.
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("s2"))->pos(), QPoint(326, 0));
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("s4"))->pos(), QPoint(0, 436));
    EXPECT_FALSE(frame.FindAppFrame(QStringLiteral("s1"))->isVisible());
    EXPECT_EQ(TileKeys(&frame), (QStringList{"s0", "s1", "s2", "s3", "s4"})) << "every tile is still there";

    // A filtered-out tile is still found and its buttons work.
    TFrameApp* hidden = frame.FindAppFrame(QStringLiteral("s3"));
    ASSERT_NE(hidden, nullptr);
    hidden->FrameMouseEnter();
    EXPECT_TRUE(hidden->bLaunch->isVisibleTo(hidden));

    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape empties the field, all five tiles come back in their first places, and s1 returns to
    // (326,0).
    QApplication::sendEvent(frame.eSearch, &esc);
    EXPECT_EQ(frame.eSearch->text(), QString());
    EXPECT_EQ(frame.ShownCount(), 5);
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("s1"))->pos(), QPoint(326, 0));
    EXPECT_TRUE(frame.FindAppFrame(QStringLiteral("s1"))->isVisible());
}

// Games come while a search is typed (the catalog arrives in batches, a game is installed): the search
// lets through only those that match, in their places after the others.
TEST_F(FrameLists, GamesAddedDuringASearchAreFilteredByIt) {
    const QStringList names = {"Звёздный рейд", "Lunar Drift", "Pixel Quest"};
    for (int i = 0; i < names.size(); ++i)
        AddGame(QStringLiteral("s%1").arg(i), lisInstalled)->Name = names[i];
    TFrameLibrary frame(nullptr);
    frame.show();
    SetClientWidth(&frame, 700);
    // setText filters too, so only s0 stays.
    frame.eSearch->setText(QStringLiteral("ЗВЕЗД"));
    ASSERT_EQ(frame.ShownKeys(), QStringList{"s0"});

    TAppLibraryItem* matching = AddGame(QStringLiteral("late-star"), lisInstalled);
    matching->Name = QStringLiteral("Звездопад");
    TAppLibraryItem* other = AddGame(QStringLiteral("late-other"), lisInstalled);
    // late-other gets its tile first but does not match, so it exists hidden; late-star matches
    // and takes the place after s0.
    ASSERT_NE(frame.AddAppFrame(other), nullptr);
    TFrameApp* star = frame.AddAppFrame(matching);
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(frame.ShownKeys(), (QStringList{"s0", "late-star"}));
    EXPECT_EQ(star->pos(), QPoint(326, 0));
    EXPECT_TRUE(star->isVisible());
    EXPECT_FALSE(frame.FindAppFrame(QStringLiteral("late-other"))->isVisible());
    // What a reader of the list is told of a game shown: its name.
    EXPECT_EQ(frame.Shown()->index(1, 0).data().toString(), QStringLiteral("Звездопад"));
    EXPECT_EQ(frame.Shown()->index(1, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Звездопад"));
    ASSERT_NE(frame.Shown()->Record(frame.Shown()->index(1, 0)), nullptr);
    EXPECT_EQ(frame.Shown()->Record(frame.Shown()->index(1, 0))->Item, matching);

    frame.eSearch->clear();
    // With the search cleared, late-other comes before late-star in the order their tiles were
    // added, so late-star, fifth, sits at row 2, column 0: (0,872).
    EXPECT_EQ(frame.ShownKeys(), (QStringList{"s0", "s1", "s2", "late-other", "late-star"}));
    EXPECT_EQ(frame.FindAppFrame(QStringLiteral("late-star"))->pos(), QPoint(0, 872));
}

TEST_F(FrameLists, OnlyTilesNearTheVisibleRowsExist) {
    const QString cover = WriteCover(QStringLiteral("near"));
    for (int i = 0; i < 60; ++i)
        AddGame(QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')), lisInstalled)->CoverUrl = cover;
    TFrameLibrary frame(nullptr);
    frame.show();
    SetClientWidth(&frame, 700, 500); // two columns, one row and a bit visible
    // Gives the tile of a shown index only if one exists; the QPointer turns null if that tile is
    // deleted.
    const auto tileOf = [&](int Shown) { return QPointer<TFrameApp>(frame.ExistingShownTile(Shown)); };
    ASSERT_TRUE(WaitFor([&] { return tileOf(0) && tileOf(0)->imgCover && tileOf(0)->imgCover->HasPicture(); }));
    const QPointer<TFrameApp> first = tileOf(0), second = tileOf(1), hovered = tileOf(2);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(tileOf(59), nullptr);
    // Sixty games, but only tiles near the visible rows are built.
    EXPECT_LE(frame.TileWidgets(), 16);
    EXPECT_EQ(first->bLaunch, nullptr) << "the buttons wait for the first hover";

    // Over the cover, then over a button made by that hover: still one hover.
    {
        QEvent enter(QEvent::Enter), leave(QEvent::Leave), enterButton(QEvent::Enter);
        // Entering the cover builds the buttons, and leaving it starts timerOnLeave.
        QApplication::sendEvent(hovered->imgCover, &enter);
        ASSERT_NE(hovered->bLaunch, nullptr);
        EXPECT_TRUE(hovered->bLaunch->isVisibleTo(hovered));
        QApplication::sendEvent(hovered->imgCover, &leave);
        ASSERT_NE(hovered->timerOnLeave, nullptr);
        // Entering a button of the same tile sets timerOnLeave back to null, so the hover goes on.
        QApplication::sendEvent(hovered->bLaunch, &enterButton);
        EXPECT_EQ(hovered->timerOnLeave, nullptr) << "the leave is called off";
        EXPECT_TRUE(hovered->MouseHover());
    }

    // The mouse passed over the first tiles: they let their games go all the same once they are far away
    // (the leave timer keeps ticking after the hover has ended). The one still under the mouse stays.
    for (TFrameApp* tile : {first.data(), second.data()}) {
        QEvent enter(QEvent::Enter), leave(QEvent::Leave);
        QApplication::sendEvent(tile->imgCover, &enter);
        QApplication::sendEvent(tile->imgCover, &leave);
    }
    const auto opacities = [&](int Value) {
        return first->imgCover->Opacity() == Value && second->imgCover->Opacity() == Value;
    };
    // Both covers dim to 50 during the hover and fade back to 255 after it.
    ASSERT_TRUE(WaitFor([&] { return opacities(50); })) << "dimmed under the mouse";
    ASSERT_TRUE(WaitFor([&] { return opacities(255); })) << "bright again once the mouse left";

    // Scrolling to the bottom takes the first rows far from view.
    frame.verticalScrollBar()->setValue(frame.verticalScrollBar()->maximum());
    ASSERT_TRUE(WaitFor([&] { return tileOf(59) && tileOf(59)->imgCover && tileOf(59)->imgCover->HasPicture(); }));
    EXPECT_EQ(tileOf(0), nullptr) << "far from the visible rows";
    EXPECT_EQ(tileOf(1), nullptr);
    for (const QPointer<TFrameApp>& tile : {first, second})
        EXPECT_TRUE(!tile || !tile->GetAppPublicKey().startsWith(QStringLiteral("n0"))) << "taken for a game in view";
    // The hovered tile is kept because its hover has not ended, still bound to n02 and index 2
    // though hidden, which is why one more widget is allowed below.
    ASSERT_TRUE(hovered) << "in use";
    EXPECT_EQ(hovered->GetAppPublicKey(), QStringLiteral("n02"));
    EXPECT_EQ(tileOf(2), hovered.data());
    EXPECT_FALSE(hovered->isVisible());
    EXPECT_LE(frame.TileWidgets(), 17);

    // Found again, a game gets a tile again; one no longer in use lets its game go at the next pass.
    TFrameApp* again = frame.FindAppFrame(QStringLiteral("n00"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->objectName(), QStringLiteral("FrameAppLibraryn00"));
    EXPECT_EQ(again->GetAppPublicKey(), QStringLiteral("n00"));
    EXPECT_EQ(again->pos(), QPoint(0, 0));
    // Once the hover and its fade are over, a small scroll runs the next layout pass, which
    // releases tiles 0 and 2.
    hovered->FrameMouseLeave();
    ASSERT_TRUE(WaitFor([&] { return !hovered->MouseHover() && !hovered->timerFadeOut->isActive(); }));
    frame.verticalScrollBar()->setValue(frame.verticalScrollBar()->value() - 60);
    EXPECT_EQ(tileOf(0), nullptr);
    EXPECT_EQ(tileOf(2), nullptr);
}

// Tiles that went far from view are taken for the games that come into view: each shows its own game,
// whatever it showed before and whatever of the old game was still on its way.
TEST_F(FrameLists, ATileTakenForAnotherGameShowsOnlyThatGame) {
    // Odd games get blue covers and even ones red, so a taken tile still showing its previous
    // game's cover shows the wrong corner colour.
    const QString red = WriteCover(QStringLiteral("red"), {200, 300}, Qt::red);
    const QString blue = WriteCover(QStringLiteral("blue"), {200, 300}, Qt::blue);
    for (int i = 0; i < 80; ++i) {
        TAppLibraryItem* item = AddGame(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')), lisInstalled);
        item->Name = QStringLiteral("Игра %1").arg(i);
        item->CoverUrl = i % 2 ? blue : red;
    }
    TFrameLibrary frame(nullptr);
    frame.show();
    SetClientWidth(&frame, 700, 500);
    // True when every visible tile that exists has a cover picture.
    const auto settled = [&] {
        for (int k = 0; k < frame.ShownCount(); ++k) {
            const TFrameApp* tile = frame.ExistingShownTile(k);
            if (tile && tile->isVisible() && (!tile->imgCover || !tile->imgCover->HasPicture()))
                return false;
        }
        return true;
    };
    QSet<TFrameApp*> seen;
    // Down the list a row at a time, then at once to the top: covers still loading meet taken tiles.
    for (int step = 0; step < 12; ++step) {
        // Steps 0 to 10 scroll one 436-pixel row each; step 11 jumps back to the top while covers
        // are still loading.
        frame.verticalScrollBar()->setValue(step < 11 ? step * 436 : 0);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitFor(settled));
    for (int k = 0; k < frame.ShownCount(); ++k) {
        TFrameApp* tile = frame.ExistingShownTile(k);
        if (!tile || !tile->isVisible())
            continue;
        seen.insert(tile);
        // The expected values come from k: k=7 gives "r07", "Игра 7", place (326,1308) and a blue
        // corner.
        const QString key = QStringLiteral("r%1").arg(k, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(tile->GetAppPublicKey(), key);
        EXPECT_EQ(tile->objectName(), QStringLiteral("FrameAppLibrary") + key);
        EXPECT_EQ(tile->txtTitle->text(), QStringLiteral("Игра %1").arg(k));
        EXPECT_EQ(tile->pos(), QPoint((k % 2) * 326, (k / 2) * 436));
        const QColor corner = tile->imgCover->Picture()->pixelColor(2, 2);
        EXPECT_EQ(corner, k % 2 ? QColor(Qt::blue) : QColor(Qt::red)) << key.toStdString();
    }
    EXPECT_FALSE(seen.isEmpty());
    // Eighty games but at most twenty tiles, so tiles must have been taken again.
    EXPECT_LE(frame.TileWidgets(), 20) << "tiles are taken again, not made anew";
}

TEST_F(FrameLists, ACoverOnItsWayReachesNoOtherGame) {
    // The first rows have covers, the games further down none.
    const QString red = WriteCover(QStringLiteral("red"), {200, 300}, Qt::red);
    for (int i = 0; i < 60; ++i)
        AddGame(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), lisInstalled)->CoverUrl = i < 12 ? red : QString();
    // The cover loaders are held until the tiles that asked have been taken for other games.
    QSemaphore hold;
    // Each pool thread blocks on the semaphore, so cover loads asked for by the first rows cannot
    // run until after the scroll.
    const int threads = TileWorkPool().maxThreadCount();
    for (int i = 0; i < threads; ++i)
        TileWorkPool().start([&hold] { hold.acquire(); });
    TFrameLibrary frame(nullptr);
    frame.show();
    SetClientWidth(&frame, 700, 500);
    ASSERT_NE(frame.ExistingShownTile(0), nullptr);
    // Scrolling to the bottom while the loaders are blocked takes the top tiles for coverless
    // games.
    frame.verticalScrollBar()->setValue(frame.verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    // The held loaders now run and deliver covers asked for by tiles that show other games by now.
    hold.release(threads);
    ASSERT_TRUE(WaitFor([&] {
        const TFrameApp* last = frame.ExistingShownTile(59);
        return last && last->txtTitle->isVisibleTo(last);
    }));
    for (int round = 0; round < 5; ++round) { // a delivered cover lets the next loader start
        // Five rounds of waiting for the pool and processing events.
        TileWorkPool().waitForDone();
        QCoreApplication::processEvents();
    }
    // No tile for a coverless game may show a picture, so every late cover must have been dropped.
    for (int k = 12; k < frame.ShownCount(); ++k) {
        if (const TFrameApp* tile = frame.ExistingShownTile(k)) {
            EXPECT_FALSE(tile->imgCover && tile->imgCover->HasPicture()) << tile->GetAppPublicKey().toStdString();
        }
    }
}

TEST_F(FrameLists, ATileWhoseActionRunsOutlivesAScrollAway) {
    for (int i = 0; i < 40; ++i)
        AddGame(QStringLiteral("b%1").arg(i, 2, 10, QLatin1Char('0')), lisInstalled);
    TFrameLibrary frame(nullptr);
    frame.show();
    SetClientWidth(&frame, 700, 500);
    // QPointer turns null if the tile is deleted while the action runs.
    QPointer<TFrameApp> tile = frame.FindAppFrame(QStringLiteral("b00"));
    ASSERT_NE(tile, nullptr);
    bool survived = false;
    // The scoreboards window runs its own loop; the list scrolls away meanwhile.
    FrameAppHooks().ShowScoreboards = [&](QWidget* Owner, TAppLibraryItem*) {
        // Inside the action the list scrolls away and pending deferred deletes run. survived
        // records that the tile still exists, is the owner passed in and still shows b00.
        frame.verticalScrollBar()->setValue(frame.verticalScrollBar()->maximum());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        survived = tile && Owner == tile && tile->GetAppPublicKey() == QStringLiteral("b00");
    };
    // The click calls the hook synchronously.
    tile->bScoreboardsClick();
    // The hook is cleared at once because its lambda refers to this test's locals.
    FrameAppHooks() = {};
    EXPECT_TRUE(survived);
    // With the action over, a small scroll runs a layout pass that lets the tile go.
    frame.verticalScrollBar()->setValue(frame.verticalScrollBar()->value() - 60);
    EXPECT_EQ(frame.ExistingShownTile(0), nullptr) << "it lets its game go once its action has ended";
}
