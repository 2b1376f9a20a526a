// A ledger whose last year was moved out to an archive file reports and exports what the
// same ledger did before: every report of a period that spans the archive and the ledger,
// and the export, equal those of the same rows unarchived.
#include "report/csv_export.h"
#include "report/report_query.h"
#include "report/report_scan.h"
#include "tests/report/archive_ledger.h"
#include "tests/report/known_ledger.h"
#include "tests/report/same_report.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace karvel;
using namespace karvel::report;
using namespace karvel::report::testing;

namespace {

// 3,600,000 ms.
constexpr int64_t kHourMs = 3600'000;

// Three weeks around the turn of the year, in random order of time and every state.
std::vector<TRow> ChangesAroundNewYear()
{
    // A fixed seed makes the same 1500 rows on every run.
    std::mt19937_64 random(20251231);
    const int64_t from = Berlin("2025-12-20 00:00:00");
    // Offsets of up to 21 days from 20 December 00:00 Berlin time, so rows fall on both sides of
    // the new year.
    std::uniform_int_distribution<int64_t> at(0, 21 * 24 * kHourMs);
    std::uniform_int_distribution<int> slot(0, 11);
    // Delivered appears twice, so it is drawn with a probability of 2 in 6.
    const std::optional<TDeliveryState> states[] = {kNoDelivery,
                                                    TDeliveryState::Waiting,
                                                    TDeliveryState::Delivered,
                                                    TDeliveryState::Delivered,
                                                    TDeliveryState::SetAside,
                                                    TDeliveryState::Discarded};
    std::uniform_int_distribution<size_t> state(0, std::size(states) - 1);
    const char* products[] = {"Пшеница", "Рожь", "Овёс"};
    std::vector<TRow> rows;
    for (int i = 0; i < 1500; ++i) {
        // One slot picks three values together. For example, s = 7 gives 1 + 7 % 4 = 4, 1 + 7 / 4
        // = 2 and products[1].
        const int s = slot(random);
        // The fifth value cycles from 0.125 to 4.625 in steps of 0.125.
        rows.push_back(Change(from + at(random), 1 + s % 4, 1 + s / 4, products[s % 3],
                              0.125 * (1 + i % 37), states[state(random)]));
    }
    return rows;
}

// Changes booked by the program itself to both sinks, after breaks in polling.
bool AppendBreaks(const std::string& path)
{
    TLedger ledger;
    if (!ledger.Open(path, kStation))
        return false;
    ledger.SetSinks({ledger::TSink::Dbus, ledger::TSink::Mqtt});
    // One break before the turn of the year, one half an hour before it, and one after it. Only
    // the held break gets a holdReason.
    const std::pair<const char*, ledger::TBreakKind> breaks[] = {
        {"2025-12-28 10:00:00", ledger::TBreakKind::Grown},
        {"2025-12-31 23:30:00", ledger::TBreakKind::Held},
        {"2026-01-02 06:00:00", ledger::TBreakKind::Zeroed}};
    for (const auto& [at, kind] : breaks) {
        TLedgerChange change;
        change.bookedAtMs = Berlin(at);
        change.line = 2;
        change.netNum = 9;
        change.product = "Ячмень";
        change.countC = 500;
        change.countD = 12.5;
        change.breakKind = kind;
        // Each break covers the hour before its booking.
        change.breakFromMs = change.bookedAtMs - kHourMs;
        change.breakToMs = change.bookedAtMs;
        if (kind == ledger::TBreakKind::Held)
            change.holdReason = "held";
        if (!ledger.Append(change))
            return false;
    }
    return true;
}

class Archive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(whole_.isValid() && archived_.isValid());
        const std::string path = WholePath();
        {
            TLedgerRows rows(path);
            for (const TRow& row : ChangesAroundNewYear())
                ASSERT_TRUE(rows.Add(row)) << rows.Error();
            ASSERT_TRUE(rows.Commit()) << rows.Error();
            // An id an earlier version gave in another form is kept as it was.
            ASSERT_TRUE(rows.Db().Exec("INSERT INTO change_ids(seq, change_id) SELECT min(seq),"
                                       " 'legacy-0001' FROM changes"));
        }
        ASSERT_TRUE(AppendBreaks(path));
        // The copy is taken after every write, so both files hold the same rows. Only the copy is
        // archived.
        ASSERT_TRUE(QFile::copy(QString::fromStdString(path), archived_.filePath("ledger.db")));
        std::string error;
        ASSERT_TRUE(MoveToArchive(archived_.path().toStdString(), 2025, kYear2025.fromMs,
                                  kYear2025.toMs, error))
            << error;
        // The readers are opened after archiving, so archived sees the split files.
        ASSERT_TRUE(whole.Open(path)) << whole.LastError();
        ASSERT_TRUE(archived.Open(archived_.filePath("ledger.db").toStdString()))
            << archived.LastError();
    }

    std::string WholePath() const { return whole_.filePath("ledger.db").toStdString(); }

    // The whole of 2025 in Berlin time, as [from, to).
    const TReportPeriod kYear2025 {Berlin("2025-01-01 00:00:00"), Berlin("2026-01-01 00:00:00")};
    QTemporaryDir whole_;
    QTemporaryDir archived_;

public:
    TLedgerReader whole;
    TLedgerReader archived;
};

TEST_F(Archive, TheYearIsInTheArchiveFileAndNoLongerInTheLedger)
{
    TSqliteDb ledger;
    TSqliteDb archive;
    ASSERT_TRUE(ledger.Open(archived_.filePath("ledger.db").toStdString(), true));
    // The archive is written beside the ledger, named after its year.
    ASSERT_TRUE(archive.Open(archived_.filePath("ledger-2025.db").toStdString(), true));
    const int64_t moved = archive.QueryInt("SELECT count(*) FROM changes");
    // Each side keeps a real share of the 1503 rows.
    EXPECT_GT(moved, 500);
    EXPECT_GT(ledger.QueryInt("SELECT count(*) FROM changes"), 500);
    // The ledger's archives table records how many changes moved.
    EXPECT_EQ(ledger.QueryInt("SELECT changes FROM archives WHERE year = 2025"), moved);
    // What stays of the year is not done yet: a delivery waiting or set aside.
    EXPECT_EQ(ledger.QueryInt("SELECT count(*) FROM changes c WHERE booked_at_ms < " +
                              std::to_string(kYear2025.toMs) +
                              " AND NOT EXISTS (SELECT 1 FROM deliveries d WHERE d.seq = c.seq"
                              " AND d.state IN (0, 2))"),
              0);
}

TEST_F(Archive, ReportsOfPeriodsAcrossTheArchiveEqualThoseOfTheWholeLedger)
{
    // 5 periods × 3 groupings × 3 sink choices × 2 sums modes gives 90 comparisons.
    const TReportPeriod periods[] = {
        {Berlin("2025-12-15 00:00:00"), Berlin("2026-01-15 00:00:00")}, // by day
        {Berlin("2025-12-31 08:00:00"), Berlin("2026-01-01 20:00:00")}, // by hour
        {Berlin("2025-12-31 22:40:00"), Berlin("2026-01-01 01:05:00")}, // parts of hours
        {Berlin("2025-12-27 13:00:00"), Berlin("2025-12-27 19:00:00")}, // the archive only
        {Berlin("2026-01-03 00:00:00"), Berlin("2026-01-04 00:00:00")}, // the ledger only
    };
    for (const TReportPeriod& period : periods) {
        for (const TGrouping grouping :
             {TGrouping::Line, TGrouping::Terminal, TGrouping::Product}) {
            for (const auto sink :
                 {std::optional(ledger::TSink::Dbus), std::optional(ledger::TSink::Mqtt),
                  std::optional<ledger::TSink>()}) {
                for (const TSumsUse sums : {TSumsUse::WhereTheyFit, TSumsUse::Never}) {
                    SCOPED_TRACE(::testing::Message() << period.fromMs << ".." << period.toMs
                                                      << " grouping " << static_cast<int>(grouping)
                                                      << " sums " << static_cast<int>(sums));
                    const auto a =
                        QueryReportAndChart(archived, period, grouping, sink, kBerlin, sums);
                    const auto w =
                        QueryReportAndChart(whole, period, grouping, sink, kBerlin, sums);
                    ASSERT_TRUE(a && w) << archived.LastError() << whole.LastError();
                    // Keeps two empty reports from passing as equal.
                    EXPECT_GT(w->table.total.bookings, 0);
                    ExpectSame(*a, *w);
                }
            }
        }
    }
}

TEST_F(Archive, BreaksAndTheExportSpanTheArchiveAndTheLedger)
{
    const TReportPeriod period {Berlin("2025-12-01 00:00:00"), Berlin("2026-02-01 00:00:00")};
    const auto breaks = QueryBreaks(archived, period);
    ASSERT_TRUE(breaks) << archived.LastError();
    // The three appended breaks, each of 12.5: 3 × 12.5 = 37.5. Only one of them is held.
    EXPECT_EQ(breaks->bookings, 3);
    EXPECT_DOUBLE_EQ(breaks->weight, 37.5);
    EXPECT_EQ(breaks->held, 1);

    auto exported = [&](TLedgerReader& reader) {
        std::string out;
        const TCsvResult result = ExportCsv(reader, period, [&](std::string_view chunk) {
            out.append(chunk);
            return true;
        });
        EXPECT_TRUE(result.ok) << result.error;
        // 1500 random rows plus 3 breaks. The random rows lie between 20 December and about 10
        // January, all inside this period.
        EXPECT_EQ(result.rows, 1503);
        return out;
    };
    const std::string fromArchive = exported(archived);
    EXPECT_EQ(fromArchive, exported(whole)); // rows, ids, deliveries and their time order
    // The inserted legacy id comes out verbatim between separators.
    EXPECT_NE(fromArchive.find(";legacy-0001;"), std::string::npos);
    // At least one other id starts with the station name followed by a colon.
    EXPECT_NE(fromArchive.find(";" + kStation + ":"), std::string::npos);
}

} // namespace
