// Fills a ledger with a year of bookings of four lines of thirty terminals (5 million
// changes, each delivered to the bus sink but a few) and prints the time of a month's
// report grouped by product, of a year's chart, and the export rate; then the same with
// each candidate index added, so that the indexes of the ledger are chosen by figures, and
// read change by change without the hourly sums. First, the month's report as a PDF.
//
//   bench_report [--changes N] [--ledger FILE] [--old-schema] [--pdf-only]
// An existing FILE with the same number of changes is reused (filling takes minutes).
// --old-schema fills a ledger of the schema before the present one (version 3), so that
// the time the station takes to upgrade it when it starts is printed.

#include "ledger/ledger.h"
#include "ledger/ledger_reader.h"
#include "ledger/ledger_schema.h"
#include "report/csv_export.h"
#include "report/report_chart.h"
#include "report/report_pdf.h"
#include "report/report_query.h"
#include "report/report_scan.h"
#include "tests/report/ledger_rows.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace karvel;
using namespace karvel::report;
using Clock = std::chrono::steady_clock;

namespace {

const QTimeZone kZone("Europe/Berlin");

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

int64_t LocalMs(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(0, 0), kZone).toMSecsSinceEpoch();
}

bool Fill(const std::string& path, int64_t changes, bool oldSchema)
{
    static const std::array<const char*, 24> products = {
        "Пшеница", "Рожь",    "Ячмень", "Овёс", "Кукуруза", "Горох",  "Соя",       "Подсолнечник",
        "Рапс",    "Гречиха", "Просо",  "Шрот", "Жмых",     "Отруби", "Комбикорм", "Мука",
        "Крупа",   "Сахар",   "Соль",   "Мел",  "Премикс",  "Дрожжи", "Солод",     "Рис"};
    std::remove(path.c_str());
    testing::TLedgerRows ledger(path, oldSchema ? testing::TSchema::V3 : testing::TSchema::Current);
    std::mt19937_64 random(20261211);
    std::uniform_real_distribution<double> portion(50.0, 500.0);
    std::uniform_int_distribution<int> slot(0, 119);
    std::uniform_int_distribution<int> rare(0, 9999);
    std::array<double, 120> totals {};
    const int64_t from = LocalMs(2025, 1, 1);
    const int64_t span = LocalMs(2026, 1, 1) - from;
    for (int64_t i = 0; i < changes; ++i) {
        testing::TRow row;
        row.bookedAtMs = from + span * i / changes;
        row.utcOffsetS = kZone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(row.bookedAtMs));
        const int s = slot(random);
        row.line = 1 + s / 30;
        row.netNum = 1 + s % 30;
        row.product = products[static_cast<size_t>(s) % products.size()];
        row.countD = std::round(portion(random) * 10) / 10;
        totals[static_cast<size_t>(s)] += row.countD;
        row.countC = totals[static_cast<size_t>(s)];
        const int r = rare(random);
        using S = ledger::TDeliveryState;
        row.state = r < 10 ? S::Waiting
            : r < 15       ? S::SetAside
            : r < 17       ? S::Discarded
                           : S::Delivered;
        if (!ledger.Add(row))
            return false;
        if (i % 500000 == 499999 && !ledger.Commit())
            return false;
    }
    return ledger.Commit();
}

template <typename T> T Checked(std::optional<T> value, TLedgerReader& ledger)
{
    if (!value) {
        std::fprintf(stderr, "bench_report: %s\n", ledger.LastError().c_str());
        std::exit(1);
    }
    return std::move(*value);
}

double ThreadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The wall time and the processor time of the work, each the least of `runs` runs: on a
// shared machine the processor time says more than the wall time.
struct TTime {
    double wall = 1e18;
    double cpu = 1e18;
};

template <typename F> TTime Best(int runs, F&& work)
{
    TTime best;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMs();
        work();
        best.cpu = std::min(best.cpu, ThreadCpuMs() - cpuStart);
        best.wall = std::min(best.wall, Ms(Clock::now() - start));
    }
    return best;
}

void Measure(const std::string& ledgerPath, const char* label,
             TSumsUse sums = TSumsUse::WhereTheyFit)
{
    TLedgerReader db;
    if (!db.Open(ledgerPath)) {
        std::fprintf(stderr, "bench_report: %s\n", db.LastError().c_str());
        std::exit(1);
    }
    const TReportPeriod month {LocalMs(2025, 6, 1), LocalMs(2025, 7, 1)};
    const TReportPeriod year {LocalMs(2025, 1, 1), LocalMs(2026, 1, 1)};
    const auto dbus = ledger::TSink::Dbus;
    const auto table = [&](const TReportPeriod& period, TGrouping grouping) {
        return Checked(QueryReportAndChart(db, period, grouping, dbus, kZone, sums), db).table;
    };
    const auto chart = [&](const TReportPeriod& period, TGrouping grouping) {
        return Checked(QueryReportAndChart(db, period, grouping, std::nullopt, kZone, sums), db)
            .chart;
    };
    size_t rows = 0;
    const TTime report = Best(3, [&] { rows = table(month, TGrouping::Product).rows.size(); });
    const TTime reportLines = Best(3, [&] { table(month, TGrouping::Terminal); });
    size_t series = 0;
    const TTime yearChart =
        Best(3, [&] { series = chart(year, TGrouping::Product).series.size(); });
    const TTime chartLines = Best(3, [&] { chart(year, TGrouping::Line); });
    // What the window computes for a year: the table with its delivery states and the chart.
    const TTime yearBoth = Best(1, [&] {
        Checked(QueryReportAndChart(db, year, TGrouping::Product, dbus, kZone, sums), db);
    });
    int64_t exported = 0;
    const TTime exportMs = Best(1, [&] {
        exported = ExportCsvFile(ledgerPath, month, "/tmp/bench_report_month.csv").rows;
    });
    std::printf(
        "%-26s wall (cpu) ms: month by product %6.0f (%6.0f) [%zu rows] | by terminal"
        " %6.0f (%6.0f) | year chart by product %6.0f (%6.0f) [%zu series] | by line"
        " %6.0f (%6.0f) | year table+chart %6.0f (%6.0f) | export %7.0f rows/s"
        " (cpu %7.0f rows/s) [%lld rows]\n",
        label, report.wall, report.cpu, rows, reportLines.wall, reportLines.cpu, yearChart.wall,
        yearChart.cpu, series, chartLines.wall, chartLines.cpu, yearBoth.wall, yearBoth.cpu,
        static_cast<double>(exported) / (exportMs.wall / 1000.0),
        static_cast<double>(exported) / (exportMs.cpu / 1000.0), static_cast<long long>(exported));
    std::remove("/tmp/bench_report_month.csv");
}

// The month's report as a PDF, as the shift reports and the window's button write it:
// reading the ledger (three tables, the breaks, the terminals' totals) and drawing.
void MeasurePdf(const std::string& ledgerPath)
{
    TLedgerReader db;
    if (!db.Open(ledgerPath)) {
        std::fprintf(stderr, "bench_report: %s\n", db.LastError().c_str());
        std::exit(1);
    }
    TPdfHeader header;
    header.title = QStringLiteral("Отчёт за период");
    header.station = QStringLiteral("bench");
    header.period = {LocalMs(2025, 6, 1), LocalMs(2025, 7, 1)};
    header.zone = kZone;
    header.madeAt = QDateTime::currentDateTime();
    header.clockState = QStringLiteral("неизвестно");
    TPdfResult last;
    const TTime pdf = Best(3, [&] {
        last = WriteReportPdf(db, header, QStringLiteral("/tmp/bench_report_month.pdf"));
        if (!last.ok) {
            std::fprintf(stderr, "bench_report: %s\n", qPrintable(last.error));
            std::exit(1);
        }
    });
    std::printf(
        "month PDF: wall %.0f ms (cpu %.0f ms); last run: ledger %lld ms, drawing"
        " %lld ms, %d pages, %lld bytes\n",
        pdf.wall, pdf.cpu, static_cast<long long>(last.gatherMs),
        static_cast<long long>(last.drawMs), last.pages,
        static_cast<long long>(QFileInfo(QStringLiteral("/tmp/bench_report_month.pdf")).size()));
    std::remove("/tmp/bench_report_month.pdf");
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int64_t changes = 5'000'000;
    std::string path = "/tmp/karvel-bench-ledger.db";
    bool oldSchema = false;
    bool pdfOnly = false;
    // The PDF's fonts need a QGuiApplication; offscreen, no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--changes") == 0 && hasValue)
            changes = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--ledger") == 0 && hasValue)
            path = argv[++i];
        else if (std::strcmp(argv[i], "--old-schema") == 0)
            oldSchema = true;
        else if (std::strcmp(argv[i], "--pdf-only") == 0)
            pdfOnly = true;
    }
    {
        TSqliteDb db;
        const bool reuse =
            db.Open(path, true) && db.QueryInt("SELECT count(*) FROM changes", -1) == changes;
        db.Close();
        if (!reuse) {
            const auto start = Clock::now();
            if (!Fill(path, changes, oldSchema)) {
                std::fprintf(stderr, "bench_report: cannot fill %s\n", path.c_str());
                return 1;
            }
            std::printf("filled %lld changes in %.1f s\n", static_cast<long long>(changes),
                        Ms(Clock::now() - start) / 1000);
        }
    }
    {
        // A ledger of an earlier schema is brought up to date as the program does it.
        const auto start = Clock::now();
        TLedger ledger;
        if (!ledger.Open(path, "bench")) {
            std::fprintf(stderr, "bench_report: %s\n", ledger.LastError().c_str());
            return 1;
        }
        std::printf("opened the ledger in %.1f s\n", Ms(Clock::now() - start) / 1000);
    }
    MeasurePdf(path);
    if (pdfOnly)
        return 0;
    Measure(path, "ledger indexes");
    Measure(path, "without the hourly sums", TSumsUse::Never);
    struct TCandidate {
        const char* label;
        const char* change;
        const char* undo;
    };
    const std::array<TCandidate, 2> candidates = {{
        {"without changes_report", "DROP INDEX changes_report", ledger::kIndexesV4},
        {"narrower (time,product,d)",
         "DROP INDEX changes_report;"
         " CREATE INDEX bench_product ON changes(booked_at_ms, product, count_d)",
         "DROP INDEX bench_product"},
    }};
    for (const TCandidate& candidate : candidates) {
        TSqliteDb db;
        db.Open(path);
        if (!db.Exec(candidate.change)) {
            std::fprintf(stderr, "%s\n", db.LastError().c_str());
            continue;
        }
        Measure(path, candidate.label);
        db.Exec(candidate.undo);
        db.Exec(ledger::kIndexesV4);
    }
    return 0;
}
