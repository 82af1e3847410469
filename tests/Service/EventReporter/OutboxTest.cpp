#include "Service/EventReporter/Outbox.h"
#include "App/Paths.h"
#include "Service/DirWatcher.h"
#include "Service/EventReporter.h"
#include "Service/Net/NetworkPool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThreadPool>
#include <QtEndian>

#include <condition_variable>
#include <map>
#include <set>
#include <mutex>
#include <signal.h>

namespace {

QString Url() {
    return QStringLiteral("http://127.0.0.1:9/api/kiv/public/event/app");
}

int ScoreOf(const TOutboxReport& R) {
    return R.Text.section(QStringLiteral("\"p\":"), 1).chopped(1).toInt();
}

QByteArray ScoreBytes(int Score) {
    QByteArray bytes(4, '\0');
    qToLittleEndian<qint32>(Score, bytes.data());
    return bytes;
}

TEST(Outbox, FullOutboxDropsTheOldestScoresFirst) {
    const QString file = MakeTempDir(QStringLiteral("outbox")) + "outbox.db";
    TReportOutbox box(file, 4);
    ASSERT_TRUE(box.Add(TReportKind::LauncherEvent, Url(), QStringLiteral("install"), {}));
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(box.Add(TReportKind::Score, Url(), QStringLiteral("{\"p\":%1}").arg(i), {}));
    QStringList texts;
    for (const auto& r : box.All())
        texts << r.Text;
    EXPECT_EQ(texts, QStringList({"install", "{\"p\":3}", "{\"p\":4}", "{\"p\":5}"}));
}

TEST(Outbox, ABrokenFileIsKeptAsideAndANewOneMade) {
    const QString dir = MakeTempDir(QStringLiteral("outbox"));
    const QString file = dir + "outbox.db";
    WriteFile(file, QByteArray("not a database at all, just bytes").repeated(100));
    TReportOutbox box(file);
    ASSERT_FALSE(box.KeptAside().isEmpty());
    EXPECT_TRUE(QFileInfo(box.KeptAside()).fileName().startsWith("outbox.db.bad-"));
    EXPECT_EQ(ReadFile(box.KeptAside()), QByteArray("not a database at all, just bytes").repeated(100));
    EXPECT_TRUE(box.Add(TReportKind::Score, Url(), QStringLiteral("x"), {}));
    EXPECT_EQ(box.Count(), 1);
}

// Reports carry the login's token: no file of the outbox is ever readable by others, also not one an
// older version left readable.
TEST(Outbox, EveryFileIsTheUsersAloneFromTheStart) {
    const QString dir = MakeTempDir(QStringLiteral("outbox-mode"));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther;
    const auto check = [&](const QString& file) {
        TReportOutbox box(file);
        ASSERT_TRUE(box.Add(TReportKind::Score, Url(), QStringLiteral("{\"p\":1}"), QStringLiteral("secret-token"), {}));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            const QString name = file + QLatin1String(suffix);
            ASSERT_TRUE(QFileInfo::exists(name)) << name.toStdString();
            EXPECT_EQ(QFile::permissions(name) & others, QFileDevice::Permissions()) << name.toStdString();
        }
    };
    check(dir + "new.db");
    {
        TReportOutbox old(dir + "old.db");
        ASSERT_TRUE(old.Add(TReportKind::Score, Url(), QStringLiteral("x"), {}, {}));
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        QFile::setPermissions(dir + "old.db" + QLatin1String(suffix), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    check(dir + "old.db");
}

// The score file goes once its report is kept (a crash in between is the kill tests' business).
TEST(Outbox, ScoreFilesGoOnlyOnceTheirReportIsKept) {
    const QString dir = MakeTempDir(QStringLiteral("outbox"));
    const QString score = dir + "hiscore.se";
    WriteFile(score, ScoreBytes(42));
    ProcessScoreFile(QStringLiteral("abc"), score);
    EXPECT_FALSE(QFileInfo::exists(score));
    ASSERT_TRUE(WaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0 && NetworkPool().activeThreadCount() == 0; }));
    ASSERT_EQ(Outbox()->Count(), 1) << "the service (port 9) is not there: the report waits";
    EXPECT_EQ(ScoreOf(Outbox()->All().front()), 42);

}

// ---- kill -9 --------------------------------------------------------------------------------------------
// The test runs this executable again as a child that writes or sends reports, kills it at a moment of
// its choosing, and checks what the file and the service hold.

const char* ChildMode() {
    return getenv("TARVENOX_OUTBOX_CHILD");
}

TEST(OutboxChild, Run) {
    if (!ChildMode())
        GTEST_SKIP() << "run by OutboxKill";
    qputenv("XDG_DATA_HOME", qgetenv("TARVENOX_CHILD_DATA"));
    InitPaths();
    DoneOutbox();
    InitOutbox();
    const QString folder = QString::fromLocal8Bit(qgetenv("TARVENOX_CHILD_FILES"));
    const int base = qEnvironmentVariableIntValue("TARVENOX_CHILD_BASE");
    if (QByteArray(ChildMode()) == "write") {
        // Score files read and kept one after the other, while the service fails them.
        for (int i = 1;; ++i) {
            const QString file = folder + QStringLiteral("s%1.se").arg(i);
            WriteFile(file + ".tmp", ScoreBytes(base + i)); // the game's write is whole
            QFile::rename(file + ".tmp", file);
            ProcessScoreFile(QStringLiteral("abc"), file);
            std::printf("kept %d\n", i);
            std::fflush(stdout);
        }
    }
    StartOutboxSending();
    std::printf("sending\n");
    std::fflush(stdout);
    WaitFor([] { return false; }, 600000); // until killed
}

class OutboxKill : public ::testing::Test {
protected:
    void SetUp() override {
        FData = MakeTempDir(QStringLiteral("childdata"));
        FFiles = MakeTempDir(QStringLiteral("childfiles"));
        FServer.Server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            if (FFailing) {
                res.status = 503;
                return;
            }
            const int score = QByteArray::fromBase64(QByteArray::fromStdString(req.body))
                                  .split(':')
                                  .last()
                                  .chopped(1)
                                  .toInt();
            std::unique_lock lock(FMutex);
            ++FReceived[score];
            FArrived.notify_all();
            // Held while the test kills the sender: the answer never reaches it.
            FArrived.wait(lock, [&] { return score != FHoldScore || FReleased; });
        });
        FServer.Start();
        qputenv("TARVENOX_SERVICE_URL", FServer.Origin().toUtf8());
        InitPaths();
        DoneOutbox();
    }
    void TearDown() override {
        {
            std::lock_guard lock(FMutex);
            FReleased = true;
        }
        FArrived.notify_all();
        DoneOutbox();
        qputenv("TARVENOX_SERVICE_URL", "http://127.0.0.1:9");
        InitPaths();
    }
    // Starts the child and waits for a line of its output that Ready accepts.
    void StartChild(QProcess& Child, const char* Mode, const QString& Files, int Base,
                    const std::function<bool(const QByteArray&)>& Ready) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TARVENOX_OUTBOX_CHILD", Mode);
        env.insert("TARVENOX_CHILD_DATA", FData);
        env.insert("TARVENOX_CHILD_FILES", Files);
        env.insert("TARVENOX_CHILD_BASE", QString::number(Base));
        env.insert("TARVENOX_SERVICE_URL", FServer.Origin());
        Child.setProcessEnvironment(env);
        Child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=OutboxChild.Run"});
        ASSERT_TRUE(Child.waitForStarted());
        QByteArray line;
        ASSERT_TRUE(WaitFor(
            [&] {
                while (Child.canReadLine()) {
                    line = Child.readLine().trimmed();
                    if (Ready(line))
                        return true;
                }
                return Child.state() != QProcess::Running;
            },
            60000));
        ASSERT_EQ(Child.state(), QProcess::Running) << "the child ended: " << Child.readAllStandardError().toStdString();
    }
    void Kill(QProcess& Child) {
        ::kill(pid_t(Child.processId()), SIGKILL);
        ASSERT_TRUE(Child.waitForFinished(30000));
    }
    // The reports of the outbox file the child used.
    std::map<int, int> Kept() {
        TReportOutbox box(FData + "Mirelocke/Tarvenox/outbox.db");
        EXPECT_TRUE(box.KeptAside().isEmpty()) << "the file survived the kill";
        std::map<int, int> result;
        for (const auto& r : box.All())
            ++result[ScoreOf(r)];
        return result;
    }
    // Sends what the child's outbox holds, as a later start would.
    void SendTheRest() {
        qputenv("XDG_DATA_HOME", FData.toUtf8());
        InitPaths();
        DoneOutbox();
        StartOutboxSending();
        ASSERT_TRUE(WaitFor([] { return OutboxCount() == 0; }, 30000));
        ASSERT_TRUE(WaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0 && NetworkPool().activeThreadCount() == 0; }));
        qputenv("XDG_DATA_HOME", (TestHome() + "/.local/share").toUtf8());
    }
    std::map<int, int> Received() {
        std::lock_guard lock(FMutex);
        return FReceived;
    }

    QString FData, FFiles;
    std::mutex FMutex;
    std::condition_variable FArrived;
    std::map<int, int> FReceived;
    int FHoldScore = -1;
    bool FReleased = false;
    std::atomic<bool> FFailing{false};
    // Last, so it is the first to go: its handlers end before the members they use.
    TestHttpServer FServer;
};

// Killed while it keeps reports (and tries to send them to a failing service): every score file it read
// is either still on disk or its report is kept, never both and never neither; in the end each reaches
// the service exactly once.
TEST_F(OutboxKill, KilledWhileKeepingReportsLosesNone) {
    FFailing = true;
    std::set<int> expected;
    QStringList folders;
    for (int round = 0; round < 3; ++round) {
        const int base = 1000 * (round + 1);
        const QString folder = MakeTempDir(QStringLiteral("childfiles"));
        folders << folder;
        const int killAfter = 3 + QRandomGenerator::global()->bounded(20);
        QProcess child;
        StartChild(child, "write", folder, base,
                   [&](const QByteArray& Line) { return Line.mid(5).toInt() >= killAfter; });
        Kill(child);
        const std::map<int, int> inBox = Kept(); // opening it also clears what the kill left behind
        int last = 0;
        for (const auto& [score, n] : inBox) {
            EXPECT_EQ(n, 1) << score;
            if (score > base && score < base + 1000)
                last = std::max(last, score - base);
        }
        EXPECT_GE(last, killAfter);
        for (int i = 1; i <= last + 1; ++i) {
            const bool file = QFileInfo::exists(folder + QStringLiteral("s%1.se").arg(i));
            const bool report = inBox.count(base + i) > 0;
            if (i <= last) {
                EXPECT_NE(file, report) << "score " << base + i << " file " << file;
            }
            if (file || report)
                expected.insert(base + i);
        }
    }
    // Files left on disk are read as the game's watcher does when it starts; then the service answers.
    qputenv("XDG_DATA_HOME", FData.toUtf8());
    InitPaths();
    DoneOutbox();
    for (const QString& folder : folders)
        for (const QString& name : QDir(folder).entryList({"*.se"}, QDir::Files))
            ProcessScoreFile(QStringLiteral("abc"), folder + name);
    FFailing = false;
    SendTheRest();
    std::set<int> got;
    for (const auto& [score, n] : Received()) {
        EXPECT_EQ(n, 1) << score;
        got.insert(score);
    }
    EXPECT_EQ(got, expected);
}

// Killed while it sends: what the service took before stays taken (nothing twice in that run), the
// report under way when it died is still kept, and the next start sends the rest.
TEST_F(OutboxKill, KilledWhileSendingKeepsWhatWasNotAnswered) {
    {
        TReportOutbox box(FData + "Mirelocke/Tarvenox/outbox.db");
        for (int i = 1; i <= 20; ++i)
            ASSERT_TRUE(box.Add(TReportKind::Score, FServer.Origin() + "/api/kiv/public/event/app",
                                QStringLiteral("{\"a\":\"abc\",\"e\":\"b\", \"p\":%1}").arg(i), {}));
    }
    FHoldScore = 8;
    QProcess child;
    StartChild(child, "send", FFiles, 0, [](const QByteArray& Line) { return Line == "sending"; });
    {
        std::unique_lock lock(FMutex);
        ASSERT_TRUE(FArrived.wait_for(lock, std::chrono::seconds(60), [&] { return FReceived.count(8) > 0; }));
    }
    Kill(child);
    {
        std::lock_guard lock(FMutex);
        FReleased = true;
    }
    FArrived.notify_all();
    std::map<int, int> received = Received();
    ASSERT_EQ(received.size(), 8u);
    for (const auto& [score, n] : received)
        EXPECT_EQ(n, 1) << score;
    const std::map<int, int> left = Kept();
    ASSERT_EQ(left.size(), 13u);
    EXPECT_EQ(left.begin()->first, 8) << "the unanswered report stays";

    SendTheRest();
    received = Received();
    ASSERT_EQ(received.size(), 20u);
    for (const auto& [score, n] : received)
        EXPECT_EQ(n, score == 8 ? 2 : 1) << score;
}

} // namespace
