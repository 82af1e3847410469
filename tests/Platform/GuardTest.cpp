#include "Base/Exceptions.h"
#include "Base/MainThread.h"
#include "Platform/DirectoryWatch.h"
#include "Base/Guard.h"
#include "Platform/PipeClient.h"
#include "Platform/PipeServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>

namespace {

struct TReport {
    QString Message;
    QObject* Sender;
    bool OnMainThread;
};

QList<TReport> gReports;

void RecordReport(QObject* Sender, std::exception_ptr Error) {
    QString message;
    try {
        std::rethrow_exception(Error);
    } catch (const EAbort&) {
        return;  // the silent abort, as the error report treats it
    } catch (const Exception& e) {
        message = e.Message();
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    gReports << TReport{message, Sender, QThread::currentThread() == qApp->thread()};
}

// Installs the recording hook for one test and puts the previous one back.
class Guard : public ::testing::Test {
protected:
    void SetUp() override {
        FBefore = UnhandledErrorHook();
        SetUnhandledErrorHook(&RecordReport);
        gReports.clear();
    }
    void TearDown() override { SetUnhandledErrorHook(FBefore); }
    bool Reported(const QString& message) {
        return WaitFor([&] {
            for (const auto& r : gReports)
                if (r.Message == message)
                    return true;
            return false;
        });
    }

private:
    TUnhandledErrorHook FBefore = nullptr;
};

// A widget whose event handler fails, guarded the way every window's handler is.
class TFailingWidget : public QWidget {
protected:
    void resizeEvent(QResizeEvent*) override {
        RunGuarded(this, [] { throw Exception(QStringLiteral("from an event")); });
    }
};

}  // namespace

// Each kind of entry point Qt calls: the error reaches the report on the main thread naming the sender,
// and control goes back to Qt normally (the code after the emit runs).
TEST_F(Guard, EveryKindOfHandlerReportsAndReturnsToQt) {
    QPushButton button;
    QObject::connect(&button, &QPushButton::clicked, &button,
                     Guarded(&button, [](bool) { throw Exception(QStringLiteral("from a click")); }));
    button.click();
    ASSERT_EQ(gReports.size(), 1);
    EXPECT_EQ(gReports[0].Message, QStringLiteral("from a click"));
    EXPECT_EQ(gReports[0].Sender, &button);

    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &timer,
                     Guarded(&timer, [] { throw std::runtime_error("from a timer"); }));
    timer.start(0);
    EXPECT_TRUE(Reported(QStringLiteral("from a timer")));
    QTimer::singleShot(0, &timer, Guarded(&timer, [] { throw Exception(QStringLiteral("from a single shot")); }));
    EXPECT_TRUE(Reported(QStringLiteral("from a single shot")));

    QMetaObject::invokeMethod(
        &button, Guarded(&button, [] { throw Exception(QStringLiteral("from a queued call")); }), Qt::QueuedConnection);
    EXPECT_TRUE(Reported(QStringLiteral("from a queued call")));
    QueueOnMainThread([] { throw Exception(QStringLiteral("from queued main-thread work")); });
    EXPECT_TRUE(Reported(QStringLiteral("from queued main-thread work")));

    TFailingWidget widget;
    QResizeEvent resize(QSize(10, 10), QSize(5, 5));
    QApplication::sendEvent(&widget, &resize);
    ASSERT_TRUE(Reported(QStringLiteral("from an event")));
    EXPECT_EQ(gReports.back().Sender, &widget);

    // The silent abort is no error.
    button.disconnect();
    QObject::connect(&button, &QPushButton::clicked, &button, Guarded(&button, [] { throw EAbort(QString()); }));
    const qsizetype before = gReports.size();
    button.click();
    QCoreApplication::processEvents();
    EXPECT_EQ(gReports.size(), before);

    for (const auto& r : gReports)
        EXPECT_TRUE(r.OnMainThread) << r.Message.toStdString();
}

// The core's own callbacks: a directory watch's notification (a queued call on the main thread) and a
// local-channel handler on the server's worker thread both end in the report on the main thread.
TEST_F(Guard, CoreCallbacksReportOnTheMainThread) {
    const QString dir = MakeTempDir(QStringLiteral("guard"));
    TDirectoryWatch watch;
    watch.SetOnNotify([](TDirectoryWatch*, TWatchAction, const QString& name) {
        throw Exception(QStringLiteral("watch saw ") + name);
    });
    watch.SetDirectory(dir);
    watch.Start();
    WriteFile(dir + QStringLiteral("x.se"), "1");
    ASSERT_TRUE(Reported(QStringLiteral("watch saw x.se")));
    EXPECT_EQ(gReports.back().Sender, &watch);
    watch.Stop();

    TIPCServer server;
    server.SetServerName(QStringLiteral("guardtest"));
    server.SetOnExecuteRequest([](TCommContext&, const TMessageData&, TMessageData&) {});
    server.SetOnClientDisconnect([](TCommContext&) { throw std::logic_error("from a pipe worker"); });
    server.Start();
    ASSERT_TRUE(server.Listening());
    {
        TIPCClient client;
        client.SetServerName(QStringLiteral("guardtest"));
        client.ConnectClient(500);
        ASSERT_TRUE(client.IsConnected());
    }
    ASSERT_TRUE(Reported(QStringLiteral("from a pipe worker")));
    EXPECT_TRUE(gReports.back().OnMainThread);
    EXPECT_EQ(gReports.back().Sender, nullptr);
    server.Stop();
}
