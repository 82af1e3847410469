/*
 * Tests the library tile for one game: which hover buttons each library state shows, how the cover
 * dims and undims with a fade timer and a leave delay, how covers are scaled, the first-run
 * question before a launch, queuing installs, and the local-files menu with its Wine prefix and
 * path guards. It also covers release notes of locked games and the hooks through which buttons
 * open other windows. Games come from fixture helpers; the fixture resets the library before each
 * test, and afterwards waits for the tile's background work and clears the hooks. Scoped hooks
 * catch message boxes and shell calls, record them and return a set answer.
 */
#include "Service/Net/HttpExceptions.h"
#include "Service/Errors.h"
#include "Forms/MsgBoxes.h"
#include "Forms/uFrameApp.h"
#include "FormTestSupport.h"
#include "Platform/Shell.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "TileFixtures.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QEnterEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

using namespace tiles;

namespace {

// Sends the enter event straight to the widget with a point inside it, so hover handling runs
// without a real cursor.
void SendEnter(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &enter);
}

void SendLeave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

// Which controls the hover face shows.
QString Face(TFrameApp& tile) {
    // Names are gathered in a fixed order, so the result compares as one string; an empty string
    // means the plain face.
    QStringList shown;
    const QList<QPair<const char*, QWidget*>> controls = {
        {"install", tile.bInstall}, {"launch", tile.bLaunch},       {"scores", tile.bScoreboards},
        {"info", tile.bInfo},       {"catalog", tile.bCatalog},     {"note", tile.txtReleaseNote}};
    // isVisibleTo the tile gives the same result whether or not the tile itself is on screen.
    for (const auto& [name, w] : controls)
        if (w->isVisibleTo(&tile))
            shown << QLatin1String(name);
    return shown.join(u' ');
}

// The opacities the fade passes through until its timer stops.
QList<int> FadeSteps(TFrameApp& tile) {
    // The recorder owns the connection, so it is dropped on return; the slot runs after the tile's
    // own timeout slot and so records the opacity after each step.
    QList<int> steps;
    QObject recorder;
    QObject::connect(tile.timerFadeOut, &QTimer::timeout, &recorder, [&] { steps << tile.imgCover->Opacity(); });
    // Waits up to 3 s for the fade timer to stop itself.
    EXPECT_TRUE(WaitFor([&] { return !tile.timerFadeOut->isActive(); }, 3000));
    return steps;
}

class FrameApp : public ::testing::Test {
protected:
    // Each test starts with an empty library, so keys reused across tests get fresh items.
    void SetUp() override { ResetLibrary(); }
    void TearDown() override {
        // Waiting first keeps cover loads and other tile work from touching the library or hooks
        // of the next test; the hooks are cleared because their lambdas capture locals of the
        // finished test.
        WaitForTileWork();
        FrameAppHooks() = {};
    }
};

// RecommendInfo=0 keeps launches from asking first; with a launch command, a game URL and one
// board this game shows launch, scores and info.
const QByteArray FullGame = "[General]\nRecommendInfo=0\n[Internet]\nGameUrl=http://127.0.0.1/game\n"
                            "[Launcher]\nCmd=run.sh\n[Boards]\n1=Best\n";

} // namespace

TEST_F(FrameApp, ButtonsFollowTheGamesState) {
    struct TCase {
        const char* Name;
        TLibraryItemState State;
        QByteArray Ini;
        bool Locked;
        bool AllowCatalogPage;
        const char* Face;
        bool InstallEnabled;
    } cases[] = {
        {"installed with boards and info", lisInstalled, FullGame, false, false, "launch scores info", true},
        {"installed, nothing more", lisInstalled, "[Launcher]\nCmd=run.sh\n", false, false, "launch", true},
        {"installed, catalog list", lisInstalled, FullGame, false, true, "launch scores info catalog", true},
        {"locked in the catalog", lisNone, "", true, true, "catalog note", true},
        {"locked in the library", lisNone, "", true, false, "note", true},
        {"queued", lisQueued, "", false, false, "install", false},
        {"not installed", lisNone, "", false, true, "install catalog", true},
    };
    // n gives each case its own key, so AddGame never hands back an item from an earlier case.
    int n = 0;
    for (const TCase& c : cases) {
        TAppLibraryItem* item = AddGame(QStringLiteral("game-%1").arg(n++), c.State, c.Ini);
        item->Locked = c.Locked;
        TFrameApp tile(nullptr, item, item->PublicKey);
        tile.AllowCatalogPage = c.AllowCatalogPage;
        // Before hover no button shows, whatever the state.
        EXPECT_EQ(Face(tile), QString()) << c.Name << ": the plain face shows no buttons";
        tile.FrameMouseEnter();
        EXPECT_TRUE(tile.MouseHover());
        EXPECT_EQ(Face(tile), QLatin1String(c.Face)) << c.Name;
        EXPECT_EQ(tile.bInstall->isEnabled(), c.InstallEnabled) << c.Name;
        EXPECT_TRUE(tile.txtTitle->isVisibleTo(&tile)) << c.Name;
    }
}

// While hovering, a state change redraws the face at once; on the plain face it shows nothing
// until the next enter.
TEST_F(FrameApp, StateChangesShowAtOnce) {
    TAppLibraryItem* item = AddGame(QStringLiteral("later"), lisNone);
    TFrameApp tile(nullptr, item, item->PublicKey);
    tile.FrameMouseEnter();
    EXPECT_EQ(Face(tile), QStringLiteral("install"));
    item->Path = WriteGame(item->PublicKey, "[Launcher]\nCmd=run.sh\n");
    item->SetState(lisInstalled);
    EXPECT_EQ(Face(tile), QStringLiteral("launch")) << "the face on screen follows the state";
    // The plain face stays plain.
    tile.SetMouseHover(false);
    item->SetState(lisQueued);
    EXPECT_EQ(Face(tile), QString());
    tile.FrameMouseEnter();
    EXPECT_EQ(Face(tile), QStringLiteral("install"));
    // A queued game shows install, but disabled, so it cannot be queued twice.
    EXPECT_FALSE(tile.bInstall->isEnabled());
}

TEST_F(FrameApp, HoverDimsTheCoverAndLeavingUndimsItAfterTheLeaveTimer) {
    TAppLibraryItem* item = AddGame(QStringLiteral("fade"), lisInstalled);
    item->CoverUrl = WriteCover(QStringLiteral("fade"));
    TFrameApp tile(nullptr, item, item->PublicKey);
    ASSERT_TRUE(WaitFor([&] { return tile.imgCover->HasPicture(); }));
    EXPECT_FALSE(tile.txtTitle->isVisibleTo(&tile)) << "a tile with a cover hides its title";

    // The fade runs in 10 ms steps from 255 down by 50 and stops at 50: 205, 155, 105, 55, then 55
    // is clamped to 50.
    SendEnter(tile.imgCover);
    EXPECT_TRUE(tile.MouseHover());
    EXPECT_EQ(tile.timerFadeOut->interval(), 10);
    EXPECT_EQ(FadeSteps(tile), (QList<int>{205, 155, 105, 55, 50}));

    // From the cover onto a button: the leave timer starts and the enter frees it again.
    SendLeave(tile.imgCover);
    // Leaving starts a 150 ms leave timer instead of ending hover at once.
    ASSERT_NE(tile.timerOnLeave, nullptr);
    EXPECT_EQ(tile.timerOnLeave->interval(), 150);
    // Entering a button deletes the leave timer, so hover is kept across the tile's own controls.
    SendEnter(tile.bLaunch);
    EXPECT_EQ(tile.timerOnLeave, nullptr);
    // WaitFor returning false means that for 300 ms hover stayed on and no fade started.
    EXPECT_FALSE(WaitFor([&] { return !tile.MouseHover() || tile.timerFadeOut->isActive(); }, 300))
        << "re-entering within 150 ms keeps the hover face without a fade";
    EXPECT_EQ(tile.imgCover->Opacity(), 50);

    // Leaving the button starts a new leave timer; hover ends only when it fires.
    SendLeave(tile.bLaunch);
    EXPECT_TRUE(tile.MouseHover()) << "the face stays until the leave timer fires";
    ASSERT_TRUE(WaitFor([&] { return !tile.MouseHover(); }, 2000));
    // Undimming runs at 20 ms steps from 50 up by 50: 100, 150, 200, 250, then 300 is clamped to
    // 255.
    EXPECT_EQ(tile.timerFadeOut->interval(), 20);
    EXPECT_EQ(Face(tile), QString());
    EXPECT_FALSE(tile.txtTitle->isVisibleTo(&tile));
    EXPECT_EQ(FadeSteps(tile), (QList<int>{100, 150, 200, 250, 255}));
    EXPECT_NE(tile.timerOnLeave, nullptr) << "the leave timer lives until the next enter";
}

// A game with no cover keeps its title on the plain face, before and after hovering.
TEST_F(FrameApp, AGameWithoutCoverShowsItsTitleOnThePlainFace) {
    TAppLibraryItem* item = AddGame(QStringLiteral("bare"), lisInstalled);
    TFrameApp tile(nullptr, item, item->PublicKey);
    EXPECT_EQ(tile.txtTitle->text(), QStringLiteral("Игра bare"));
    // The title may appear only after the tile's background work, hence the wait.
    ASSERT_TRUE(WaitFor([&] { return tile.txtTitle->isVisibleTo(&tile); }));
    tile.FrameMouseEnter();
    tile.SetMouseHover(false);
    EXPECT_TRUE(tile.txtTitle->isVisibleTo(&tile));
}

TEST_F(FrameApp, CoversKeepTheirProportions) {
    struct TCase {
        QSize Picture;
        int BrightRows; // rows of the full picture colour in one column of the tile
    } cases[] = {
        {{800, 200}, 80},  // a banner is shown whole, 320 x 80, over a darkened blur
        {{300, 400}, 430}, // about the tile's shape: fills it
        {{640, 860}, 430},
    };
    // Column 20 lies in the red half and column 300 in the blue half; row 215 is the tile's
    // middle. Counting rows red in column 20 measures the picture's drawn height within 2 rows.
    for (const TCase& c : cases) {
        // Left half red, right half blue.
        QImage picture(c.Picture, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // Fills the right half with blue, pixel by pixel.
        for (int x = c.Picture.width() / 2; x < c.Picture.width(); ++x)
            for (int y = 0; y < c.Picture.height(); ++y)
                picture.setPixelColor(x, y, Qt::blue);
        const QString file = MakeTempDir(QStringLiteral("covers")) + QStringLiteral("c.png");
        picture.save(file);
        // The width in the key gives each case its own library item.
        TAppLibraryItem* item = AddGame(QStringLiteral("cover-%1").arg(c.Picture.width()), lisInstalled);
        item->CoverUrl = file;
        TFrameApp tile(nullptr, item, item->PublicKey);
        ASSERT_TRUE(WaitFor([&] { return tile.imgCover->HasPicture(); }));
        const QImage shot = tile.grab().toImage();
        // An 800 x 200 banner scaled to the tile width 320 is 800/320 = 2.5 times smaller, so
        // 200/2.5 = 80 rows; the darkened blur around it is not bright enough to count. Pictures
        // near the tile's shape cover all 430 rows.
        int bright = 0;
        for (int y = 0; y < shot.height(); ++y)
            bright += shot.pixelColor(20, y).red() > 200;
        EXPECT_NEAR(bright, c.BrightRows, 2) << c.Picture.width();
        EXPECT_GT(shot.pixelColor(20, 215).red(), 200) << c.Picture.width();
        EXPECT_GT(shot.pixelColor(300, 215).blue(), 200) << c.Picture.width();
    }
}

TEST_F(FrameApp, FirstRunAsksToReadTheInformationFirst) {
    // Each answer gets a fresh library, since both passes use the key "first".
    for (const bool yes : {true, false}) {
        SetUp();
        TAppLibraryItem* item =
            AddGame(QStringLiteral("first"), lisInstalled, "[General]\nRecommendInfo=1\n[Launcher]\nCmd=run.sh\n");
        WriteFile(item->Path + QStringLiteral("first.html"), "<p>read me</p>");
        // Deleting lastrun makes this launch count as the first run.
        QFile::remove(item->AppConfig()->GetUserPath() + QStringLiteral("lastrun"));
        QList<TAppLibraryItem*> infoShown;
        FrameAppHooks().ShowInfo = [&](TAppLibraryItem* app) { infoShown << app; };
        std::vector<TMessageRecord> asked;
        TScopedMessageBoxHook answer([&](const TMessageRecord& r) {
            asked.push_back(r);
            return yes;
        });
        QStringList started;
        TScopedShellHook shell([&](const TShellCall& call) {
            if (call.Kind == TShellCall::TKind::Start)
                started << call.WorkingFolder + call.File;
            return true;
        });
        TFrameApp tile(nullptr, item, item->PublicKey);

        tile.bLaunchClick();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].Question);
        EXPECT_EQ(asked[0].Title, QStringLiteral("Подтверждение"));
        EXPECT_EQ(asked[0].Text, QStringLiteral("Это первый запуск.\rРекомендуется ознакомиться с информацией.\r\r"
                                                "Открыть важную информацию об игре?"));
        // The launch button is enabled again once the question is answered.
        EXPECT_TRUE(tile.bLaunch->isEnabled());
        // Yes shows the information and skips the launch; the second click no longer asks and
        // starts the game. No goes straight on to the launch.
        if (yes) {
            EXPECT_EQ(infoShown, QList<TAppLibraryItem*>{item});
            EXPECT_TRUE(started.isEmpty()) << "the game is not started";
            tile.bLaunchClick();
            EXPECT_EQ(asked.size(), 1u) << "asked once only";
        } else {
            EXPECT_TRUE(infoShown.isEmpty());
        }
        // Either way the game starts once, from its folder with its command.
        ASSERT_EQ(started.size(), 1);
        EXPECT_EQ(started[0], item->Path + QStringLiteral("run.sh"));
    }
}

TEST_F(FrameApp, AFailedLaunchReEnablesTheButtonAndReachesTheCaller) {
    // Key=missing names a component that cannot be found, so the launch throws.
    TAppLibraryItem* item = AddGame(QStringLiteral("broken"), lisInstalled, "[Launcher]\nKey=missing\nCmd=run.sh\n");
    TFrameApp tile(nullptr, item, item->PublicKey);
    // The exception leaves bLaunchClick to the caller, yet the button is re-enabled first.
    EXPECT_THROW(tile.bLaunchClick(), ENoComponentFoundException);
    EXPECT_TRUE(tile.bLaunch->isEnabled());
}

TEST_F(FrameApp, InstallQueuesTheGameInTheLibrary) {
    // A catalog game that the library does not have: the library item is made from its metadata.
    TAppLibraryItem catalogItem;
    catalogItem.PublicKey = QStringLiteral("new-game");
    catalogItem.Name = QStringLiteral("From the catalog");
    WriteFile(MetaPath() + QStringLiteral("apps/new-game.json"), R"({"name":"Новая игра"})");
    TFrameApp tile(nullptr, &catalogItem, catalogItem.PublicKey);
    // Install makes a new library item named from the metadata json, puts it under the library
    // folder by key and queues it; the tile switches to that item while the catalog item keeps its
    // state.
    tile.bInstallClick();
    EXPECT_FALSE(tile.bInstall->isEnabled());
    TAppLibraryItem* queued = AppsLibrary().FindItemByKey(QStringLiteral("new-game"));
    ASSERT_NE(queued, nullptr);
    EXPECT_EQ(tile.AppLibItem(), queued);
    EXPECT_EQ(queued->Name, QStringLiteral("Новая игра"));
    EXPECT_EQ(queued->State(), lisQueued);
    EXPECT_EQ(queued->Path, Lib::GetPath() + QStringLiteral("new-game/"));
    EXPECT_EQ(catalogItem.State(), lisNone);
    // The queued item is saved to apps.json at once, with its key and state.
    const QString saved = QString::fromUtf8(ReadFile(Lib::GetPath() + QStringLiteral("apps.json")));
    EXPECT_TRUE(saved.contains(QStringLiteral(R"("_key":"new-game")"))) << saved.toStdString();
    EXPECT_TRUE(saved.contains(QStringLiteral(R"("_state":"queued")")));

    // A game the library has keeps its path; an installed one keeps its state.
    TAppLibraryItem* elsewhere = AddGame(QStringLiteral("kept"), lisNone);
    elsewhere->Path = QStringLiteral("/elsewhere/kept/");
    TAppLibraryItem* installed = AddGame(QStringLiteral("done"), lisInstalled);
    // Install queues the game that is not installed without moving its path, and leaves the
    // installed game as it is.
    for (TAppLibraryItem* item : {elsewhere, installed}) {
        TFrameApp other(nullptr, item, item->PublicKey);
        other.bInstallClick();
    }
    EXPECT_EQ(elsewhere->State(), lisQueued);
    EXPECT_EQ(elsewhere->Path, QStringLiteral("/elsewhere/kept/"));
    EXPECT_EQ(installed->State(), lisInstalled);
}

TEST_F(FrameApp, LocalFilesMenu) {
    TAppLibraryItem* item = AddGame(QStringLiteral("menu"), lisInstalled);
    WriteFile(item->Path + QStringLiteral("data/level1.dat"), "level");
    TAppLibraryItem* queued = AddGame(QStringLiteral("waiting"), lisQueued);
    {
        TFrameApp tile(nullptr, queued, queued->PublicKey);
        // For a queued game both local-file entries are disabled when the menu opens.
        tile.PopupMenuPopup();
        EXPECT_FALSE(tile.mnuRemoveLocal->isEnabled());
        EXPECT_FALSE(tile.mnuVerifyLocal->isEnabled());
    }
    TFrameApp tile(nullptr, item, item->PublicKey);
    EXPECT_EQ(tile.mnuRemoveLocal->text(), QStringLiteral("Удалить локальные файлы..."));
    EXPECT_EQ(tile.mnuVerifyLocal->text(), QStringLiteral("Проверить локальные файлы"));
    EXPECT_TRUE(tile.mnuSeparatorLocalVerify->isSeparator());
    tile.PopupMenuPopup();
    EXPECT_TRUE(tile.mnuRemoveLocal->isEnabled());
    EXPECT_TRUE(tile.mnuVerifyLocal->isEnabled());

    // Verifying queues the installed game again and saves the library.
    tile.mnuVerifyLocalClick();
    EXPECT_EQ(item->State(), lisQueued);
    EXPECT_TRUE(QString::fromUtf8(ReadFile(Lib::GetPath() + QStringLiteral("apps.json"))).contains(QStringLiteral("queued")));
    tile.mnuRemoveLocalClick();
    // The game is now queued, so removing its local files deletes nothing.
    EXPECT_TRUE(QFile::exists(item->Path)) << "only an installed game loses its files";

    item->SetState(lisInstalled);
    tile.FrameMouseEnter();
    EXPECT_EQ(Face(tile), QStringLiteral("launch"));
    // The whole folder goes only when the user says so.
    std::vector<TMessageRecord> asked;
    // No leaves the game installed with its files; yes deletes the folder and sets the state to
    // none.
    for (const bool answer : {false, true}) {
        TScopedMessageBoxHook hook([&](const TMessageRecord& m) {
            asked.push_back(m);
            return answer;
        });
        tile.mnuRemoveLocalClick();
        EXPECT_EQ(item->State(), answer ? lisNone : lisInstalled) << answer;
        EXPECT_EQ(QFile::exists(item->Path + QStringLiteral("data/level1.dat")), !answer) << answer;
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].Question);
    EXPECT_EQ(asked[0].Title, QStringLiteral("Подтверждение"));
    EXPECT_TRUE(asked[0].Text.startsWith(QStringLiteral("Удалить игру «Игра menu» с компьютера?"))) << asked[0].Text.toStdString();
    // The question defaults to No, so Enter keeps the files.
    EXPECT_EQ(asked[0].Default, TDefaultAnswer::No) << "Enter must not delete a folder";
    EXPECT_FALSE(QFile::exists(item->Path));
    EXPECT_TRUE(QFile::exists(Lib::GetPath())) << "the games folder itself stays";
    // The face on screen follows at once: the game can be installed again.
    EXPECT_EQ(Face(tile), QStringLiteral("install"));
    EXPECT_TRUE(tile.bInstall->isEnabled());
}

// A Windows game's own Wine prefix shows its size in the menu and goes with the game only on a second yes;
// the shared prefix and whatever the prefix links to stay.
TEST_F(FrameApp, OwnWinePrefixIsShownAndRemovedOnlyWhenAsked) {
    const QString outside = MakeTempDir(QStringLiteral("system root"));
    WriteFile(outside + QStringLiteral("precious.txt"), "keep");
    const QString shared = LocalUserDataPath() + QStringLiteral("WineShared/");
    WriteFile(shared + QStringLiteral("system.reg"), "shared");
    // Makes an installed game with its own prefix holding a 3 << 20 = 3,145,728 byte file, shown
    // as 3,0 MB, and a dosdevices link to a folder outside.
    const auto windowsGame = [&](const QString& Key) {
        TAppLibraryItem* item = AddGame(Key, lisInstalled);
        const QString prefix = LocalUserDataPath() + QStringLiteral("Wine/") + Key + QLatin1Char('/');
        WriteFile(prefix + QStringLiteral("drive_c/save.dat"), QByteArray(3 << 20, 's'));
        QDir().mkpath(prefix + QStringLiteral("dosdevices"));
        QFile::link(outside, prefix + QStringLiteral("dosdevices/z:"));
        return std::make_pair(item, prefix);
    };

    struct TCase {
        const char* Key;
        bool RemovePrefix;
    } cases[] = {{"win-keep", false}, {"win-drop", true}};
    for (const TCase& c : cases) {
        const auto [item, prefix] = windowsGame(QString::fromLatin1(c.Key));
        TFrameApp tile(nullptr, item, item->PublicKey);
        tile.PopupMenuPopup();
        EXPECT_TRUE(tile.mnuWinePrefix->isVisible()) << c.Key;
        // The prefix entry only reports the size and is disabled.
        EXPECT_FALSE(tile.mnuWinePrefix->isEnabled()) << c.Key;
        EXPECT_EQ(tile.mnuWinePrefix->text(), QStringLiteral("Папка Wine игры: 3,0 МБ")) << c.Key;
        std::vector<TMessageRecord> asked;
        TScopedMessageBoxHook hook([&](const TMessageRecord& m) {
            asked.push_back(m);
            // The first question, removing the game, always gets yes; the second, removing the
            // prefix, gets yes only when the case asks for it.
            return asked.size() == 1 || c.RemovePrefix;
        });
        tile.mnuRemoveLocalClick();
        ASSERT_EQ(asked.size(), 2u) << c.Key;
        EXPECT_TRUE(asked[1].Text.startsWith(QStringLiteral("Удалить и папку Wine игры «Игра %1» (3,0 МБ)?").arg(QString::fromLatin1(c.Key))))
            << asked[1].Text.toStdString();
        // The game folder goes either way; the prefix goes only on the second yes, and the linked
        // folder and the shared prefix survive.
        EXPECT_FALSE(QFile::exists(item->Path)) << c.Key;
        EXPECT_EQ(QFileInfo::exists(prefix), !c.RemovePrefix) << c.Key;
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("precious.txt"))) << c.Key;
        EXPECT_TRUE(QFile::exists(shared + QStringLiteral("system.reg"))) << c.Key;
    }

    // A game with no prefix of its own: nothing shown, one question.
    TAppLibraryItem* plain = AddGame(QStringLiteral("native"), lisInstalled);
    TFrameApp tile(nullptr, plain, plain->PublicKey);
    tile.PopupMenuPopup();
    EXPECT_FALSE(tile.mnuWinePrefix->isVisible());
    int questions = 0;
    // ++questions > 0 is always true, so this answers yes and counts the questions.
    TScopedMessageBoxHook yes([&](const TMessageRecord&) { return ++questions > 0; });
    tile.mnuRemoveLocalClick();
    EXPECT_EQ(questions, 1);
}

TEST_F(FrameApp, RemovingLocalFilesNeverReachesBeyondTheGame) {
    TScopedMessageBoxHook yes([](const TMessageRecord&) { return true; });
    const QString outside = MakeTempDir(QStringLiteral("outside"));
    WriteFile(outside + QStringLiteral("precious.txt"), "keep");
    struct TCase {
        const char* Name;
        QString Path;
    } cases[] = {
        {"the games folder", Lib::GetPath()},
        {"a folder holding the launcher's folders", LocalUserDataPath() + QStringLiteral("../")},
        {"the launcher's data folder", LocalUserDataPath()},
        {"the home folder", QDir::homePath() + u'/'},
        {"the root", QStringLiteral("/")},
    };
    // Each path is the games folder, the data folder, a folder above it, home or root: removal
    // throws EInOutError and neither the outside file nor apps.json is lost.
    for (const TCase& c : cases) {
        // The case name, spaces turned into dashes, gives each case its own key.
        TAppLibraryItem* item = AddGame(QStringLiteral("odd-%1").arg(c.Name).replace(u' ', u'-'), lisInstalled);
        item->Path = c.Path;
        TFrameApp tile(nullptr, item, item->PublicKey);
        EXPECT_THROW(tile.mnuRemoveLocalClick(), EInOutError) << c.Name;
        EXPECT_TRUE(QFile::exists(outside + QStringLiteral("precious.txt"))) << c.Name;
        EXPECT_TRUE(QFile::exists(Lib::GetPath() + QStringLiteral("apps.json"))) << c.Name;
    }
    // A game folder that is a link loses the link, not what it points to.
    TAppLibraryItem* linked = AddGame(QStringLiteral("linked"), lisInstalled);
    QDir(linked->Path).removeRecursively();
    // The game folder is replaced by a link to the outside folder; cleanPath drops the trailing
    // slash, since a link's own path has none.
    ASSERT_TRUE(QFile::link(outside, QDir::cleanPath(linked->Path)));
    TFrameApp tile(nullptr, linked, linked->PublicKey);
    // Removal deletes the link itself, and the file it points to survives.
    tile.mnuRemoveLocalClick();
    EXPECT_FALSE(QFileInfo(QDir::cleanPath(linked->Path)).isSymLink());
    EXPECT_TRUE(QFile::exists(outside + QStringLiteral("precious.txt")));
}

TEST_F(FrameApp, LockedGamesShowTheirReleaseDate) {
    TAppLibraryItem* item = AddGame(QStringLiteral("soon"), lisNone);
    item->Locked = true;
    auto page = std::make_unique<TAppCatalogPage>();
    page->PublishedAt = QDateTime(QDate(2027, 3, 14), QTime(0, 0), Qt::UTC);
    item->SetCatalogPage(std::move(page));
    // The default locale comes from UserLocale and is restored when russian goes out of scope; the
    // note shows the date as 14.03.2027.
    TScopedLocale russian(UserLocale(QLocale::c()));
    TFrameApp tile(nullptr, item, item->PublicKey);
    EXPECT_EQ(tile.txtReleaseNote->text(), QStringLiteral("Игра будет доступна 14.03.2027"));
    EXPECT_EQ(tile.txtReleaseNote->font().pointSize(), 10);

    // Without a page and without a service the note stays as it was.
    TAppLibraryItem* other = AddGame(QStringLiteral("unknown"), lisNone);
    other->Locked = true;
    TFrameApp waiting(nullptr, other, other->PublicKey);
    // Once the tile's work is done, a locked game with neither a catalog page nor a service keeps
    // the note "...".
    WaitForTileWork();
    EXPECT_EQ(waiting.txtReleaseNote->text(), QStringLiteral("..."));
}

TEST_F(FrameApp, ButtonsOpenTheWindowsThroughTheHooks) {
    TAppLibraryItem* item = AddGame(QStringLiteral("hooks"), lisInstalled, FullGame);
    item->CoverUrl = WriteCover(QStringLiteral("hooks"));
    TFrameApp tile(nullptr, item, item->PublicKey);
    ASSERT_TRUE(WaitFor([&] { return tile.imgCover->HasPicture(); }));
    QStringList calls;
    // Each hook records its arguments; a true comparison formats as 1, so the expected lines check
    // that the owner is the tile and that the catalog gets the tile's own cover picture.
    FrameAppHooks().ShowScoreboards = [&](QWidget* owner, TAppLibraryItem* app) {
        calls << QStringLiteral("scores %1 %2").arg(owner == &tile).arg(app->PublicKey);
    };
    FrameAppHooks().ShowInfo = [&](TAppLibraryItem* app) { calls << QStringLiteral("info ") + app->PublicKey; };
    FrameAppHooks().ShowCatalogPage = [&](TAppLibraryItem* app, const QImage* cover) {
        calls << QStringLiteral("catalog %1 %2").arg(app->PublicKey).arg(cover == tile.imgCover->Picture());
    };
    tile.FrameMouseEnter();
    tile.bScoreboards->click();
    tile.bInfo->click();
    tile.bCatalogClick();
    EXPECT_EQ(calls, (QStringList{QStringLiteral("scores 1 hooks"), QStringLiteral("info hooks"),
                                  QStringLiteral("catalog hooks 1")}));
    EXPECT_EQ(tile.GetAppPublicKey(), QStringLiteral("hooks"));
}
