#include "Platform/ProcessTree.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// How a followed program ended is what the launcher tells the player when a game fails at once.
TEST(ProcessTree, TellsTheExitCodeOrTheSignalWithItsName) {
    struct TCase {
        const char* Script;
        int Code;
        int Signal;
    } cases[] = {
        {"exit 0", 0, 0},
        {"exit 3", 3, 0},
        {"kill -SEGV $$", 0, 11},
        {"kill -KILL $$", 0, 9},
    };
    QStringList texts;
    for (const TCase& c : cases) {
        TProcessTree tree({QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromLatin1(c.Script)}});
        ASSERT_TRUE(WaitFor([&] { return !tree.Running(); })) << c.Script;
        EXPECT_EQ(tree.ExitCode(), c.Code) << c.Script;
        EXPECT_EQ(tree.ExitSignal(), c.Signal) << c.Script;
        EXPECT_EQ(tree.ExitSignalText().isEmpty(), c.Signal == 0) << c.Script;
        if (c.Signal != 0)
            texts << tree.ExitSignalText();
    }
    EXPECT_NE(texts.value(0), texts.value(1)) << "each signal has its own name";
}

namespace {

// A process that has ended may stay a zombie until someone reaps it.
bool Alive(qint64 Pid) {
    const QByteArray stat = ReadFile(QStringLiteral("/proc/%1/stat").arg(Pid));
    return !stat.isEmpty() && !stat.mid(stat.lastIndexOf(')') + 2).startsWith('Z');
}

// The game leaves a helper in a session of its own (setsid, its parent gone at once) and ends; the
// helper runs until a file "quit" appears in Dir.
TProcessTree::TStart DaemonisingGame(const QString& Dir) {
    return {QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("( setsid sh -c 'echo $$ > helper; while [ ! -e quit ]; do sleep 0.05; done' & ); exit 0")},
            Dir,
            {},
            {},
            QStringLiteral("TARVENOX_TEST_MARK=") + Dir,
            {}};
}

qint64 HelperPid(const QString& Dir) {
    qint64 pid = 0;
    WaitFor([&] { return (pid = ReadFile(Dir + QStringLiteral("helper")).trimmed().toLongLong()) > 0; });
    return pid;
}

} // namespace

// A helper that daemonises is still part of the game: the game ends with its last process, and a stop
// ends the helper too.
TEST(ProcessTree, FollowsADaemonisedHelperUntilItEnds) {
    ASSERT_TRUE(AdoptOrphanedDescendants());

    const QString dir = MakeTempDir(QStringLiteral("daemon"));
    TProcessTree tree(DaemonisingGame(dir));
    bool finished = false;
    tree.OnFinished = [&] { finished = true; };
    const qint64 helper = HelperPid(dir);
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(WaitFor([&] { return tree.RootEnded(); }));
    EXPECT_TRUE(tree.Running());
    EXPECT_TRUE(tree.Members().contains(helper));
    EXPECT_FALSE(finished);
    WriteFile(dir + QStringLiteral("quit"), "");
    EXPECT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_FALSE(tree.Running());

    const QString stopped = MakeTempDir(QStringLiteral("daemon stopped"));
    TProcessTree second(DaemonisingGame(stopped));
    const qint64 other = HelperPid(stopped);
    ASSERT_TRUE(WaitFor([&] { return second.RootEnded(); }));
    ASSERT_TRUE(Alive(other));
    second.Terminate();
    EXPECT_TRUE(WaitFor([&] { return !second.Running(); }));
    EXPECT_TRUE(WaitFor([&] { return !Alive(other); }));
}

// After a restart the launcher finds what it started by the mark in the processes' environment, follows
// it and can end it; the play time counts from the processes' own start.
TEST(ProcessTree, MarkedProcessesAreFoundAgainFollowedAndStopped) {
    ASSERT_TRUE(AdoptOrphanedDescendants());
    const QString dir = MakeTempDir(QStringLiteral("found again"));
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-2);
    qint64 helper = 0;
    {
        TProcessTree first(DaemonisingGame(dir));
        helper = HelperPid(dir);
        ASSERT_GT(helper, 0);
    } // the launcher forgets it, as a new run of it would know nothing

    const QHash<QString, QList<qint64>> found = FindMarkedProcesses(QStringLiteral("TARVENOX_TEST_MARK"));
    ASSERT_TRUE(found.value(dir).contains(helper)) << found.keys().join(u',').toStdString();
    EXPECT_FALSE(found.contains(MakeTempDir(QStringLiteral("other"))));
    const QDateTime started = ProcessStartTime(helper);
    EXPECT_GE(started, before);
    EXPECT_LE(started, QDateTime::currentDateTimeUtc().addSecs(1));
    EXPECT_FALSE(ProcessStartTime(0).isValid());

    // Only a process left to others (a server a shared prefix keeps): nothing of the game runs.
    EXPECT_FALSE(TProcessTree(found.value(dir), QStringLiteral("TARVENOX_TEST_MARK=") + dir, {QStringLiteral("sh"), QStringLiteral("sleep")})
                     .Running());

    TProcessTree again(found.value(dir), QStringLiteral("TARVENOX_TEST_MARK=") + dir);
    bool finished = false;
    again.OnFinished = [&] { finished = true; };
    EXPECT_TRUE(again.Running());
    again.Terminate();
    EXPECT_TRUE(WaitFor([&] { return finished; }));
    EXPECT_TRUE(WaitFor([&] { return !Alive(helper); }));
}
