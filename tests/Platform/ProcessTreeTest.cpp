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
