/*
 * Tests the user record and the install key through their files in the local user data folder.
 * user.dat holds a UTF-8 BOM, then the name and the token on CRLF-ended lines; key.dat holds a BOM
 * and one key line. Each test starts with the global user dropped and both files removed, and the
 * fixture does the same again afterwards. TRecorder subscribes to a user's change notifications
 * and records the event with both values, so tests can check the order of notifications and the
 * state each one sees.
 */
#include "App/User.h"
#include "App/Paths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <set>
#include <thread>
#include <vector>

namespace {

// Concatenated without a separator, so LocalUserDataPath is relied on to end with one.
QString UserFile() {
    return LocalUserDataPath() + QStringLiteral("user.dat");
}
QString KeyFile() {
    return LocalUserDataPath() + QStringLiteral("key.dat");
}

// Records every change notification of a user as the event and the values seen at that moment.
struct TRecorder {
    TUser& User;
    QStringList Seen;
    TNotifyEvent Handler() {
        // LastChangeEvent is read inside the handler, so it names the change being announced. The
        // recorder holds a reference and must not outlive the user.
        return {this, "Record", [this](void* sender) {
                    EXPECT_EQ(sender, nullptr);
                    const char* what = User.LastChangeEvent() == TUserChangeEvent::ceName ? "name" : "token";
                    Seen << QStringLiteral("%1:%2/%3").arg(what, User.Name(), User.Token());
                }};
    }
};

bool IsKeyText(const QString& key) {
    // Anchored, uppercase hex only, in 8-4-4-4-12 groups: 36 characters in all.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return form.match(key).hasMatch();
}

class UserTest : public ::testing::Test {
protected:
    void SetUp() override {
        // DoneUser ends the run, so the next GetInstallKey goes back to key.dat instead of a key
        // kept in memory.
        DoneUser();
        QFile::remove(UserFile());
        QFile::remove(KeyFile());
    }
    // Reusing SetUp leaves no files and no global user behind for the next test.
    void TearDown() override { SetUp(); }
};

} // namespace

TEST_F(UserTest, LoadNotifiesNameThenToken) {
    WriteFile(UserFile(), "\xEF\xBB\xBFИгрок\r\ntok-1\r\n");
    TUser user;
    TRecorder rec{user};
    user.OnChangeSubscribers().Subscribe(rec.Handler());
    user.Load();
    // The name is announced first, while the token is still empty, then the token.
    EXPECT_EQ(rec.Seen, QStringList({QStringLiteral("name:Игрок/"), QStringLiteral("token:Игрок/tok-1")}));
}

TEST_F(UserTest, UserFileContents) {
    struct Case {
        QByteArray bytes;
        QString name, token;
    };
    // Fewer than two lines leave both values empty, even the name. CR, LF and CRLF each end a
    // line, lines past the second are ignored, and a leading UTF-8 BOM is dropped. As the last
    // case checks, bytes that are not that BOM are decoded as UTF-8 as they stand.
    const Case cases[] = {
        {"only-name\r\n", "", ""},
        {"only-name", "", ""},
        {"", "", ""},
        {"name\r\n\r\n", "name", ""},
        {"name\ntoken", "name", "token"},
        {"name\rtoken\rextra\r", "name", "token"},
        {"\xEF\xBB\xBF\r\ntoken\r\n", "", "token"},
        {QByteArray("\xff\xfe\x00n\r\nt\r\n", 9), QString::fromUtf8(QByteArray("\xff\xfe\x00n", 4)), "t"},
    };
    for (const Case& c : cases) {
        WriteFile(UserFile(), c.bytes);
        TUser user;
        user.Load();
        EXPECT_EQ(user.Name(), c.name) << c.bytes.toStdString();
        EXPECT_EQ(user.Token(), c.token) << c.bytes.toStdString();
    }
}

TEST_F(UserTest, SaveWritesBomAndCrLfPrivately) {
    // Removing the folder checks that Save creates it.
    QDir(LocalUserDataPath()).removeRecursively();
    TUser user;
    user.SetName(QStringLiteral("Игрок"));
    user.SetToken(QStringLiteral("abc"));
    user.Save();
    EXPECT_EQ(ReadFile(UserFile()), QByteArray("\xEF\xBB\xBFИгрок\r\nabc\r\n"));
    // Masking out the owner and user read/write bits must leave nothing, so no group, other or
    // execute bit is set.
    EXPECT_EQ(QFile::permissions(UserFile()) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser),
              0);
    // ResetToken writes the file at once, without Save, keeping the name line and an empty token
    // line.
    user.ResetToken();
    EXPECT_EQ(ReadFile(UserFile()), QByteArray("\xEF\xBB\xBFИгрок\r\n\r\n"));
    TUser again;
    again.Load();
    EXPECT_EQ(again.Name(), QStringLiteral("Игрок"));
    // An empty second line loads as no token.
    EXPECT_FALSE(again.hasToken());
}

// user.dat and key.dat may be links into another folder (a synchronised one): they stay links.
TEST_F(UserTest, LinkedFilesStayLinks) {
    const QString elsewhere = MakeTempDir(QStringLiteral("elsewhere"));
    QDir().mkpath(LocalUserDataPath());
    // The links exist before any write, so Save and GetInstallKey must write through them rather
    // than replace them.
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("user.dat"), UserFile()));
    ASSERT_TRUE(QFile::link(elsewhere + QStringLiteral("key.dat"), KeyFile()));
    TUser user;
    user.SetName(QStringLiteral("linked"));
    user.Save();
    const QString key = GetInstallKey();
    EXPECT_TRUE(QFileInfo(UserFile()).isSymLink());
    EXPECT_TRUE(QFileInfo(KeyFile()).isSymLink());
    EXPECT_EQ(ReadFile(elsewhere + QStringLiteral("user.dat")), QByteArray("\xEF\xBB\xBFlinked\r\n\r\n"));
    // key.dat gets the same layout as user.dat: BOM, the key, CRLF.
    EXPECT_EQ(ReadFile(elsewhere + QStringLiteral("key.dat")), "\xEF\xBB\xBF" + key.toUtf8() + "\r\n");
}

TEST_F(UserTest, ChangeNotifications) {
    TUser user;
    TRecorder rec{user};
    user.OnChangeSubscribers().Subscribe(rec.Handler());
    user.SetToken("t");
    user.SetToken("t"); // unchanged: silent
    user.SetName("n");
    user.SetName("n");
    user.SetName(""); // clears the token first
    // Each entry shows the values after its own change. For the empty name, the token is cleared
    // and announced before the name.
    EXPECT_EQ(rec.Seen, QStringList({"token:/t", "name:n/t", "token:/", "name:/"}));
    EXPECT_FALSE(user.hasName() || user.hasToken());
    EXPECT_FALSE(QFile::exists(UserFile())); // setting values never writes
}

TEST_F(UserTest, SubscribersInOrderAndTwice) {
    TUser user;
    QStringList calls;
    int tagA = 0, tagB = 0;
    // a and b share the name "A" but have different owners.
    const TNotifyEvent a{&tagA, "A", [&](void*) { calls << "a"; }};
    const TNotifyEvent b{&tagB, "A", [&](void*) { calls << "b"; }};
    user.OnChangeSubscribers().Subscribe(a);
    user.OnChangeSubscribers().Subscribe(b);
    user.OnChangeSubscribers().Subscribe(a);
    user.SetToken("1");
    // A handler subscribed twice is called twice, in subscription order.
    EXPECT_EQ(calls, QStringList({"a", "b", "a"}));
    user.OnChangeSubscribers().Unsubscribe(a);
    calls.clear();
    user.SetToken("2");
    // Unsubscribe removed one copy of a, the first, and left b despite the shared name.
    EXPECT_EQ(calls, QStringList({"b", "a"}));
}

TEST_F(UserTest, CurrentUserAndSubscription) {
    WriteFile(UserFile(), "\xEF\xBB\xBFn\r\nt\r\n");
    // InitUser loads the global user from user.dat.
    InitUser();
    EXPECT_EQ(CurrentUser().Name(), QStringLiteral("n"));
    int calls = 0;
    const TNotifyEvent h{&calls, "h", [&](void*) { ++calls; }};
    SubscribeOnUserChange(h);
    CurrentUser().ResetToken();
    UnsubscribeOnUserChange(h);
    CurrentUser().SetName("m");
    // Only ResetToken was counted; the SetName after unsubscribing did not reach h.
    EXPECT_EQ(calls, 1);
}

TEST_F(UserTest, InstallKeyIsMadeOnceAndKept) {
    // The first requests of a run may be built on several threads at the same moment.
    std::vector<QString> keys(8);
    std::vector<std::thread> threads;
    // Eight threads ask at once, so the first use must make and store exactly one key.
    for (auto& key : keys)
        threads.emplace_back([&key] { key = GetInstallKey(); });
    for (auto& t : threads)
        t.join();
    EXPECT_TRUE(IsKeyText(keys[0])) << keys[0].toStdString();
    // The set has one element only if every thread got the same key.
    EXPECT_EQ(std::set<QString>(keys.begin(), keys.end()).size(), 1u);
    EXPECT_EQ(ReadFile(KeyFile()), "\xEF\xBB\xBF" + keys[0].toUtf8() + "\r\n");
    // No group or other read bit on key.dat.
    EXPECT_EQ(QFile::permissions(KeyFile()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    DoneUser(); // a new run reads the same key
    EXPECT_EQ(GetInstallKey(), keys[0]);
}

TEST_F(UserTest, KeyFileContents) {
    // A key already in the 8-4-4-4-12 form; the kept cases must return it unchanged.
    const QString stored = QStringLiteral("0A1B2C3D-0000-4000-8000-001122334455");
    struct Case {
        QByteArray bytes;
        bool kept;
    };
    // A file holding the key text alone, or with BOM and CRLF, is kept. Anything else is replaced
    // by a new key, written as BOM, key and CRLF. The short and long rejects show that length
    // alone does not decide it.
    const Case cases[] = {
        {"\xEF\xBB\xBF" + stored.toUtf8() + "\r\n", true},
        {stored.toUtf8(), true}, // 36 characters without a line break still count
        {"abc", false},
        {"", false},
        {"\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", false}, // long but no key
        {"0123456789012345678901234567\r\n", false}, // 30 characters with the line break
    };
    for (const Case& c : cases) {
        // Dropping the run's key each time makes GetInstallKey read this case's file.
        DoneUser();
        WriteFile(KeyFile(), c.bytes);
        const QString key = GetInstallKey();
        if (c.kept) {
            EXPECT_EQ(key, stored);
        } else {
            EXPECT_TRUE(IsKeyText(key)) << c.bytes.toStdString();
            EXPECT_EQ(ReadFile(KeyFile()), "\xEF\xBB\xBF" + key.toUtf8() + "\r\n");
        }
    }
}

TEST_F(UserTest, UnwritableKeyStillServesTheRun) {
    // A folder in place of key.dat: the key cannot be stored, but the run keeps one key.
    QDir().mkpath(KeyFile());
    // A directory at key.dat's path makes storing fail; GetInstallKey still returns a well-formed
    // key.
    const QString key = GetInstallKey();
    EXPECT_TRUE(IsKeyText(key));
    // The second call returns the same key, so the run keeps it in memory even without a file.
    EXPECT_EQ(GetInstallKey(), key);
    // The fixture's QFile::remove does not remove a directory, so the test clears it itself.
    QDir(KeyFile()).removeRecursively();
}

// Request headers are built on workers while the main thread may be waiting for them.
TEST(User, WorkerReadsTokenWhileMainThreadWaits) {
    // A plain TEST without the fixture: no files are cleared around it.
    TUser user;
    user.SetToken(QStringLiteral("t-1"));
    QString seen;
    // Joining before the check orders the worker's write to seen before the read.
    std::thread worker([&] { seen = user.SharedToken(); });
    worker.join();
    EXPECT_EQ(seen, QStringLiteral("t-1"));
    user.ResetToken();
    std::thread again([&] { seen = user.SharedToken(); });
    again.join();
    EXPECT_TRUE(seen.isEmpty());
}
