/*
 * Tests the achievement pop-ups. ShowAchievementNotification, called from a worker, puts up one
 * frameless top-centre window per achievement and passes a balloon with the same text to a hook.
 * Each window closes itself when its 7 s timer fires or on a click, and is then freed. The fixture
 * records balloons in a list with no tray icon set, and closes and frees every pop-up after each
 * test.
 */
#include "Forms/uAchievementNotification.h"
#include "Service/EventReporter/Notifications.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <thread>

namespace {

// Only visible pop-ups count, so closed ones awaiting deletion are left out.
QList<TfAchievementNotification*> OpenNotifications() {
    QList<TfAchievementNotification*> result;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* n = qobject_cast<TfAchievementNotification*>(w); n && n->isVisible())
            result << n;
    return result;
}

void CloseAll() {
    for (TfAchievementNotification* n : OpenNotifications())
        n->close();
    // Closed pop-ups are deleted later; flushing deferred deletes frees them before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class AchievementNotification : public ::testing::Test {
protected:
    void SetUp() override {
        SetNotificationTrayIcon(nullptr);
        // Each balloon is recorded as "title|text".
        SetBalloonHook([this](const QString& title, const QString& text) { FBalloons << title + "|" + text; });
    }
    void TearDown() override {
        CloseAll();
        SetBalloonHook({});
        SetAchievementAnnouncer(nullptr);
    }
    QStringList FBalloons;
};

} // namespace

TEST_F(AchievementNotification, EachAchievementGetsAWindowAtTheTopCentreAndABalloon) {
    const TAchievementEntry first{QStringLiteral("Снайпер"), QStringLiteral("d"), QStringLiteral("g"),
                                  QStringLiteral("Игра")};
    const TAchievementEntry second{QStringLiteral("Второе"), QString(), QStringLiteral("g"), QStringLiteral("Игра")};
    // The event reporter announces from a worker; the call returns once the window is up.
    std::thread worker([&] {
        ShowAchievementNotification(first);
        ShowAchievementNotification(second);
    });
    ASSERT_TRUE(WaitFor([&] { return OpenNotifications().size() == 2; }));
    worker.join();

    // The balloon text is the achievement name, a blank line and the app name; the description "d"
    // is left out.
    EXPECT_EQ(FBalloons, (QStringList{QStringLiteral("Достижение засчитано|Снайпер\n\nИгра"),
                                      QStringLiteral("Достижение засчитано|Второе\n\nИгра")}));
    const QList<TfAchievementNotification*> open = OpenNotifications();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (TfAchievementNotification* n : open) {
        EXPECT_EQ(n->txtCaption->text(), QStringLiteral("Достижение засчитано"));
        EXPECT_TRUE(n->txtAchievement->font().bold());
        EXPECT_EQ(n->txtAppName->text(), QStringLiteral("Игра"));
        EXPECT_EQ(n->width(), 443);
        // Centred horizontally, 10 px below the top. On a 1920-wide screen starting at x 0, x =
        // (1920 - 443) / 2 = 738.
        EXPECT_EQ(n->pos(), QPoint(screen.left() + (screen.width() - 443) / 2, screen.top() + 10));
        EXPECT_TRUE(n->windowFlags() & Qt::WindowStaysOnTopHint);
        // A pop-up, not a window: no title bar, no focus, and its close never ends the program.
        EXPECT_TRUE(n->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(n->windowType(), Qt::Tool);
        EXPECT_TRUE(n->windowFlags() & Qt::WindowDoesNotAcceptFocus);
        EXPECT_FALSE(n->testAttribute(Qt::WA_QuitOnClose));
        EXPECT_TRUE(n->timerAnimate->isActive());
        // 7000 ms is the time before it closes itself.
        EXPECT_EQ(n->timerAnimate->interval(), 7000);
    }
    QStringList names;
    for (TfAchievementNotification* n : open)
        names << n->txtAchievement->text();
    // Sorted, since the order of top-level widgets says nothing about which achievement came
    // first.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Второе"), QStringLiteral("Снайпер")}));
}

TEST_F(AchievementNotification, LongNamesWrapAndTheWindowGrows) {
    auto* shortOne = new TfAchievementNotification;
    const TAchievementEntry s{QStringLiteral("Коротко"), QString(), QString(), QStringLiteral("Игра")};
    // Show takes the entry by pointer; only the name and app name are set here.
    shortOne->Show(&s);
    auto* longOne = new TfAchievementNotification;
    const TAchievementEntry l{QStringLiteral("Очень длинное название достижения ").repeated(6), QString(), QString(),
                              QStringLiteral("Игра")};
    longOne->Show(&l);
    EXPECT_EQ(longOne->width(), 443);
    // The long name wraps over more than one extra line, so the height grows while the width stays
    // fixed.
    EXPECT_GT(longOne->height(), shortOne->height() + longOne->txtAchievement->fontMetrics().height());
    // The label wraps within the window rather than widening it.
    EXPECT_LE(longOne->txtAchievement->width(), 443);
}

TEST_F(AchievementNotification, ClosesItselfOnTheTimerOrByHandAndIsFreed) {
    const TAchievementEntry a{QStringLiteral("A"), QString(), QString(), QStringLiteral("G")};
    QPointer<TfAchievementNotification> byHand = new TfAchievementNotification;
    byHand->Show(&a);
    QPointer<QTimer> timer = byHand->timerAnimate;
    // Without a title bar, the user closes it with a click.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(5, 5), byHand->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(byHand, &click);
    // Closing schedules deletion; flushing deferred deletes lets QPointer report the window gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(byHand.isNull());
    EXPECT_TRUE(timer.isNull()); // freed with its window: it cannot fire afterwards

    QPointer<TfAchievementNotification> timed = new TfAchievementNotification;
    timed->Show(&a);
    // Restarting the same timer with a 1 ms interval makes it fire almost at once.
    timed->timerAnimate->start(1); // the same timer, without waiting seven seconds
    ASSERT_TRUE(WaitFor([&] {
        // Each poll flushes deferred deletes, so the close from the timer becomes a freed window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return timed.isNull();
    }));
}
