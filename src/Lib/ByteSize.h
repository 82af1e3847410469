#pragma once

#include <QString>

#include <deque>
#include <utility>

// Sizes, speeds and times as the dialogs show them, in Russian with a decimal comma: "1,5 ГБ",
// "2,4 МБ/с", "осталось 1 мин".

// Bytes in the largest unit that keeps the number at 1 or more (binary units: 1 КБ is 1024 Б); one
// decimal below 10 of the unit.
QString FormatByteSize(qint64 Bytes);
// Bytes per second, as FormatByteSize with "/с".
QString FormatSpeed(double BytesPerSecond);
// Seconds still to go, rounded up to what is worth showing: "осталось 40 с", "осталось 3 мин",
// "осталось 2 ч 5 мин". Empty for a negative time (unknown).
QString FormatTimeLeft(qint64 Seconds);

// The speed of a download over its last few seconds, from samples of the bytes done so far, and the time
// left at that speed. Times come from the caller (milliseconds of a steady clock).
class TSpeedMeter {
public:
    void Reset() { FSamples.clear(); }
    void Add(qint64 NowMs, qint64 Done);
    // Bytes per second over the window; 0 until the samples span at least half a second.
    double BytesPerSecond() const;
    // Seconds until Total is done at that speed; -1 while the speed is unknown.
    qint64 SecondsLeft(qint64 Total) const;
    // "2,4 МБ/с, осталось 1 мин"; empty while the speed is unknown.
    QString Text(qint64 Total) const;

private:
    std::deque<std::pair<qint64, qint64>> FSamples; // time, bytes done
};
