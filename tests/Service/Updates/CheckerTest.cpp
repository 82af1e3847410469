/*
 * Tests IsNewerVersion on a table of version strings, and the apps and components update checkers
 * against InstallFixture's local service. A checker fetches /cdn/meta/<kind>/<key>.json for
 * installed items, compares versions and adds one update task per newer item to the shared list
 * that UpdateTasks reads. The last two tests run a component's task: one lets it copy its file,
 * and the other clears the task list during a stalled download and expects the task to fail with
 * EOperationCancelled.
 */
#include "Service/Updates/Checker.h"
#include "../Install/InstallFixture.h"

namespace {

TEST(IsNewerVersionTest, Table) {
    const struct {
        const char* Candidate;
        const char* Current;
        bool Newer;
    } cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2", "1.2.0.0", false},
        {"1.2.0.0", "1.2", false},
        {"1.0.1", "1.0", true},
        {"1.0", "1.0.1", false},
        {"1.3", "1.2", true},
        {"1.2.0", "1.2", false},
        {"1.1", "0.0.0.0", true},
        {"0.0.0.0", "1.1", false},
        {"1.1", "", true},
        {"", "", false},
        {"2.0.1", "2.0.1", false},
        {"1.0.2", "1.0.1.9", true},
        // By value whatever the number of parts.
        {"2.0", "1.9", true},
        {"1.9", "2.0", false},
        {"3", "2.9.9", true},
        {"2.9.9", "3", false},
        {"2.0.0.0", "1.5", true},
        {"1.1", "7", false},
        {"2", "2.0.0", false},
        // A missing version is never newer than a real one, and every real one is newer than it.
        {"1", "0.0.0.0", true},
        {"0.0.0.1", "", true},
        {"", "0.0.0.0", false},
        {"0.0.0.0", "1", false},
        {"", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNewerVersion(c.Candidate, c.Current), c.Newer) << c.Candidate << " vs " << c.Current;
    // A part that is not a number, or an empty part between two dots, throws EConvertError instead
    // of returning false.
    for (const char* bad : {"1.x", "1..2", "1.-"})
        EXPECT_THROW(IsNewerVersion(bad, "1.0.1"), EConvertError) << bad;
}

class UpdatesCheckerTest : public InstallFixture {};

TEST_F(UpdatesCheckerTest, NewerInstalledItemsGetOneTaskEach) {
    AddGame("newer", lisInstalled, true, "1.2");
    AddGame("major", lisInstalled, true, "1.9");
    AddGame("same", lisInstalled, true, "1.2");
    AddGame("broken", lisInstalled, true, "1.0");
    AddGame("queued", lisQueued, true, "1.0");
    AddGame("last", lisInstalled, true, "0.0.0.0");
    Meta("apps", "newer", R"({"name":"Newer","description":"d","version":"1.3"})");
    Meta("apps", "major", R"({"name":"Major","version":"2.0"})");
    Meta("apps", "same", R"({"name":"Same","version":"1.2.0"})");
    Meta("apps", "queued", R"({"name":"Queued","version":"9.0"})");
    Meta("apps", "last", R"({"name":"Last","version":"0.1"})");
    TAppsUpdatesChecker().CheckUpdates(AppsLibrary());

    // The tasks come out in the order the items were added.
    const TUpdateTaskList tasks = UpdateTasks();
    ASSERT_EQ(tasks.size(), 3);
    EXPECT_EQ(tasks[0]->PublicKey(), "newer");
    EXPECT_EQ(tasks[0]->Name(), "Newer");
    EXPECT_EQ(tasks[0]->TaskType(), ttApp);
    EXPECT_EQ(tasks[1]->PublicKey(), "major");
    EXPECT_EQ(tasks[2]->PublicKey(), "last") << "a failing item does not stop the check";
    EXPECT_EQ(RequestCount("/cdn/meta/apps/queued.json"), 0);
    EXPECT_EQ(RequestCount("/cdn/meta/apps/broken.json"), 1);

    // Checking again always asks the service and lists the updates again.
    TAppsUpdatesChecker().CheckUpdates(AppsLibrary());
    // A second run adds three more tasks instead of merging them, giving six, and fetches each
    // meta document again.
    EXPECT_EQ(UpdateTaskCount(), 6);
    EXPECT_EQ(RequestCount("/cdn/meta/apps/newer.json"), 2);
}

// The task downloads the files listed in the meta document into the component's folder, yet the
// version stays 0.74 because only the dialog records it.
TEST_F(UpdatesCheckerTest, UpdateTaskSynchronisesTheItemsFiles) {
    AddComponent("dosbox", lisInstalled, "0.74");
    Meta("components", "dosbox",
         R"({"name":"DOSBox","version":"1.0","files":[{"file":"dosbox.conf","size":3,"updated":"2024-05-05T05:05:05"}]})");
    File("/cdn/components/dosbox/dosbox.conf", "new");
    TComponentsUpdatesChecker().CheckUpdates(ComponentsLibrary());
    ASSERT_EQ(UpdateTaskCount(), 1);
    const auto task = UpdateTasks().first();
    EXPECT_EQ(task->TaskType(), ttComponent);
    bool done = false;
    // The callback sets done on completion, and WaitFor polls it until then.
    task->SubscribeOnComplete({&done, "done", [&](void*) { done = true; }});
    task->Start();
    ASSERT_TRUE(WaitFor([&] { return done; }));
    EXPECT_EQ(ReadFile(ComponentsPath() + "dosbox/dosbox.conf"), "new");
    EXPECT_EQ(ComponentsLibrary().FindItemByKey("dosbox")->Version, "0.74") << "the dialog records the version";
}

// "Отменить обновления?" answered yes: the running update stops at once, and the installed file stays as
// it was.
TEST_F(UpdatesCheckerTest, ACancelledUpdateStopsItsDownload) {
    AddComponent("dosbox", lisInstalled, "0.74");
    WriteFile(ComponentsPath() + "dosbox/dosbox.conf", "old");
    Meta("components", "dosbox",
         R"({"name":"DOSBox","version":"1.0","files":[{"file":"dosbox.conf","size":600000,"updated":"2024-05-05T05:05:05"}]})");
    // The stalled 600000-byte answer keeps the download running, and StalledRequests above zero
    // shows it has started.
    StalledFile("/cdn/components/dosbox/dosbox.conf", std::string(600000, 'n'));
    TComponentsUpdatesChecker().CheckUpdates(ComponentsLibrary());
    ASSERT_EQ(UpdateTaskCount(), 1);
    const auto task = UpdateTasks().first();
    task->Start();
    ASSERT_TRUE(WaitFor([&] { return StalledRequests.load() > 0; }));
    // Clearing the list cancels the running task, which then ends with tsFail.
    ClearUpdateTasks();
    ASSERT_TRUE(WaitFor([&] { return task->Status() == tsFail; }));
    ASSERT_NE(task->Error(), nullptr);
    EXPECT_EQ(task->Error()->ClassName(), "EOperationCancelled");
    // The installed file is unchanged, so nothing was written over it before the cancel.
    EXPECT_EQ(ReadFile(ComponentsPath() + "dosbox/dosbox.conf"), "old");
}

} // namespace
