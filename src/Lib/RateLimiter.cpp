#include "Lib/RateLimiter.h"

#include <cmath>

namespace {
constexpr qint64 MinBurst = 16 * 1024; // one small chunk may always pass
} // namespace

qint64 TRateLimiter::Burst() const {
    return qMax(MinBurst, FRate / 10);
}

void TRateLimiter::Refill(qint64 NowNs) {
    if (NowNs > FLastNs) {
        FTokens = qMin(double(Burst()), FTokens + double(FRate) * double(NowNs - FLastNs) / 1e9);
        FLastNs = NowNs;
    }
}

void TRateLimiter::SetRate(qint64 BytesPerSecond, qint64 NowNs) {
    if (FRate > 0)
        Refill(NowNs);
    else
        FTokens = 0; // a fresh limit starts from nothing rather than with a burst of a full second
    FRate = qMax<qint64>(0, BytesPerSecond);
    FLastNs = NowNs;
    FTokens = qMin(FTokens, double(Burst()));
}

bool TRateLimiter::Allows(qint64 NowNs) {
    if (FRate <= 0)
        return true;
    Refill(NowNs);
    return FTokens > 0;
}

void TRateLimiter::Take(qint64 Bytes, qint64 NowNs) {
    if (FRate <= 0)
        return;
    Refill(NowNs);
    FTokens -= double(Bytes);
}

qint64 TRateLimiter::WaitNs(qint64 NowNs) {
    if (Allows(NowNs))
        return 0;
    // Just past the point where the debt is paid back.
    return qint64(std::ceil((-FTokens + 1) * 1e9 / double(FRate)));
}
