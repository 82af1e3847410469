/*
 * Tests the shell helpers that open a document or address, start a program detached and run a
 * program elevated, together with the hook that can catch those calls. While a TScopedShellHook is
 * alive, each call reaches the hook as a TShellCall, and the hook's bool answer decides between
 * success and the failure of a missing program. Without a hook, the tests start real scripts in
 * temporary folders and read what the scripts wrote, polling with WaitFor because a started
 * program runs on its own. A failed start or elevated run throws EOSError, whose errno
 * StartErrorCode extracts.
 */
#include "Base/Exceptions.h"
#include "Platform/ProcessTree.h"
#include "Platform/Shell.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <unistd.h>

namespace {

// A script that writes its working folder and then each argument on a line of its own to "out"; the
// rename makes the file appear whole.
QString WriteReportScript(const QString& folder) {
    const QString script = folder + QStringLiteral("report.sh");
    WriteFile(script, "#!/bin/sh\npwd > out.tmp\nfor a in \"$@\"; do echo \"$a\" >> out.tmp; done\nmv out.tmp out\n");
    // Execute is set for the owner only, which is enough when the test runs as that owner;
    // plain.txt below shows that a file without this bit fails with EACCES.
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

// Returns the errno that an EOSError carries, or 0 when the start throws nothing; other exceptions
// pass through to the test.
int StartErrorCode(const QString& file, const QString& folder) {
    try {
        PlatformShellStart(file, QString(), folder);
    } catch (const EOSError& e) {
        return e.ErrorCode();
    }
    return 0;
}

} // namespace

TEST(Shell, HookSeesEveryCallInsteadOfTheSystem) {
    // The hook guards its shared list with a mutex, so the checks hold whichever thread the hook
    // is called on.
    QMutex lock;
    std::vector<TShellCall> calls;
    bool answer = true;
    TScopedShellHook hook([&](const TShellCall& call) {
        QMutexLocker l(&lock);
        calls.push_back(call);
        return answer;
    });

    // The address names a local port, but with the hook in place nothing is opened, and Open
    // returns the hook's true.
    EXPECT_TRUE(PlatformShellOpen(QStringLiteral("http://127.0.0.1:9/page")));
    PlatformShellStart(QStringLiteral("/nowhere/game"), QStringLiteral("-a \"b c\""), QStringLiteral("/nowhere/"),
                       TShowMode::Hidden);
    PlatformRunElevatedAndWait(QStringLiteral("/nowhere/setup"), QStringLiteral("/S"));

    // Exactly three calls, one per shell function, recorded in the order they were made, with
    // every parameter passed through unchanged.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].Kind, TShellCall::TKind::Open);
    EXPECT_EQ(calls[0].File, QStringLiteral("http://127.0.0.1:9/page"));
    EXPECT_EQ(calls[1].Kind, TShellCall::TKind::Start);
    EXPECT_EQ(calls[1].File, QStringLiteral("/nowhere/game"));
    EXPECT_EQ(calls[1].Parameters, QStringLiteral("-a \"b c\""));
    EXPECT_EQ(calls[1].WorkingFolder, QStringLiteral("/nowhere/"));
    EXPECT_EQ(calls[1].Show, TShowMode::Hidden);
    EXPECT_EQ(calls[2].Kind, TShellCall::TKind::ElevatedWait);
    EXPECT_EQ(calls[2].Parameters, QStringLiteral("/S"));

    // A refusal is what a missing program looks like.
    answer = false;
    // With the hook answering false, Open returns false, Start throws with ENOENT and the elevated
    // run throws EOSError.
    EXPECT_FALSE(PlatformShellOpen(QStringLiteral("x")));
    EXPECT_EQ(StartErrorCode(QStringLiteral("/nowhere/game"), QString()), ENOENT);
    EXPECT_THROW(PlatformRunElevatedAndWait(QStringLiteral("/nowhere/setup"), QString()), EOSError);
}

TEST(Shell, ScopedHookRestoresTheOneBefore) {
    int outer = 0, inner = 0;
    // Each hook counts only its own calls; the comma expression increments the counter and then
    // yields true.
    TScopedShellHook a([&](const TShellCall&) { return ++outer, true; });
    {
        TScopedShellHook b([&](const TShellCall&) { return ++inner, true; });
        // While b lives, only b sees this call: inner becomes 1 and outer stays 0.
        PlatformShellOpen(QStringLiteral("x"));
    }
    // Once b is destroyed, a sees calls again, so outer becomes 1 while inner stays 1; b's
    // destructor put a back rather than clearing the hook.
    PlatformShellOpen(QStringLiteral("x"));
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 1);
}

TEST(Shell, SplitsParametersLikeACommandLine) {
    struct TCase {
        const char* Text;
        QStringList Arguments;
    } cases[] = {
        {"", {}},
        {"-a -b", {"-a", "-b"}},
        {"  -conf   \"my dir/dosbox.conf\" ", {"-conf", "my dir/dosbox.conf"}},
        {"say \"\"\"hi\"\"\"", {"say", "\"hi\""}},
    };
    // Spaces separate words; a run of spaces, or a space at either end, gives no empty word.
    // Quotes group words and are dropped. Inside quotes a doubled quote is one literal quote, so
    // say """hi""" yields say and "hi".
    for (const TCase& c : cases)
        EXPECT_EQ(SplitParameters(QString::fromUtf8(c.Text)), c.Arguments) << c.Text;
}

TEST(Shell, StartsABareNameFromTheWorkingFolderWithItsArguments) {
    const QString folder = MakeTempDir(QStringLiteral("shell start"));
    WriteReportScript(folder);

    // The bare name report.sh is found in the working folder, and the quoted "two words" reaches
    // the script as a single argument.
    PlatformShellStart(QStringLiteral("report.sh"), QStringLiteral("one \"two words\" three"), folder);

    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(folder + QStringLiteral("out")); }));
    const QString out = QString::fromUtf8(ReadFile(folder + QStringLiteral("out")));
    // The first line is compared with the canonical folder path, so it still matches when the
    // temporary folder is reached through a link.
    const QString expected = QFileInfo(folder).canonicalFilePath() + QStringLiteral("\none\ntwo words\nthree\n");
    EXPECT_EQ(out, expected);
}

TEST(Shell, FailedStartCarriesTheSystemCode) {
    const QString folder = MakeTempDir(QStringLiteral("shell fail"));
    const QString script = WriteReportScript(folder);
    const QString plain = folder + QStringLiteral("plain.txt");
    WriteFile(plain, "not a program");

    // An absent program gives ENOENT, and so does an absent working folder or an empty name; a
    // file without the execute bit gives EACCES.
    EXPECT_EQ(StartErrorCode(folder + QStringLiteral("missing"), folder), ENOENT);
    EXPECT_EQ(StartErrorCode(script, folder + QStringLiteral("no-such-folder")), ENOENT);
    EXPECT_EQ(StartErrorCode(plain, folder), EACCES);
    EXPECT_EQ(StartErrorCode(QString(), folder), ENOENT);
    // The second case names the real script, so an out file here would mean it ran despite its
    // missing folder.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("out")));
}

TEST(Shell, ElevatedRunReturnsWhenTheProgramHasEnded) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "asks for a password through pkexec when not root";
    const QString folder = MakeTempDir(QStringLiteral("shell elevated"));
    const QString script = folder + QStringLiteral("setup.sh");
    // Writes after a pause, so only a real wait sees the file.
    WriteFile(script, "#!/bin/sh\nsleep 0.3\necho \"$1\" > \"$(dirname \"$0\")/done\"\nexit 3\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The script sleeps before writing, so finding done right after this call shows the call
    // waited; the script's exit code 3 does not make the call throw.
    PlatformRunElevatedAndWait(script, QStringLiteral("/quiet"));

    EXPECT_EQ(ReadFile(folder + QStringLiteral("done")), QByteArray("/quiet\n"));
    // A program that does not exist makes the elevated run throw instead.
    EXPECT_THROW(PlatformRunElevatedAndWait(folder + QStringLiteral("missing"), QString()), EOSError);
}

// A launcher that adopts orphans must not collect them as zombies: a program started detached (its
// parent ends at once) comes back to the launcher and is reaped once it has ended.
TEST(Shell, DetachedProgramsTheLauncherAdoptsAreReaped) {
    // Must succeed first; otherwise the ended script would belong to another process and the
    // parent check below would fail.
    ASSERT_TRUE(AdoptOrphanedDescendants());
    const QString dir = MakeTempDir(QStringLiteral("adopted"));
    WriteFile(dir + QStringLiteral("short.sh"), "#!/bin/sh\necho $$ > pid.tmp\nmv pid.tmp pid\n");
    QFile::setPermissions(dir + QStringLiteral("short.sh"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    PlatformShellStart(QStringLiteral("short.sh"), QString(), dir);
    qint64 pid = 0;
    // The script writes its pid through a rename, so a partial number is never read; the loop
    // keeps polling until the value is positive.
    ASSERT_TRUE(WaitFor([&] { return (pid = ReadFile(dir + QStringLiteral("pid")).trimmed().toLongLong()) > 0; }));
    const QString stat = QStringLiteral("/proc/%1/stat").arg(pid);
    // Ended, and ours: a zombie until someone reaps it.
    ASSERT_TRUE(WaitFor([&] {
        const QByteArray text = ReadFile(stat);
        // The state letter follows ") " after the command name in /proc/<pid>/stat; Z marks a
        // zombie, and an empty read means the entry is already gone.
        return text.isEmpty() || text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
    }));
    // Split on spaces, field index 3 is the parent pid; it must equal this process, which shows
    // the orphan came back to it.
    ASSERT_EQ(ReadFile(stat).split(' ').value(3).toLongLong(), qint64(::getpid())) << "adopted";

    // The zombie must be gone as soon as this start returns: the /proc entry is checked at once,
    // without waiting.
    PlatformShellStart(QStringLiteral("true"), QString(), dir);
    EXPECT_FALSE(QFileInfo::exists(stat)) << "reaped";
}
