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
    const qint64 minutes = (Seconds + 59) / 60;
    if (minutes < 60)
        return QStringLiteral("осталось %1 мин").arg(minutes);
    if (minutes % 60 == 0)
        return QStringLiteral("осталось %1 ч").arg(minutes / 60);
    return QStringLiteral("осталось %1 ч %2 мин").arg(minutes / 60).arg(minutes % 60);
}
