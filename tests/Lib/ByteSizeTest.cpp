/*
 * Checks the helpers that turn byte counts, speeds and seconds into short Russian labels, and the
 * speed meter that keeps timed byte samples to give a recent speed and a time left. Each table row
 * pairs an input with its exact expected text.
 */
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
    // Below 1024 whole bytes are shown and negatives become 0. Above that the value is divided by
    // 1024 per unit, with one decimal under 10 (1536 / 1024 = 1,5 КБ) and none from 10 up. TB is
    // the largest unit.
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
    // Zero seconds still reads 1 s, and part minutes round up (61 s gives 2 мин). Past an hour the
    // minutes follow the hours (7500 s = 2 ч 5 мин). A negative count gives empty text.
    for (const auto& c : times)
        EXPECT_EQ(FormatTimeLeft(c.Seconds), QString::fromUtf8(c.Text)) << c.Seconds;
}

// The speed is that of the last five seconds; the time left follows from it; a new download starts anew.
TEST(ByteSize, SpeedMeterOverTheLastSeconds) {
    TSpeedMeter meter;
    EXPECT_EQ(meter.Text(1000), QString());
    meter.Add(0, 0);
    meter.Add(100, 1000);
    EXPECT_EQ(meter.BytesPerSecond(), 0) << "too short a span to tell";
    // 1 MiB/s for 10 s, then 2 MiB/s for 5 s: only the latter counts.
    for (qint64 t = 0; t <= 10000; t += 250)
        meter.Add(t, t * 1024 * 1024 / 1000);
    // All samples so far ran at 1 MiB/s, so the speed is that to within 1 KiB.
    EXPECT_NEAR(meter.BytesPerSecond(), 1024.0 * 1024, 1024);
    const qint64 at10 = 10 * 1024 * 1024;
    for (qint64 t = 10250; t <= 15000; t += 250)
        meter.Add(t, at10 + (t - 10000) * 2 * 1024 * 1024 / 1000);
    EXPECT_NEAR(meter.BytesPerSecond(), 2.0 * 1024 * 1024, 1024);
    const qint64 done = at10 + 10 * 1024 * 1024;
    // 120 MiB left at 2 MiB/s takes 60 s.
    EXPECT_EQ(meter.SecondsLeft(done + 120 * 1024 * 1024), 60);
    EXPECT_EQ(meter.Text(done + 120 * 1024 * 1024), QStringLiteral("2,0 МБ/с, осталось 1 мин"));
    // A byte count below the last one starts a new download, so no speed is left to project from.
    meter.Add(15250, 0);
    EXPECT_EQ(meter.SecondsLeft(1000), -1);
}
