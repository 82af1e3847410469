#pragma once

#include <QtGlobal>

// A token bucket: bytes may flow while it holds any allowance, which refills at Rate bytes per second up
// to a burst of a tenth of a second. What arrives is taken whole, so the bucket may go into debt by one
// chunk; nothing more flows until the debt is paid back. Times come from the caller (nanoseconds of a
// steady clock), so the arithmetic runs the same under a test's clock.
class TRateLimiter {
public:
    // 0 or less: no limit. The allowance gathered so far is kept within the new burst.
    void SetRate(qint64 BytesPerSecond, qint64 NowNs);
    qint64 Rate() const { return FRate; }
    // Whether bytes may flow at NowNs.
    bool Allows(qint64 NowNs);
    // Counts Bytes that arrived at NowNs.
    void Take(qint64 Bytes, qint64 NowNs);
    // Nanoseconds from NowNs until bytes may flow again; 0 when they may now.
    qint64 WaitNs(qint64 NowNs);

private:
    void Refill(qint64 NowNs);
    qint64 Burst() const;

    qint64 FRate = 0;
    double FTokens = 0;
    qint64 FLastNs = 0;
};
