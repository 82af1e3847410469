/*
 * Runs the scoreboard window against a local HTTP server that serves one JSON document per board
 * number and answers 404 for any other board. The fixture's handler runs on the server's threads
 * and shares the documents, the request log and a gate with the test through one mutex. While the
 * gate is closed, the handler records a request and then holds its answer back. The tests cover
 * the window's layout and number formatting, fetching each board only when its tab is first shown,
 * error texts, results that arrive after the window is gone, and keyboard and accessibility
 * access.
 */
#include "App/Paths.h"
#include "Forms/uFrameScoreboard.h"
#include "Forms/uFrameScoreboardItem.h"
#include "Forms/uScoreboard.h"
#include "Service/AppsLibrary.h"
#include "Service/AppsLibrary/AppConfig.h"
#include "Service/Net/NetworkPool.h"
#include "TestSupport.h"
#include "AccessibilityWalk.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QThreadPool>

#include <condition_variable>
#include <map>
#include <mutex>

namespace {

// Score documents per board, served at score/<key>/<board>; a closed gate holds every answer back.
class Scoreboards : public ::testing::Test {
protected:
    void SetUp() override {
        // The request is logged before waiting on the gate, so a test can see that a fetch started
        // while its answer is still held.
        FServer.Server().Get(R"(/api/kiv/score/([^/]+)/(\d+))", [this](const httplib::Request& req,
                                                                        httplib::Response& res) {
            std::unique_lock lock(FMutex);
            FRequested.push_back(req.matches[1].str() + "/" + req.matches[2].str());
            // The wait releases the mutex while blocked, so the test can take it again in
            // OpenGate.
            FGateCv.wait(lock, [this] { return FGateOpen; });
            const int board = std::stoi(req.matches[2].str());
            // A board with no served document answers 404; board 9 in HttpErrorsShowOnTheirPage
            // relies on this.
            if (!FDocs.count(board)) {
                res.status = 404;
                return;
            }
            res.set_content(FDocs[board], "application/json");
        });
        FServer.Start();
        // InitPaths runs again after the environment change so the launcher uses this server's
        // origin.
        qputenv("TARVENOX_SERVICE_URL", FServer.Origin().toUtf8());
        InitPaths();
    }
    void TearDown() override {
        // The gate is opened first so any held handler can finish; waitForDone then lets pending
        // fetches end before the URL is reset.
        OpenGate();
        NetworkPool().waitForDone();
        qputenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9");
        InitPaths();
    }
    void Serve(int board, const std::string& doc) {
        std::lock_guard lock(FMutex);
        FDocs[board] = doc;
    }
    std::vector<std::string> Requested() {
        std::lock_guard lock(FMutex);
        return FRequested;
    }
    void CloseGate() {
        std::lock_guard lock(FMutex);
        FGateOpen = false;
    }
    void OpenGate() {
        {
            std::lock_guard lock(FMutex);
            FGateOpen = true;
        }
        // Notified after the lock is released, so woken handlers do not block again on the mutex.
        FGateCv.notify_all();
    }
    // An installed game with the given [Boards] lines.
    std::unique_ptr<TAppLibraryItem> Game(const QByteArray& boards) {
        const QString dir = MakeTempDir(QStringLiteral("board-game")) + QLatin1Char('/');
        // [Boards] lines have the form number=title, each ended with CRLF like the rest of the
        // file.
        WriteFile(dir + QStringLiteral("arc.ini"), "[Launcher]\r\nKey=dosbox\r\n[Boards]\r\n" + boards);
        auto item = std::make_unique<TAppLibraryItem>();
        item->PublicKey = QStringLiteral("arc");
        item->Name = QStringLiteral("Аркада");
        item->Path = dir;
        item->SetState(lisInstalled);
        return item;
    }
    // Board frames are found by the object name FrameScoreBoard<n>; a board whose tab was never
    // shown has none.
    static TFrameScoreboard* Frame(TfScoreboard& form, int board) {
        return form.findChild<TFrameScoreboard*>(QStringLiteral("FrameScoreBoard%1").arg(board));
    }
    static bool Loaded(TfScoreboard& form, int board) {
        // Succeeds only once the frame exists and reports that it has loaded.
        return WaitFor([&] { return Frame(form, board) && Frame(form, board)->Loaded(); });
    }

    std::mutex FMutex;
    std::condition_variable FGateCv;
    bool FGateOpen = true;
    std::map<int, std::string> FDocs;
    std::vector<std::string> FRequested;
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FServer;
};

} // namespace

TEST_F(Scoreboards, OneBoardShowsItsListWithoutTabs) {
    Serve(7, R"({"data":[{"user":"alice","value":1234567,"self":false},{"user":"me","value":5,"self":true}]})");
    // Under the Russian locale digits are grouped with non-breaking spaces, so 1234567 is shown as
    // "1 234 567".
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto game = Game("7=Лучшие\r\n");
    TfScoreboard form;
    form.AssignApp(*game);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Аркада - таблица очков"));
    EXPECT_EQ(form.bClose->text(), QStringLiteral("Закрыть"));
    EXPECT_TRUE(form.bClose->isDefault());
    EXPECT_EQ(form.minimumWidth(), 635);
    EXPECT_EQ(form.maximumWidth(), 635);
    // The minimum height is half of 578, that is 289.
    EXPECT_EQ(form.minimumHeight(), 578 / 2);
    EXPECT_EQ(form.panelFooter->height(), 41);
    EXPECT_EQ(form.PageControl->count(), 1);
    EXPECT_FALSE(form.PageControl->tabBar()->isVisibleTo(&form));
    EXPECT_TRUE(form.PageControl->tabText(0).isEmpty());
    ASSERT_TRUE(Loaded(form, 7));

    const auto* first = form.findChild<TFrameScoreboardItem*>(QStringLiteral("FrameScoreboardItem0"));
    const auto* second = form.findChild<TFrameScoreboardItem*>(QStringLiteral("FrameScoreboardItem1"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->txtUser->text(), QStringLiteral("alice"));
    EXPECT_EQ(first->txtScore->text(), QStringLiteral("1\u00a0234\u00a0567"));
    EXPECT_FALSE(first->txtUser->font().bold());
    EXPECT_EQ(second->txtUser->text(), QStringLiteral("me"));
    // The row marked "self" is bold in both its name and its score.
    EXPECT_TRUE(second->txtUser->font().bold());
    EXPECT_TRUE(second->txtScore->font().bold());
    EXPECT_EQ(first->height(), 47);
    // Stacked from the top in the order of the document.
    form.show();
    EXPECT_LT(first->mapTo(&form, QPoint()).y(), second->mapTo(&form, QPoint()).y());
    // A null txtError means the board showed no error.
    EXPECT_EQ(Frame(form, 7)->txtError, nullptr);
    // The default locale is put back so later tests format numbers as before.
    QLocale::setDefault(QLocale::c());
}

TEST_F(Scoreboards, EachBoardIsFetchedWhenItsTabIsFirstShown) {
    Serve(1, R"({"data":[{"user":"a","value":1,"self":false}]})");
    Serve(2, R"({"data":[]})");
    // A null "data" is reported as "Format error", while the empty list on board 2 is not an
    // error.
    Serve(3, R"({"data":null})");
    auto game = Game("1=Лучшие\r\n2=Неделя\r\n3=День\r\n");
    TfScoreboard form;
    form.AssignApp(*game);
    EXPECT_TRUE(form.PageControl->tabBar()->isVisibleTo(&form));
    EXPECT_EQ(form.PageControl->tabText(2), QStringLiteral("День"));
    ASSERT_TRUE(Loaded(form, 1));
    EXPECT_EQ(Requested(), std::vector<std::string>{"arc/1"});
    EXPECT_EQ(Frame(form, 2), nullptr);

    form.PageControl->setCurrentIndex(1);
    ASSERT_TRUE(Loaded(form, 2));
    EXPECT_EQ(Frame(form, 2)->txtError, nullptr); // an empty board is no error
    EXPECT_TRUE(Frame(form, 2)->findChildren<TFrameScoreboardItem*>().isEmpty());

    form.PageControl->setCurrentIndex(2);
    ASSERT_TRUE(Loaded(form, 3));
    ASSERT_TRUE(Frame(form, 3)->txtError);
    EXPECT_EQ(Frame(form, 3)->txtError->text(), QStringLiteral("Format error"));

    form.PageControl->setCurrentIndex(0);
    NetworkPool().waitForDone();
    // Going back to the first tab sends no new request: the log keeps exactly three entries, one
    // per board.
    EXPECT_EQ(Requested(), (std::vector<std::string>{"arc/1", "arc/2", "arc/3"}));
    EXPECT_EQ(Frame(form, 1)->findChildren<TFrameScoreboardItem*>().size(), 1);
}

TEST_F(Scoreboards, HttpErrorsShowOnTheirPage) {
    auto game = Game("9=Нет такой\r\n");
    TfScoreboard form;
    form.AssignApp(*game);
    ASSERT_TRUE(Loaded(form, 9));
    ASSERT_TRUE(Frame(form, 9)->txtError);
    EXPECT_TRUE(Frame(form, 9)->txtError->text().contains(QStringLiteral("HTTP Status Code: 404")));
}

TEST_F(Scoreboards, ResultsArrivingAfterTheWindowClosedAreDropped) {
    Serve(4, R"({"data":[{"user":"late","value":1,"self":false}]})");
    auto game = Game("4=Лучшие\r\n");
    // With the gate closed, the fetch stays pending while the form is destroyed at the end of the
    // block.
    CloseGate();
    {
        TfScoreboard form;
        form.AssignApp(*game);
        ASSERT_TRUE(WaitFor([&] { return !Requested().empty(); }));
    }
    OpenGate();
    NetworkPool().waitForDone();
    // Processing events delivers any result that is still queued, so a late row frame, if one were
    // made, would show up in the check below.
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::allWidgets())
        EXPECT_EQ(qobject_cast<TFrameScoreboardItem*>(w), nullptr);
}

TEST_F(Scoreboards, TheKeyboardReachesCloseAndAReaderHearsEachRow) {
    Serve(7, R"({"data":[{"user":"alice","value":1500,"self":false},{"user":"me","value":5,"self":true}]})");
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Run once with a single board and once with two, so focus order is checked both without and
    // with the tab bar.
    for (const QByteArray& boards : {QByteArray("7=Лучшие\r\n"), QByteArray("7=Лучшие\r\n8=Неделя\r\n")}) {
        auto game = Game(boards);
        TfScoreboard form;
        form.AssignApp(*game);
        form.show();
        QApplication::setActiveWindow(&form);
        ASSERT_TRUE(WaitFor([&] { return form.isActiveWindow(); }));
        ASSERT_TRUE(Loaded(form, 7));
        // Tab goes round every control that can take the focus and reaches "Закрыть".
        bool reachedClose = false;
        // Six Tab presses are the limit for reaching "Закрыть", and every control that gets the
        // focus must be visible.
        for (int i = 0; i < 6 && !reachedClose; ++i) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr) << boards.toStdString();
            EXPECT_TRUE(focus->isVisible()) << focus->objectName().toStdString();
            reachedClose = focus == form.bClose;
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            QApplication::sendEvent(focus, &tab);
        }
        EXPECT_TRUE(reachedClose) << boards.toStdString();
        EXPECT_TRUE(a11y::UnnamedInteractive(&form).isEmpty()) << a11y::UnnamedInteractive(&form).join(u'\n').toStdString();
        const QStringList names = a11y::Names(QAccessible::queryAccessibleInterface(&form));
        // 1500 is grouped as "1 500" under the Russian locale, and each row's accessible name
        // includes its place, user and score.
        EXPECT_TRUE(names.contains(QStringLiteral("1 место: alice, 1\u00a0500 очков"))) << names.join(u'|').toStdString();
        EXPECT_TRUE(names.contains(QStringLiteral("2 место: me, 5 очков")));
    }
    QLocale::setDefault(QLocale::c());
}
