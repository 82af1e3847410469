/*
 * Exercises TDirMove::Run on a small game folder. Every test runs twice: once as a plain rename on
 * one file system, and once onto a temporary folder in /dev/shm that must sit on another device,
 * where the move has to copy and then delete. Tree snapshots a folder as a map from relative name
 * to file contents, link text or an empty-folder marker, so before and after states compare
 * directly. The tests cover a full move with progress, conflict answers, links in the target,
 * cancellation through a stop token and refused sources or targets.
 */
#include "Platform/DirMove.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

// Every file and link under Dir by relative name: file contents, or "-> target" for links.
QMap<QString, QByteArray> Tree(const QString& Dir) {
    QMap<QString, QByteArray> tree;
    // Hidden and System include dot files and links, even dangling ones; without FollowSymlinks
    // the iterator never descends through a link.
    QDirIterator it(Dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString name = QDir(Dir).relativeFilePath(path);
        // The link test comes first because isFile follows links, so a link to a file would
        // otherwise be read as that file's contents.
        if (info.isSymLink())
            tree[name] = "-> " + QFile::encodeName(info.symLinkTarget());
        else if (info.isFile())
            tree[name] = ReadFile(path);
        else if (QDir(path).isEmpty())
            tree[name + u'/'] = "";
    }
    return tree;
}

// A small game folder: nested files, a hidden one, an empty folder and a link that points outside.
QMap<QString, QByteArray> MakeGames(const QString& Dir, const QString& Outside) {
    WriteFile(Dir + QStringLiteral("apps.json"), "[]");
    WriteFile(Dir + QStringLiteral("doom/doom.ini"), "[Launcher]\nCmd=doom\n");
    // 3 << 20 is 3,145,728 bytes, the lower bound the full-move test checks for the progress
    // total.
    WriteFile(Dir + QStringLiteral("doom/data/level1.wad"), QByteArray(3 << 20, 'w'));
    WriteFile(Dir + QStringLiteral("doom/.meta/score.se"), "\x01\x02");
    QDir().mkpath(Dir + QStringLiteral("empty"));
    WriteFile(Outside + QStringLiteral("shared.txt"), "outside");
    // The link target is absolute and outside Dir, so Tree records "-> " plus that path, and a
    // moved link must keep exactly the same text.
    QFile::link(Outside + QStringLiteral("shared.txt"), Dir + QStringLiteral("doom/shared-link"));
    return Tree(Dir);
}

// Compares st_dev of both paths and returns false if either stat fails.
bool SameDevice(const QString& a, const QString& b) {
    struct stat sa {}, sb {};
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}

class DirMove : public ::testing::TestWithParam<bool> {
protected:
    // The parameter: move to another file system (copy, then delete) instead of renaming.
    void SetUp() override {
        FSource = MakeTempDir(QStringLiteral("source"));
        FOutside = MakeTempDir(QStringLiteral("outside"));
        if (GetParam()) {
            // /dev/shm is normally a separate memory file system; the test skips when it cannot be
            // used or shares the source's device.
            FOtherFs = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/tarvenox-move-XXXXXX"));
            if (!FOtherFs->isValid() || SameDevice(FOtherFs->path(), FSource))
                GTEST_SKIP() << "no second file system to move to";
            // The nested "games/new/" does not exist before the run, so the move itself has to
            // produce the target folder.
            FTarget = FOtherFs->path() + QStringLiteral("/games/new/");
        } else {
            FTarget = MakeTempDir(QStringLiteral("target")) + QStringLiteral("new/");
        }
    }

    QString FSource, FTarget, FOutside;
    // Owning the temporary folder here removes it when the fixture ends.
    std::unique_ptr<QTemporaryDir> FOtherFs;
};

} // namespace

TEST_P(DirMove, MovesEverythingAndLeavesTheSourceEmpty) {
    const QMap<QString, QByteArray> before = MakeGames(FSource, FOutside);
    // Taken before the move, to check that the modification time survives a copy as well as a
    // rename.
    const QDateTime stamp = QFileInfo(FSource + QStringLiteral("doom/doom.ini")).lastModified();
    qint64 lastDone = -1, total = -1;
    TDirMove move;
    // Progress may never go backwards; the last Done and Total are kept to check that the run ends
    // at 100%.
    move.OnProgress = [&](qint64 Done, qint64 Total) {
        EXPECT_GE(Done, lastDone);
        lastDone = Done;
        total = Total;
    };
    const TDirMove::TResult result = move.Run(FSource, FTarget);
    EXPECT_TRUE(result.Complete) << result.Errors.join(u'\n').toStdString();
    EXPECT_FALSE(result.Cancelled);
    // Equal trees mean contents, link texts and the empty folder all arrived unchanged.
    EXPECT_EQ(Tree(FTarget), before);
    EXPECT_TRUE(QDir(FSource).isEmpty());
    EXPECT_TRUE(QFileInfo(FTarget + QStringLiteral("doom/shared-link")).isSymLink()) << "links stay links";
    // The outside file is unchanged, which shows that the link was moved as a link and not
    // followed.
    EXPECT_EQ(ReadFile(FOutside + QStringLiteral("shared.txt")), "outside");
    EXPECT_EQ(QFileInfo(FTarget + QStringLiteral("doom/doom.ini")).lastModified(), stamp);
    EXPECT_EQ(lastDone, total);
    EXPECT_GE(total, qint64(3 << 20));
}

TEST_P(DirMove, ConflictsAreAskedAndASkipLeavesBothFiles) {
    MakeGames(FSource, FOutside);
    WriteFile(FTarget + QStringLiteral("doom/doom.ini"), "theirs");
    WriteFile(FTarget + QStringLiteral("doom/extra.txt"), "kept");
    // Skip runs first and Replace second on the same folders, so the Replace run sees only what
    // the skip left in the source, namely doom.ini.
    for (const auto answer : {TDirMove::TConflictAnswer::Skip, TDirMove::TConflictAnswer::Replace}) {
        QStringList asked;
        TDirMove move;
        move.OnConflict = [&](const QString& Source, const QString& Target) {
            // The callback records both paths relative to their roots, for example "doom/doom.ini
            // | doom/doom.ini".
            asked << QDir(FSource).relativeFilePath(Source) + QStringLiteral(" | ") + QDir(FTarget).relativeFilePath(Target);
            return answer;
        };
        const TDirMove::TResult result = move.Run(FSource, FTarget);
        // In each run, only the file present on both sides is asked about, and exactly once;
        // extra.txt exists only in the target and raises no question.
        EXPECT_EQ(asked, QStringList{QStringLiteral("doom/doom.ini | doom/doom.ini")});
        EXPECT_EQ(ReadFile(FTarget + QStringLiteral("doom/extra.txt")), "kept") << "merged, not replaced";
        if (answer == TDirMove::TConflictAnswer::Skip) {
            EXPECT_FALSE(result.Complete);
            EXPECT_EQ(result.Skipped.size(), 1);
            EXPECT_EQ(ReadFile(FTarget + QStringLiteral("doom/doom.ini")), "theirs");
            EXPECT_EQ(ReadFile(FSource + QStringLiteral("doom/doom.ini")), "[Launcher]\nCmd=doom\n");
            // The only key left is the skipped file, so every other file and the empty folder left
            // the source, and doom stays only because it still holds doom.ini.
            EXPECT_EQ(Tree(FSource).keys(), QStringList{QStringLiteral("doom/doom.ini")});
        } else {
            EXPECT_TRUE(result.Complete) << result.Errors.join(u'\n').toStdString();
            EXPECT_EQ(ReadFile(FTarget + QStringLiteral("doom/doom.ini")), "[Launcher]\nCmd=doom\n");
            EXPECT_TRUE(QDir(FSource).isEmpty());
        }
    }
}

TEST_P(DirMove, ALinkInTheTargetIsNeverFollowed) {
    WriteFile(FSource + QStringLiteral("game/save.dat"), "mine");
    QDir().mkpath(FTarget);
    // cleanPath drops the trailing slash, so "game" in the target becomes a link to the outside
    // folder itself.
    ASSERT_TRUE(QFile::link(QDir::cleanPath(FOutside), FTarget + QStringLiteral("game")));
    TDirMove move;
    int asked = 0;
    // The link is the single conflict, and even the answer Replace does not write through it.
    move.OnConflict = [&](const QString&, const QString&) {
        ++asked;
        return TDirMove::TConflictAnswer::Replace;
    };
    const TDirMove::TResult result = move.Run(FSource, FTarget);
    EXPECT_FALSE(result.Complete);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(QDir(FOutside).isEmpty()) << "nothing was written through the link";
    EXPECT_EQ(ReadFile(FSource + QStringLiteral("game/save.dat")), "mine");
    // The link is left as a link, and the source file stays where it was.
    EXPECT_TRUE(QFileInfo(FTarget + QStringLiteral("game")).isSymLink());
}

TEST_P(DirMove, ACancelledMoveLosesNothing) {
    MakeGames(FSource, FOutside);
    for (int i = 0; i < 4; ++i)
        WriteFile(FSource + QStringLiteral("big/part%1.bin").arg(i), QByteArray(2 << 20, char('a' + i)));
    const QMap<QString, QByteArray> all = Tree(FSource);
    TDirMove move;
    std::stop_source stop;
    // Stops in the middle: after the first megabytes on a copy, after the first entry on a rename.
    move.OnProgress = [&](qint64 Done, qint64) {
        // Stops once 1 << 20 = 1,048,576 bytes are reported done.
        if (Done >= (1 << 20))
            stop.request_stop();
    };
    const TDirMove::TResult result = move.Run(FSource, FTarget, stop.get_token());
    EXPECT_TRUE(result.Cancelled);
    EXPECT_FALSE(result.Complete);
    // Every file is whole in exactly one place, and no piece of a copy is left.
    QMap<QString, QByteArray> found = Tree(FSource);
    const QMap<QString, QByteArray> moved = Tree(FTarget);
    EXPECT_FALSE(moved.isEmpty()) << "stopped after some of the work";
    EXPECT_TRUE(found.contains(QStringLiteral("doom/doom.ini"))) << "stopped before the rest";
    // Merges target files into the source map; a name already present there would mean the file
    // exists on both sides.
    for (auto it = moved.begin(); it != moved.end(); ++it) {
        if (it.key().endsWith(u'/'))
            continue; // a folder can exist on both sides after a stop
        EXPECT_FALSE(found.contains(it.key())) << it.key().toStdString();
        found.insert(it.key(), it.value());
    }
    // Each original file must be found, under its name, with its full original contents.
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.key().endsWith(u'/'))
            EXPECT_EQ(found.value(it.key()), it.value()) << it.key().toStdString();
    }
    // A name containing ".part-" would be a copy left unfinished in the target.
    for (const QString& name : moved.keys())
        EXPECT_FALSE(name.contains(QStringLiteral(".part-"))) << name.toStdString();
}

TEST_P(DirMove, RefusesATargetInsideTheSourceAndASourceThatIsNoFolder) {
    const QMap<QString, QByteArray> before = MakeGames(FSource, FOutside);
    // The three targets are the source itself, a folder inside it, and the source spelled with an
    // extra "./".
    for (const QString& target : {FSource, FSource + QStringLiteral("doom/inner/"), FSource + QStringLiteral("./")}) {
        TDirMove move;
        const TDirMove::TResult result = move.Run(FSource, target);
        EXPECT_FALSE(result.Complete) << target.toStdString();
        EXPECT_FALSE(result.Errors.isEmpty());
        // Each refusal must leave the source tree exactly as it was.
        EXPECT_EQ(Tree(FSource), before);
    }
    WriteFile(FSource + QStringLiteral("plain-file"), "x");
    TDirMove fromFile;
    // A plain file as the source fails, and the target is not created.
    EXPECT_FALSE(fromFile.Run(FSource + QStringLiteral("plain-file"), FTarget).Complete);
    EXPECT_FALSE(QFileInfo::exists(FTarget));
    // A games folder that was never made: nothing to move, and the new one is ready.
    TDirMove fromNothing;
    // A source that does not exist counts as a complete move and still produces the target folder.
    EXPECT_TRUE(fromNothing.Run(FSource + QStringLiteral("missing/"), FTarget).Complete);
    EXPECT_TRUE(QFileInfo(FTarget).isDir());
}

// false selects the rename case and true the other-file-system case, read by SetUp through
// GetParam.
INSTANTIATE_TEST_SUITE_P(Rename, DirMove, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(OtherFileSystem, DirMove, ::testing::Values(true));
