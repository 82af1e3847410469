/*
 * Formats byte counts, speeds and remaining times for display. TSpeedMeter keeps a sliding window
 * of (time, bytes done) samples, derives a speed from its two ends and a time left from that
 * speed, and Text joins both through the formatters.
 */
#include "Lib/ByteSize.h"

#include <cmath>

namespace {

QString WithUnit(double Value) {
    static const char* const Units[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
    int unit = 0;
    while (Value >= 1024 && unit < 4) {
        Value /= 1024;
        ++unit;
    }
    QString number;
    // Plain bytes never get a decimal. Larger units show a tenth only while the rounded value
    // stays below 10: 1536 bytes gives "1,5 КБ", while 10189 bytes is 9.95 КБ, which rounds to 100
    // tenths and prints as "10 КБ".
    if (unit == 0 || std::round(Value * 10) >= 100)
        number = QString::number(qint64(std::round(Value)));
    else
        number = QString::number(std::round(Value * 10) / 10, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(','));
    return number + QLatin1Char(' ') + QString::fromUtf8(Units[unit]);
}

} // namespace

QString FormatByteSize(qint64 Bytes) {
    return WithUnit(double(qMax<qint64>(0, Bytes)));
}

QString FormatSpeed(double BytesPerSecond) {
    return WithUnit(qMax(0.0, BytesPerSecond)) + QStringLiteral("/с");
}

QString FormatTimeLeft(qint64 Seconds) {
    if (Seconds < 0)
        return {};
    if (Seconds < 60)
        return QStringLiteral("осталось %1 с").arg(qMax<qint64>(1, Seconds));
    // Rounds up to whole minutes. For example, 61 seconds shows as 2 мин, and 3700 seconds becomes
    // 62 minutes, shown as "1 ч 2 мин".
    const qint64 minutes = (Seconds + 59) / 60;
    if (minutes < 60)
        return QStringLiteral("осталось %1 мин").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("осталось %1 ч").arg(minutes / 60);
    return QStringLiteral("осталось %1 ч %2 мин").arg(minutes / 60).arg(minutes % 60);
}

namespace {
constexpr qint64 SpeedWindowMs = 5000;
} // namespace

void TSpeedMeter::Add(qint64 NowMs, qint64 Done) {
    // A count that went back (a new download) starts the window anew.
    if (!FSamples.empty() && (Done < FSamples.back().second || NowMs < FSamples.back().first))
        FSamples.clear();
    FSamples.emplace_back(NowMs, Done);
    // The oldest sample is dropped only while the next one is already at least five seconds old,
    // so the front stays the last sample at or before the window start and two samples always
    // remain.
    while (FSamples.size() > 2 && NowMs - FSamples[1].first >= SpeedWindowMs)
        FSamples.pop_front();
}

double TSpeedMeter::BytesPerSecond() const {
    if (FSamples.size() < 2)
        return 0;
    const qint64 span = FSamples.back().first - FSamples.front().first;
    if (span < 500)
        return 0;
    // With samples (0 ms, 0) and (2000 ms, 4 MB), the speed comes out as 2 MB per second.
    return double(FSamples.back().second - FSamples.front().second) * 1000.0 / double(span);
}

qint64 TSpeedMeter::SecondsLeft(qint64 Total) const {
    const double speed = BytesPerSecond();
    if (speed <= 0 || FSamples.empty())
        return -1;
    return qint64(std::ceil(double(qMax<qint64>(0, Total - FSamples.back().second)) / speed));
}

QString TSpeedMeter::Text(qint64 Total) const {
    const qint64 left = SecondsLeft(Total);
    if (left < 0)
        return {};
    return FormatSpeed(BytesPerSecond()) + QStringLiteral(", ") + FormatTimeLeft(left);
}
