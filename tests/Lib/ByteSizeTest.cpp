#include "Lib/ByteSize.h"

#include <gtest/gtest.h>

TEST(ByteSize, SizesSpeedsAndTimes) {
    const struct {
        qint64 Bytes;
        const char* Text;
    } sizes[] = {
        {0, "0 Б"},           {-5, "0 Б"},
        {1023, "1023 Б"},     {1024, "1,0 КБ"},
        {1536, "1,5 КБ"},     {10 * 1024 - 1, "10 КБ"}, // rounding up to 10 drops the decimal
        {250 * 1024, "250 КБ"}, {qint64(5) << 30, "5,0 ГБ"},
        {qint64(3) << 40, "3,0 ТБ"}, {qint64(4096) << 40, "4096 ТБ"},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(FormatByteSize(c.Bytes), QString::fromUtf8(c.Text)) << c.Bytes;

    EXPECT_EQ(FormatSpeed(2.4 * 1024 * 1024), QStringLiteral("2,4 МБ/с"));

    const struct {
        qint64 Seconds;
        const char* Text;
    } times[] = {
        {-1, ""}, {0, "осталось 1 с"}, {40, "осталось 40 с"}, {60, "осталось 1 мин"},
        {61, "осталось 2 мин"}, {3600, "осталось 1 ч"}, {7500, "осталось 2 ч 5 мин"},
    };
    for (const auto& c : times)
        EXPECT_EQ(FormatTimeLeft(c.Seconds), QString::fromUtf8(c.Text)) << c.Seconds;
}
