// The report window's page of the operator trail over a real ledger: the rows of the
// period by each filter, and their export with the conventions of the report's export.
#include "ledger/ledger.h"
#include "report/trail_page.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace karvel::report {
namespace {

// Builds a ledger in a temporary directory holding five operator-trail rows, four inside one day
// and one just before it, then drives the trail page through its filter widgets, its table and its
// CSV export. Each test opens the page on the ledger path with a callback that returns the
// fixture's period. Filters are set through the page's widgets, and a line or terminal of zero or
// an empty login matches every row, as the cases show.
constexpr int64_t kDay = 1'772'841'600'000; // 2026-03-07 00:00 UTC

class TrailView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("ledger.db"));
        TLedger ledger;
        ASSERT_TRUE(ledger.Open(path_.toStdString(), "st"));
        struct TAction {
            int64_t atMs;
            const char* login;
            const char* action;
            int line;
            int net;
            const char* before;
            const char* after;
            const char* outcome;
        };
        // The rows are appended in this order, so the export later shows the doz-write row with id
        // and chain number 3 and the discard row with 4.
        const TAction actions[] = {
            {kDay + 1000, "ivan", "start", 1, 5, "", "", "given"},
            {kDay + 2000, "ivan", "start", 1, 5, "", "", "acknowledged"},
            {kDay + 3000, "anna", "doz-write", 2, 7, "1=50.0; 2=1.0", "1=55.0; 2=1.0", "given"},
            {kDay + 4000, "anna", "discard", 0, 0, "", "", "done: 3"},
            {kDay - 1000, "ivan", "stop", 1, 5, "", "", "given"}, // the day before
        };
        for (const TAction& a : actions) {
            TTrailRow row;
            row.atMs = a.atMs;
            // Three hours east of UTC, so the row at kDay + 3000 is shown as 03:00:03 on the same
            // date.
            row.utcOffsetS = 3 * 3600;
            row.login = a.login;
            // Only the discard row is marked as an administrator's; the export writes this as 1,
            // the others as 0.
            row.admin = std::string(a.action) == "discard";
            row.action = a.action;
            row.line = a.line;
            row.netNum = a.net;
            // Rows without a terminal number get no product, which leaves the discard row's
            // product field empty in the export.
            row.product = a.net ? "Рожь" : "";
            row.before = a.before;
            row.after = a.after;
            row.outcome = a.outcome;
            ASSERT_TRUE(ledger.AppendTrail(row)) << ledger.LastError();
        }
    }

    QTemporaryDir dir_;
    QString path_;
    // The row a second before kDay falls outside this period, so "all of the day" counts four
    // rows, not five.
    TReportPeriod period_ {kDay, kDay + 86'400'000};
};

TEST_F(TrailView, TheRowsOfThePeriodByEachFilter)
{
    TTrailPage page(path_, [this] { return period_; });
    struct TCase {
        const char* what;
        int line;
        int net;
        const char* action;
        const char* login;
        int rows;
    };
    const TCase cases[] = {
        {"all of the day", 0, 0, "", "", 4}, {"line 1", 1, 0, "", "", 2},
        {"terminal 7", 0, 7, "", "", 1},     {"an action", 0, 0, "discard", "", 1},
        {"a user", 0, 0, "", "anna", 2},     {"nothing matches", 3, 0, "", "", 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        page.LineBox()->setValue(c.line);
        page.TerminalBox()->setValue(c.net);
        page.ActionBox()->setCurrentIndex(
            page.ActionBox()->findData(QString::fromLatin1(c.action)));
        page.LoginEdit()->setText(QString::fromLatin1(c.login));
        ASSERT_EQ(page.Refresh(), QString());
        EXPECT_EQ(page.Table()->rowCount(), c.rows);
    }
    page.LineBox()->setValue(2);
    page.TerminalBox()->setValue(0);
    page.ActionBox()->setCurrentIndex(0);
    page.LoginEdit()->clear();
    ASSERT_EQ(page.Refresh(), QString());
    ASSERT_EQ(page.Table()->rowCount(), 1);
    EXPECT_EQ(page.Table()->item(0, 0)->text(), QStringLiteral("07.03.2026 03:00:03"));
    EXPECT_EQ(page.Table()->item(0, 3)->text(), QStringLiteral("Запись параметров дозирования"));
    EXPECT_EQ(page.Table()->item(0, 7)->text(), QStringLiteral("1=50.0; 2=1.0 → 1=55.0; 2=1.0"));
    EXPECT_EQ(page.Table()->item(0, 8)->text(), QStringLiteral("команда подана"));
}

TEST_F(TrailView, TheExportKeepsTheReportsConventions)
{
    TTrailPage page(path_, [this] { return period_; });
    // No Refresh is called before exporting, yet only anna's two rows come out, so Export applies
    // the widgets' current filters itself.
    page.LoginEdit()->setText(QStringLiteral("anna"));
    const QString file = dir_.filePath(QStringLiteral("trail.csv"));
    ASSERT_EQ(page.Export(file), QString());
    QFile csv(file);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The expected file has a byte-order mark, semicolon separators and CRLF line ends, and quotes
    // the fields that contain a semicolon.
    EXPECT_EQ(csv.readAll(),
              QByteArray("\xEF\xBB\xBF"
                         "time;login;admin;action;line;net_num;product;before;after;outcome;"
                         "refers;id;chain_no\r\n"
                         "2026-03-07 03:00:03;anna;0;doz-write;2;7;Рожь;\"1=50.0; 2=1.0\";"
                         "\"1=55.0; 2=1.0\";given;0;3;3\r\n"
                         "2026-03-07 03:00:04;anna;1;discard;0;0;;;;done: 3;0;4;4\r\n"));
    // A directory that does not exist makes Export return a non-empty error message.
    EXPECT_NE(page.Export(dir_.filePath(QStringLiteral("missing/trail.csv"))), QString());
}

} // namespace
} // namespace karvel::report
