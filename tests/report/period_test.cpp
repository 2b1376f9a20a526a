// Shift, day and chart periods in a zone with daylight saving time.
#include "report/report_period.h"
#include "report/shift_times.h"
#include "tests/report/known_ledger.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

// Milliseconds in one real hour. Periods are epoch milliseconds, so a length of n hours is n *
// kHour, whatever the wall clock shows.
constexpr int64_t kHour = 3600 * 1000;

// Turns a Berlin wall-clock text into a QDateTime in kBerlin. It goes through the same Berlin()
// millisecond value that the expected bounds are built from, so "now" and the bounds compare
// exactly.
QDateTime BerlinTime(const char* local)
{
    return QDateTime::fromMSecsSinceEpoch(Berlin(local), kBerlin);
}

// One parameterised case. shifts is the text ParseShiftStarts reads; now, from and to are Berlin
// wall-clock times; hours is the real length expected. name becomes the gtest case name, so it
// must stay unique and made only of letters and digits.
struct TPeriodCase {
    const char* name;
    TPeriodKind kind;
    const char* shifts;
    const char* now;
    const char* from;
    const char* to;
    int64_t hours;
};

class PeriodTest : public ::testing::TestWithParam<TPeriodCase> { };

TEST_P(PeriodTest, StartsAndEndsAtTheLocalBoundaries)
{
    const TPeriodCase& c = GetParam();
    const TReportPeriod period = PeriodFor(
        c.kind, BerlinTime(c.now), ParseShiftStarts(QString::fromLatin1(c.shifts)), kBerlin);
    EXPECT_EQ(period.fromMs, Berlin(c.from));
    EXPECT_EQ(period.toMs, Berlin(c.to));
    // The length check is what catches the clock change. 20:00 to 08:00 is 12 hours on the wall,
    // but on 2026-03-29 Berlin skips from 02:00 to 03:00, so the period must be 11 * kHour. In the
    // autumn night 02:00 to 03:00 happens twice, and the same wall times give 13.
    EXPECT_EQ(period.toMs - period.fromMs, c.hours * kHour);
}

// A shift start belongs to the shift it opens: 08:00 starts the day shift, while 07:59:59 is still
// the night. LastShift steps back one shift from the one holding now, so at 09:00 it is the short
// night and at 05:00 it is the day shift of the 28th. With three starts, 07:00 sits in
// 00:00–08:00, so the last shift runs from 16:00 to midnight. With one start, 05:00 lies before
// 06:00, so the shift began at 06:00 the day before.
INSTANTIATE_TEST_SUITE_P(
    Berlin, PeriodTest,
    ::testing::Values(
        TPeriodCase {"NightBeforeSpringChange", TPeriodKind::ThisShift, "08:00;20:00",
                     "2026-03-29 05:00:00", "2026-03-28 20:00:00", "2026-03-29 08:00:00", 11},
        TPeriodCase {"LastShiftIsThePreviousDay", TPeriodKind::LastShift, "08:00;20:00",
                     "2026-03-29 05:00:00", "2026-03-28 08:00:00", "2026-03-28 20:00:00", 12},
        TPeriodCase {"ShiftStartBelongsToTheNewShift", TPeriodKind::ThisShift, "08:00;20:00",
                     "2026-03-29 08:00:00", "2026-03-29 08:00:00", "2026-03-29 20:00:00", 12},
        TPeriodCase {"LastSecondOfTheNight", TPeriodKind::ThisShift, "08:00;20:00",
                     "2026-03-29 07:59:59", "2026-03-28 20:00:00", "2026-03-29 08:00:00", 11},
        TPeriodCase {"LastShiftAfterTheChange", TPeriodKind::LastShift, "08:00;20:00",
                     "2026-03-29 09:00:00", "2026-03-28 20:00:00", "2026-03-29 08:00:00", 11},
        TPeriodCase {"AutumnNightHasThirteenHours", TPeriodKind::ThisShift, "08:00;20:00",
                     "2026-10-25 03:00:00", "2026-10-24 20:00:00", "2026-10-25 08:00:00", 13},
        TPeriodCase {"SpringDayHas23Hours", TPeriodKind::Today, "08:00;20:00",
                     "2026-03-29 12:00:00", "2026-03-29 00:00:00", "2026-03-30 00:00:00", 23},
        TPeriodCase {"AutumnDayHas25Hours", TPeriodKind::Yesterday, "08:00;20:00",
                     "2026-10-26 00:30:00", "2026-10-25 00:00:00", "2026-10-26 00:00:00", 25},
        TPeriodCase {"ThreeShifts", TPeriodKind::ThisShift, "00:00;08:00;16:00",
                     "2026-03-30 17:00:00", "2026-03-30 16:00:00", "2026-03-31 00:00:00", 8},
        TPeriodCase {"ThreeShiftsLastAcrossMidnight", TPeriodKind::LastShift, "00:00;08:00;16:00",
                     "2026-03-31 07:00:00", "2026-03-30 16:00:00", "2026-03-31 00:00:00", 8},
        TPeriodCase {"OneShiftADay", TPeriodKind::ThisShift, "06:00", "2026-03-31 05:00:00",
                     "2026-03-30 06:00:00", "2026-03-31 06:00:00", 24}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts may be split by semicolons, spaces or commas and written with one-digit hours; they come
// back sorted and zero-padded. One bad item refuses the whole list: in "08:00;abc" the valid 08:00
// is not kept either.
TEST(ShiftStarts, ParsedSortedOrRefused)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"08:00;20:00", "08:00;20:00"},
        {"20:00 08:00", "08:00;20:00"},
        {"8:00, 20:00", "08:00;20:00"},
        {"06:30", "06:30"},
        {"00:00;08:00;16:00", "00:00;08:00;16:00"},
        {"25:00", ""},
        {"08:00;abc", ""},
        {"", ""}};
    // Streaming the input text names which case failed.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ShiftStartsText(ParseShiftStarts(QString::fromLatin1(text))),
                  QString::fromLatin1(expected))
            << text;
}

// ReadShiftTimes falls back to 08:00;20:00 with no error both when the file is absent and when it
// lacks the value. A value that does not parse also gives the defaults, but then error quotes the
// text.
TEST(ShiftStarts, ReadFromTheStoreWithDefaultsForWhatIsMissing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Karvel_net.reg"));
    // No store at all, then a store without the value: the defaults, no complaint.
    TShiftTimes missing = ReadShiftTimes(path);
    EXPECT_EQ(ShiftStartsText(missing.starts), QStringLiteral("08:00;20:00"));
    EXPECT_TRUE(missing.error.isEmpty());
    {
        TConfigStore store(path);
        // An unrelated value under kControlKey makes the file exist while the shift value is still
        // missing.
        store.WriteString(kControlKey, QStringLiteral("Name"), kDefaultProgId);
        store.Flush();
    }
    missing = ReadShiftTimes(path);
    EXPECT_EQ(ShiftStartsText(missing.starts), QStringLiteral("08:00;20:00"));
    EXPECT_TRUE(missing.error.isEmpty());

    {
        TConfigStore store(path);
        // Written out of order on purpose: the read must hand the starts back sorted.
        store.WriteString(kControlKey, kShiftStartsValue, QStringLiteral("19:00;07:00"));
        store.Flush();
    }
    EXPECT_EQ(ShiftStartsText(ReadShiftTimes(path).starts), QStringLiteral("07:00;19:00"));

    {
        TConfigStore store(path);
        // Non-Latin text checks that the error quotes the value exactly as written.
        store.WriteString(kControlKey, kShiftStartsValue, QStringLiteral("7 утра"));
        store.Flush();
    }
    const TShiftTimes bad = ReadShiftTimes(path);
    EXPECT_EQ(ShiftStartsText(bad.starts), QStringLiteral("08:00;20:00"));
    EXPECT_TRUE(bad.error.contains(QStringLiteral("7 утра"))) << bad.error.toStdString();
}

TEST(BucketEdges, HoursKeepTheirRealLengthAcrossTheClockChange)
{
    // In this autumn night 03:00 CEST falls back to 02:00 CET, so 20:00 to 08:00 holds 13 real
    // hours.
    const TReportPeriod autumn {Berlin("2026-10-24 20:00:00"), Berlin("2026-10-25 08:00:00")};
    ASSERT_EQ(BucketSizeFor(autumn), TBucketSize::Hour);
    const std::vector<int64_t> edges = BucketEdges(autumn, TBucketSize::Hour, kBerlin);
    ASSERT_EQ(edges.size(), 14u); // 13 hours
    // Edges step by real hours, so every gap is exactly one hour even though the wall clock shows
    // 02:00 twice.
    for (size_t i = 1; i < edges.size(); ++i)
        EXPECT_EQ(edges[i] - edges[i - 1], kHour) << i;
}

// Edges include both period ends. The 08:15 start gives a 45-minute first bucket up to the next
// full hour, and the 10:30 end gives a 30-minute last one.
TEST(BucketEdges, AnOddStartGetsAShortFirstHour)
{
    const TReportPeriod period {Berlin("2026-03-30 08:15:00"), Berlin("2026-03-30 10:30:00")};
    const std::vector<int64_t> edges = BucketEdges(period, TBucketSize::Hour, kBerlin);
    const std::vector<int64_t> expected = {
        Berlin("2026-03-30 08:15:00"), Berlin("2026-03-30 09:00:00"), Berlin("2026-03-30 10:00:00"),
        Berlin("2026-03-30 10:30:00")};
    EXPECT_EQ(edges, expected);
}

// A plain "more than 72 real hours" rule would give Day for the 73-hour autumn span. Both
// three-day spans stay hourly, so the cut is not made on raw length.
TEST(BucketEdges, DaysBeyondThreeDaysFollowLocalMidnight)
{
    const TReportPeriod exactlyThree {Berlin("2026-03-28 00:00:00"),
                                      Berlin("2026-03-31 00:00:00")}; // 71 hours
    EXPECT_EQ(BucketSizeFor(exactlyThree), TBucketSize::Hour);
    const TReportPeriod autumnThree {Berlin("2026-10-24 00:00:00"),
                                     Berlin("2026-10-27 00:00:00")}; // 73 hours
    EXPECT_EQ(BucketSizeFor(autumnThree), TBucketSize::Hour);

    const TReportPeriod week {Berlin("2026-03-25 00:00:00"), Berlin("2026-04-01 00:00:00")};
    ASSERT_EQ(BucketSizeFor(week), TBucketSize::Day);
    // Seven local days give eight edges. edges[4] is the midnight opening the spring day, which
    // lasts 23 hours; the following day is back to 24.
    const std::vector<int64_t> edges = BucketEdges(week, TBucketSize::Day, kBerlin);
    ASSERT_EQ(edges.size(), 8u);
    EXPECT_EQ(edges[4], Berlin("2026-03-29 00:00:00"));
    EXPECT_EQ(edges[5] - edges[4], 23 * kHour);
    EXPECT_EQ(edges[6] - edges[5], 24 * kHour);
}

// With the second argument false, a bare date is that day's local midnight; with true it is the
// next midnight, so an end date covers its whole day. A date with a time is that moment either
// way, and a trailing Z reads it as UTC instead of Berlin.
TEST(IsoBounds, DatesCoverWholeLocalDaysAndTimesAreMoments)
{
    EXPECT_EQ(ParseIsoBound(QStringLiteral("2026-03-29"), false, kBerlin).toMSecsSinceEpoch(),
              Berlin("2026-03-29 00:00:00"));
    EXPECT_EQ(ParseIsoBound(QStringLiteral("2026-03-29"), true, kBerlin).toMSecsSinceEpoch(),
              Berlin("2026-03-30 00:00:00"));
    EXPECT_EQ(ParseIsoBound(QStringLiteral("2026-03-29T08:00"), true, kBerlin).toMSecsSinceEpoch(),
              Berlin("2026-03-29 08:00:00"));
    EXPECT_EQ(
        ParseIsoBound(QStringLiteral("2026-03-29T08:00:00Z"), false, kBerlin).toMSecsSinceEpoch(),
        Utc("2026-03-29T08:00:00Z"));
    // A day-first date, an impossible 30 February, a word and empty text all give an invalid
    // QDateTime.
    for (const char* bad : {"29.03.2026", "2026-02-30", "yesterday", ""})
        EXPECT_FALSE(ParseIsoBound(QString::fromLatin1(bad), false, kBerlin).isValid()) << bad;
}

} // namespace
