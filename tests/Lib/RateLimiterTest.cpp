#include "Lib/RateLimiter.h"

#include <gtest/gtest.h>

namespace {

constexpr qint64 Second = 1'000'000'000;

// Transfers that deliver Chunk bytes whenever the limiter lets them, each waiting as long as it says, on
// a clock of the test's own; returns the bytes that went through in Duration.
qint64 Flow(TRateLimiter& Limiter, qint64 Chunk, int Transfers, qint64 StartNs, qint64 Duration) {
    qint64 now = StartNs;
    qint64 total = 0;
    while (now < StartNs + Duration) {
        for (int i = 0; i < Transfers && Limiter.Allows(now); ++i) {
            Limiter.Take(Chunk, now);
            total += Chunk;
        }
        now += qMax<qint64>(Limiter.WaitNs(now), 1'000'000); // curl looks again a millisecond later at the soonest
    }
    return total;
}

} // namespace

// All transfers together stay within 10 % of the limit over 5 s, for slow and fast limits, small and
// large chunks, one or many transfers.
TEST(RateLimiter, HoldsTheRateOverFiveSeconds) {
    const struct {
        qint64 Rate, Chunk;
        int Transfers;
    } cases[] = {
        {100 * 1024, 16 * 1024, 8}, {100 * 1024, 1024, 1},       {1024 * 1024, 64 * 1024, 8},
        {10 * 1024 * 1024, 16 * 1024, 4}, {50 * 1024, 16 * 1024, 8},
    };
    for (const auto& c : cases) {
        TRateLimiter limiter;
        limiter.SetRate(c.Rate, 0);
        const qint64 total = Flow(limiter, c.Chunk, c.Transfers, 0, 5 * Second);
        const double expected = double(c.Rate) * 5;
        EXPECT_NEAR(double(total), expected, expected * 0.1) << c.Rate << " B/s in chunks of " << c.Chunk;
    }
}

// A change applies at once, without a burst of what the old limit would have allowed; no limit lets
// everything through.
TEST(RateLimiter, ChangesApplyAtOnce) {
    TRateLimiter limiter;
    EXPECT_TRUE(limiter.Allows(0));
    limiter.Take(qint64(1) << 30, 0);
    EXPECT_TRUE(limiter.Allows(0));
    EXPECT_EQ(limiter.WaitNs(0), 0);

    limiter.SetRate(1024 * 1024, 0);
    const qint64 fast = Flow(limiter, 16 * 1024, 8, 0, 2 * Second);
    limiter.SetRate(100 * 1024, 2 * Second);
    const qint64 slow = Flow(limiter, 16 * 1024, 8, 2 * Second, 5 * Second);
    EXPECT_NEAR(double(fast), 2.0 * 1024 * 1024, 0.1 * 2 * 1024 * 1024);
    EXPECT_NEAR(double(slow), 5.0 * 100 * 1024, 0.1 * 5 * 100 * 1024);

    limiter.SetRate(0, 7 * Second);
    EXPECT_TRUE(limiter.Allows(7 * Second));
}
