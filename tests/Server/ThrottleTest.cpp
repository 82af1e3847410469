// The service's count of failed logins, on a clock of the test's own.
#include "../../server/src/Throttle.h"

#include <gtest/gtest.h>

namespace {

using tvx::LoginThrottle;
using namespace std::chrono_literals;

// FNow is the fixture's own time: it moves only when a test or WaitOut moves it, so every lock is
// measured against it and not against the real clock.
class ThrottleTest : public ::testing::Test {
protected:
    // Fails one attempt; the lock it meets, in seconds (0: it went on and failed).
    int Fail(const std::string& account, const std::string& address) {
        // The attempt is settled as failed only when Begin gave no wait, so an attempt that met a
        // lock never adds to the count.
        auto v = FThrottle.Begin(account, address, FNow);
        if (v.Wait == 0)
            FThrottle.Settle(account, address, LoginThrottle::TOutcome::Failed);
        return v.Wait;
    }
    // Moves the clock to the end of the lock Begin tells of.
    void WaitOut(const std::string& account, const std::string& address) {
        // A lock is waited out by jumping FNow to its Until; with no lock, the probe's Begin is
        // paired with a NotTried Settle so that the probe itself does not count.
        auto v = FThrottle.Begin(account, address, FNow);
        if (v.Wait)
            FNow = v.Until;
        else
            FThrottle.Settle(account, address, LoginThrottle::TOutcome::NotTried);
    }

    LoginThrottle FThrottle;
    LoginThrottle::TClock::time_point FNow = LoginThrottle::TClock::now();
};

TEST_F(ThrottleTest, TheLockGrowsToItsCapAndIsForgottenAfterAQuietSpell) {
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Fail("#1", "a" + std::to_string(i)), 0);
    // A new address each time, so only the account's count grows; the fifth is still let through,
    // and its failure sets the first lock.
    EXPECT_EQ(Fail("#1", "a4"), 0); // the fifth goes on and locks
    std::vector<int> locks;
    // Each round meets a lock and records it, waits it out, then fails once more to set the next:
    // 1, 2, 4, 8, 16 and 32 seconds, then 60 each time.
    for (int i = 0; i < 9; ++i) {
        int wait = Fail("#1", "b" + std::to_string(i));
        locks.push_back(wait);
        WaitOut("#1", "b" + std::to_string(i));
        EXPECT_EQ(Fail("#1", "b" + std::to_string(i)), 0);
    }
    EXPECT_EQ(locks, (std::vector<int>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    // Told once; asking again during the same lock is "again".
    auto first = FThrottle.Begin("#1", "c", FNow), second = FThrottle.Begin("#1", "c", FNow + 1s);
    EXPECT_GT(first.Wait, 0);
    EXPECT_FALSE(first.Again);
    EXPECT_TRUE(second.Again);
    EXPECT_EQ(second.Until, first.Until);

    // This is longer than kForgetSeconds plus the 60-second cap, so the account's failures are
    // dropped and four in a row pass again.
    FNow += std::chrono::seconds(LoginThrottle::kForgetSeconds) + 61s;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Fail("#1", "d"), 0) << i;
}

// Five failures from other addresses lock the account, yet home, which succeeded before them,
// still gets in with no wait.
TEST_F(ThrottleTest, AnAddressThatLoggedInIsNotKeptOutByTheAccountsLock) {
    ASSERT_EQ(FThrottle.Begin("#1", "home", FNow).Wait, 0);
    FThrottle.Settle("#1", "home", LoginThrottle::TOutcome::Succeeded);
    for (int i = 0; i < 5; ++i)
        Fail("#1", "attacker" + std::to_string(i));
    EXPECT_GT(Fail("#1", "elsewhere"), 0);
    auto home = FThrottle.Begin("#1", "home", FNow);
    EXPECT_EQ(home.Wait, 0);
    FThrottle.Settle("#1", "home", LoginThrottle::TOutcome::Succeeded);
    // The success clears the account's count.
    EXPECT_EQ(Fail("#1", "elsewhere"), 0);
}

TEST_F(ThrottleTest, AttemptsThatWereNotTriedDoNotCount) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(FThrottle.Begin("#2", "a", FNow).Wait, 0) << i;
        FThrottle.Settle("#2", "a", LoginThrottle::TOutcome::NotTried);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Fail("#2", "a"), 0) << i;
}

// Ten accounts failing from one address lock that address for an eleventh account, but another
// address is not held back.
TEST_F(ThrottleTest, AnAddressIsLockedForEveryAccount) {
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Fail("name" + std::to_string(i), "a"), 0) << i;
    EXPECT_GT(Fail("another", "a"), 0);
    EXPECT_EQ(Fail("another", "b"), 0);
}

TEST(ThrottleTables, StayWithinTheirSize) {
    LoginThrottle throttle(8);
    const auto now = LoginThrottle::TClock::now();
    // Thousands of names and addresses tried once each: the tables keep the newest, the oldest go.
    for (int i = 0; i < 5000; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(throttle.Begin("name" + n, "addr" + n, now + std::chrono::milliseconds(i)).Wait, 0);
        throttle.Settle("name" + n, "addr" + n, LoginThrottle::TOutcome::Failed);
    }
    // A fresh count keeps working.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(throttle.Begin("x", "y", now + 10s).Wait, 0);
        throttle.Settle("x", "y", LoginThrottle::TOutcome::Failed);
    }
    EXPECT_EQ(throttle.Begin("x", "y", now + 10s).Wait, 0);
    EXPECT_GT(throttle.Begin("x", "y", now + 10s).Wait, 0);
}

// Each row gives the socket peer, the forwarded header value and the address expected to be
// counted. The header is believed only from a loopback peer, only once trimmed and only when it
// parses; IPv6 addresses are counted by their /64 prefix and IPv4-mapped ones as plain IPv4.
TEST(ClientAddress, OnlyAProxyOnThisMachineIsBelieved) {
    const struct {
        const char *peer, *realIp, *counted;
    } cases[] = {
        {"203.0.113.7", "", "203.0.113.7"},
        {"203.0.113.7", "198.51.100.1", "203.0.113.7"},
        {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
        {"127.0.0.1", " 198.51.100.1 ", "198.51.100.1"},
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", "not an address", "127.0.0.1"},
        {"::1", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"::ffff:127.0.0.1", "::ffff:198.51.100.9", "198.51.100.9"},
        {"2001:db8:1:2:aaaa::1", "127.0.0.1", "2001:db8:1:2::/64"},
        {"::ffff:203.0.113.7", "", "203.0.113.7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tvx::ClientAddress(c.peer, c.realIp), c.counted) << c.peer << " / " << c.realIp;
}

} // namespace
