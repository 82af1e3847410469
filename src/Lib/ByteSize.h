#pragma once

#include <QString>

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
