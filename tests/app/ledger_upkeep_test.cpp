// The ledger's upkeep while the station runs: which years are due for the archive, and a
// look that archives them on its own thread and reports it.

#include "app/ledger_upkeep.h"
#include "ledger/ledger.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel {
namespace {

// Noon local time on the given day, in ms since the epoch, so a time-zone shift cannot move the
// moment into a neighbouring day or year.
int64_t Local(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 0)).toMSecsSinceEpoch();
}

// A first booking time of 0 stands for an empty ledger, and the current year is never due. For
// changes since March 2025, 20 January 2026 gives nothing and 1 February 2026 gives 2025. For
// changes since 2023 with 2024 already archived, March 2026 gives 2023 and 2025, in ascending
// order.
TEST(LedgerUpkeep, AYearIsDueAMonthAfterItEndedAndOnce)
{
    struct Case {
        const char* what;
        int64_t first;
        int64_t now;
        std::vector<int> archived;
        std::vector<int> due;
    } cases[] = {
        {"an empty ledger", 0, Local(2026, 6, 1), {}, {}},
        {"this year only", Local(2026, 1, 5), Local(2026, 6, 1), {}, {}},
        {"last year, in January", Local(2025, 3, 1), Local(2026, 1, 20), {}, {}},
        {"last year, in February", Local(2025, 3, 1), Local(2026, 2, 1), {}, {2025}},
        {"three years, one done", Local(2023, 7, 1), Local(2026, 3, 1), {2024}, {2023, 2025}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TLedgerUpkeep::DueYears(c.first, c.now, c.archived), c.due);
    }
}

TEST(LedgerUpkeep, ALookArchivesThePastYearsAndSaysSo)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QString::fromLatin1(ledger::kFileName));
    {
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path.toStdString(), "st"));
        ledger.SetSinks({}); // booked without a sink: done at once
        // Three changes, two in 2021 and one in 2022, with countC carrying the year. The ledger
        // closes at the end of the block, before the upkeep opens the file.
        for (const int year : {2021, 2021, 2022}) {
            TLedgerChange change;
            change.bookedAtMs = Local(year, 5, 1);
            change.line = 1;
            change.netNum = 1;
            change.product = "A";
            change.countC = year;
            change.countD = 1;
            ASSERT_TRUE(ledger.Append(change));
        }
    }
    QStringList lines;
    TLedgerUpkeep upkeep(path, 0, [&](const QString& text) { lines << text; });
    bool done = false;
    // The loop pumps events until the finishing callback has set done, or 20 s have passed.
    upkeep.RunNow([&] { done = true; });
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(done);
    // 2022 holds only the terminal's last total, which the next start continues from.
    ASSERT_EQ(lines.size(), 1) << lines.join(" / ").toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Год 2021 перенесен в архив")))
        << lines[0].toStdString();
    // The report counts the two 2021 changes, and the archive is written beside the ledger as a
    // file named by its year.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("изменений 2"))) << lines[0].toStdString();
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("ledger-2021.db"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ledger-2022.db"))));
}

} // namespace
} // namespace karvel
