/*
 * Drives the watch rules through scripted steps and compares the reports and folder requests they
 * produce with expected logs. A step feeds one event with its time, ends a batch read together, or
 * moves the clock so timed reports fall due. After every step Replay drains both the reports and
 * the folder steps into one list of strings. The cases show when a written file counts as modified
 * (at its last close, or once quiet for files that may be taken while open), how renames carry
 * that state, and which options and actions let a report through.
 */
#include "Lib/WatchRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One thing that happens to the rules: an event at a time, the end of a read, or a look at the clock.
struct TStep {
    // Chooses which call the step makes; only Feed uses Event.
    enum { Feed, Batch, Clock } What;
    TWatchEvent Event;
    // The time handed to Feed, or the clock for ReportDue.
    qint64 At = 0;
};

// Builds a Feed step, and the helpers below fill the fields particular to their kind.
TStep Ev(TWatchEvent::TKind Kind, const char* Name, qint64 At = 0, bool IsDir = false) {
    return TStep{TStep::Feed, TWatchEvent{Kind, QString::fromUtf8(Name), IsDir}, At};
}
TStep Open(const char* Name, bool IsDir = false) { return Ev(TWatchEvent::Opened, Name, 0, IsDir); }
TStep Write(const char* Name, qint64 At = 0) { return Ev(TWatchEvent::Written, Name, At); }
// A close defaults to one after writing; false stands for a reader's close.
TStep Close(const char* Name, bool ForWriting = true) {
    TStep s = Ev(TWatchEvent::Closed, Name);
    s.Event.ForWriting = ForWriting;
    return s;
}
TStep Attrib(const char* Name) { return Ev(TWatchEvent::AttributesChanged, Name); }
TStep Create(const char* Name, bool IsDir = false) { return Ev(TWatchEvent::Created, Name, 0, IsDir); }
TStep Delete(const char* Name) { return Ev(TWatchEvent::Deleted, Name); }
// NonEmpty marks a found file with content, which is reported as modified after added.
TStep Found(const char* Name, bool NonEmpty, bool IsDir = false) {
    TStep s = Ev(TWatchEvent::Found, Name, 0, IsDir);
    s.Event.NonEmpty = NonEmpty;
    return s;
}
// A MovedFrom and its MovedTo share one cookie, which is how the two halves of a rename are tied
// together.
TStep Move(TWatchEvent::TKind Kind, const char* Name, quint32 Cookie, bool IsDir) {
    TStep s = Ev(Kind, Name, 0, IsDir);
    s.Event.Cookie = Cookie;
    return s;
}
TStep From(const char* Name, quint32 Cookie, bool IsDir = false) { return Move(TWatchEvent::MovedFrom, Name, Cookie, IsDir); }
TStep To(const char* Name, quint32 Cookie, bool IsDir = false) { return Move(TWatchEvent::MovedTo, Name, Cookie, IsDir); }
TStep Overflow() { return TStep{TStep::Feed, TWatchEvent{TWatchEvent::Overflow}}; }
// Batch and Clock steps carry an Overflow event only to fill the field, and Replay never feeds it.
TStep EndOfBatch() { return TStep{TStep::Batch, TWatchEvent{TWatchEvent::Overflow}}; }
TStep Tick(qint64 At) { return TStep{TStep::Clock, TWatchEvent{TWatchEvent::Overflow}, At}; }

// Every option, so by default no kind of change is filtered out.
const TWatchOptions AllOptions{woFileName, woDirName, woAttributes, woSize, woLastWrite, woLastAccess, woCreation, woSecurity};
// Every change action; opens and closes stay out unless a test asks for them.
const TWatchActions Changes{waAdded, waRemoved, waModified, waRenamedOld, waRenamedNew};

using TLog = std::vector<std::string>;

std::string Describe(const TWatchReport& R) {
    // Indexed by the report's action, so the names must follow the order of the action values.
    static const char* const names[] = {"added", "removed", "modified", "renamed", "renamed-to", "opened", "closed"};
    return std::string(names[R.Action]) + ' ' + R.Name.toStdString();
}

// An empty folder name stands for the watched root, as in the rewalk after an overflow.
std::string Describe(const TWatchFolderStep& S) {
    switch (S.Kind) {
    case TWatchFolderStep::Watch:
        return "watch '" + S.Name.toStdString() + "'" + (S.ReportContents ? " with contents" : "");
    case TWatchFolderStep::Rename:
        return "rename folder " + S.Name.toStdString() + ' ' + S.NewName.toStdString();
    case TWatchFolderStep::Forget:
        return "forget folder " + S.Name.toStdString();
    }
    return {};
}

// Everything the rules report and ask for, in order. Score files (".se") count only once closed, as
// the game watchers have it; anything else kept open is reported once quiet.
TLog Replay(const QList<TStep>& Steps, TWatchActions Actions = Changes, TWatchOptions Options = AllOptions,
                bool SubTree = true) {
    // The predicate says which files may be reported while still open: every name except those
    // ending in .se.
    TWatchRules rules(Options, SubTree, [](const QString& Name) { return !Name.endsWith(QStringLiteral(".se")); });
    rules.SetActions(Actions);
    TLog log;
    for (const TStep& s : Steps) {
        switch (s.What) {
        case TStep::Feed: rules.Feed(s.Event, s.At); break;
        case TStep::Batch: rules.EndOfBatch(); break;
        case TStep::Clock: rules.ReportDue(s.At, false); break;
        }
        // Reports are drained before folder steps, so within a step the reports come first in the
        // log.
        for (const TWatchReport& r : rules.TakeReports())
            log.push_back(Describe(r));
        for (const TWatchFolderStep& f : rules.TakeFolderSteps())
            log.push_back(Describe(f));
    }
    return log;
}

struct TCase {
    const char* Name;
    QList<TStep> Steps;
    TLog Expected;
};

void RunCases(const std::initializer_list<TCase>& Cases, TWatchActions Actions = Changes,
              TWatchOptions Options = AllOptions, bool SubTree = true) {
    for (const TCase& c : Cases)
        EXPECT_EQ(Replay(c.Steps, Actions, Options, SubTree), c.Expected) << c.Name;
}

}  // namespace

TEST(WatchRules, AWrittenFileIsDoneAtItsLastClose) {
    RunCases({
        {"written and closed", {Open("a.se"), Write("a.se"), Close("a.se")}, {"modified a.se"}},
        {"another program's open and close (touch) does not end the write",
         {Open("a.se"), Write("a.se"), Open("a.se"), Close("a.se", false)},
         {}},
        {"two handles: the last close counts",
         {Open("a.se"), Open("a.se"), Write("a.se"), Close("a.se"), Close("a.se", false)},
         {"modified a.se"}},
        {"opened for writing and closed unwritten", {Open("a.se"), Close("a.se")}, {}},
        {"opened before the watch began: a close after writing counts, a reader's close does not",
         {Write("a.se"), Close("a.se", false), Close("a.se")},
         {"modified a.se"}},
        {"each write and close counts again",
         {Open("a.se"), Write("a.se"), Close("a.se"), Open("a.se"), Write("a.se"), Close("a.se")},
         {"modified a.se", "modified a.se"}},
        {"attributes of an open file wait for its last close",
         {Open("a.se"), Attrib("a.se"), Attrib("a.se"), Close("a.se", false)},
         {"modified a.se"}},
        {"attributes of a closed file count at once", {Attrib("a.se"), Attrib("b")}, {"modified a.se", "modified b"}},
        {"deleted while open: its write is void", {Open("a.se"), Write("a.se"), Delete("a.se"), Close("a.se")},
         {"removed a.se"}},
    });
}

TEST(WatchRules, AFileKeptOpenIsReportedOnceQuietUnlessItCountsOnlyWhenClosed) {
    RunCases({
        {"quiet for the quiet time", {Open("z.log"), Write("z.log", 0), Tick(199), Tick(200)}, {"modified z.log"}},
        {"written on and on: reported at the latest after the longest delay",
         {Write("z.log", 0), Write("z.log", 150), Write("z.log", 300), Write("z.log", 450), Write("z.log", 600),
          Write("z.log", 750), Write("z.log", 900), Tick(999), Tick(1000)},
         {"modified z.log"}},
        {"closed after its quiet report: nothing more is owed",
         {Open("z.log"), Write("z.log", 0), Tick(200), Close("z.log")},
         {"modified z.log"}},
        {"closed before it was quiet: reported at the close", {Open("z.log"), Write("z.log", 0), Close("z.log"), Tick(500)},
         {"modified z.log"}},
        {"a score file is never taken while open", {Open("a.se"), Write("a.se", 0), Tick(60000)}, {}},
        {"the oldest write first", {Write("b.log", 0), Write("a.log", 10), Tick(300)}, {"modified b.log", "modified a.log"}},
    });

    TWatchRules rules(AllOptions, true, [](const QString& Name) { return !Name.endsWith(QStringLiteral(".se")); });
    // With nothing pending, -1 means there is no due time.
    EXPECT_EQ(rules.NextDue(0), -1);
    rules.Feed(TWatchEvent{TWatchEvent::Written, QStringLiteral("a.se")}, 0);
    EXPECT_EQ(rules.NextDue(0), -1) << "only a file that counts when closed waits: the watch sleeps until the kernel reports";
    rules.Feed(TWatchEvent{TWatchEvent::Written, QStringLiteral("z.log")}, 100);
    // z.log, written at 100, falls due at 300, so at 150 the wait is 150.
    EXPECT_EQ(rules.NextDue(150), 150);
    rules.Feed(TWatchEvent{TWatchEvent::Written, QStringLiteral("z.log")}, 1000);
    // The write at 1000 would push quiet to 1200, but the first write at 100 caps it at 1100,
    // which is 50 after 1050.
    EXPECT_EQ(rules.NextDue(1050), 50) << "the longest delay after the first write";
    // Once the due time has passed the wait is 0, never negative.
    EXPECT_EQ(rules.NextDue(5000), 0);
}

TEST(WatchRules, RenamesCarryAFilesStateAndFoldersAreFollowed) {
    RunCases({
        {"renamed while open: counts at the last close under the new name",
         {Open("tmp"), Write("tmp"), From("tmp", 1), To("a.se", 1), EndOfBatch(), Close("a.se")},
         {"renamed tmp", "renamed-to a.se", "modified a.se"}},
        {"the other half of a rename in a later read: the file left and came back as another",
         {Open("a.se"), Write("a.se"), From("a.se", 2), EndOfBatch(), To("a.se", 2), Close("a.se")},
         {"renamed a.se", "renamed-to a.se"}},
        {"moved over a file being written: the replaced file's write is void",
         {Open("b.se"), Write("b.se"), From("tmp", 3), To("b.se", 3), Close("b.se")},
         {"renamed tmp", "renamed-to b.se"}},
        {"a new folder is followed and what is already in it reported",
         {Create("d", true), Found("d/s.se", true), Found("d/e.ae", false), Found("d/sub", false, true)},
         {"added d", "watch 'd' with contents", "added d/s.se", "modified d/s.se", "added d/e.ae", "added d/sub"}},
        {"a folder renamed within keeps the files open in it",
         {Open("d/a.se"), Write("d/a.se"), From("d", 4, true), To("e", 4, true), EndOfBatch(), Close("e/a.se")},
         {"renamed d", "renamed-to e", "rename folder d e", "modified e/a.se"}},
        {"a folder moved out is forgotten with its files; moved back it is a stranger",
         {Open("d/a.se"), Write("d/a.se"), From("d", 5, true), EndOfBatch(), To("d", 5, true), Close("d/a.se")},
         {"renamed d", "forget folder d", "renamed-to d", "watch 'd'"}},
        {"overflow: lost closes no longer hold a write back, and the tree is walked again",
         {Open("a.se"), Open("a.se"), Write("a.se"), Overflow(), Close("a.se")},
         {"watch ''", "modified a.se"}},
    });

    // Without the subtree a new folder is reported but not watched, a renamed folder is not
    // followed, and an overflow asks for no rewalk.
    RunCases({{"without the subtree only the folder itself is followed",
               {Create("d", true), From("d", 1, true), To("e", 1, true), EndOfBatch(), Overflow()},
               {"added d", "renamed d", "renamed-to e"}}},
             Changes, AllOptions, false);
}

TEST(WatchRules, OptionsAndActionsChooseWhatIsReported) {
    const QList<TStep> session = {Create("d", true), Create("a.se"), Open("a.se"), Open("d", true), Write("a.se"),
                                  Open("a.se"), Close("a.se", false), Close("a.se"), Attrib("a.se"), Delete("a.se")};
    // With everything allowed, the write and the later attribute change each report modified,
    // while the reader's open and close add nothing.
    EXPECT_EQ(Replay(session),
              (TLog{"added d", "watch 'd' with contents", "added a.se", "modified a.se", "modified a.se",
                           "removed a.se"}));
    // Opens and closes, as the file-open achievements ask for them; a folder's are no file's.
    EXPECT_EQ(Replay(session, TWatchActions{waOpened, waClosed}),
              (TLog{"watch 'd' with contents", "opened a.se", "opened a.se", "closed a.se"}));
    // With only file names, adds and removes pass but modifications do not; the folder is still
    // watched whatever the options.
    EXPECT_EQ(Replay(session, Changes, TWatchOptions{woFileName}),
              (TLog{"watch 'd' with contents", "added a.se", "removed a.se"}));
    // With only last-write, the write is reported but the attribute change is not.
    EXPECT_EQ(Replay(session, Changes, TWatchOptions{woLastWrite}), (TLog{"watch 'd' with contents", "modified a.se"}));
    // With only folder names, the found file is filtered out and the found folder is reported as
    // added.
    EXPECT_EQ(Replay({Found("f", true), Found("g", false, true)}, Changes, TWatchOptions{woDirName}), TLog{"added g"});
}
