/*
 * Compares two report-and-chart results and fails the calling test at each difference. Row keys,
 * bookings, state counts, chart edges and series lengths must match exactly, while weights may
 * differ by up to 1e-6. Rows and series are paired by position, so both results must list them in
 * the same order.
 */
#pragma once
// Two reports of the same changes are the same: rows, totals, states and chart figures.

#include "report/report_scan.h"

#include <gtest/gtest.h>

#include <tuple>

namespace karvel::report::testing {

inline void ExpectSame(const TReportAndChart& sums, const TReportAndChart& plain)
{
    // Stops here when the counts differ, so the loop never indexes past the shorter row list.
    ASSERT_EQ(sums.table.rows.size(), plain.table.rows.size());
    for (size_t i = 0; i < plain.table.rows.size(); ++i) {
        const TReportRow& a = sums.table.rows[i];
        const TReportRow& b = plain.table.rows[i];
        EXPECT_EQ(std::tie(a.line, a.netNum, a.product), std::tie(b.line, b.netNum, b.product));
        EXPECT_NEAR(a.weight, b.weight, 1e-6) << i;
        EXPECT_EQ(a.bookings, b.bookings) << i;
        EXPECT_EQ(a.states, b.states) << i;
    }
    EXPECT_EQ(sums.table.total.states, plain.table.total.states);
    EXPECT_EQ(sums.table.total.bookings, plain.table.total.bookings);
    EXPECT_EQ(sums.chart.edges, plain.chart.edges);
    ASSERT_EQ(sums.chart.series.size(), plain.chart.series.size());
    for (size_t s = 0; s < plain.chart.series.size(); ++s) {
        const auto& a = sums.chart.series[s].weights;
        const auto& b = plain.chart.series[s].weights;
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < b.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-6) << "series " << s << " bucket " << i;
    }
}

} // namespace karvel::report::testing
