/*
 * Checks the human-readable line written for a count call: date and time, line, product, network
 * number and both counts, with the date, time and decimal separator following the given locale.
 * The date and time are checked separately through DateTimeText.
 */
#include "test_server/memo_line.h"

#include <gtest/gtest.h>

namespace karvel::server {
namespace {

// A fixed time keeps the expected text stable.
const QDateTime kWhen(QDate(2016, 3, 5), QTime(9, 30, 5));

// Builds a call with counts of 12345000 and 123500, which print as 1234,5 and 12,35.
TCountCall Wheat()
{
    TCountCall call;
    call.line = 2;
    call.netNum = 5;
    call.product = QStringLiteral("Пшеница");
    call.countC = 12345000;
    call.countD = 123500;
    return call;
}

TEST(MemoLineTest, RussianLocaleWritesTheExampleLine)
{
    EXPECT_EQ(MemoLine(Wheat(), kWhen, QLocale(QStringLiteral("ru_RU"))),
              QStringLiteral("05.03.2016 09:30:05  Линия 2; Продукт: Пшеница Сетевой номер:5;  "
                             "С:1234,5;  D:12,35"));
}

TEST(MemoLineTest, DateTimeIsShortDateAndLongTimeWithoutZone)
{
    const std::pair<const char*, const char*> cases[] = {
        {"ru_RU", "05.03.2016 09:30:05"},
        {"en_US", "3/5/16 9:30:05 AM"},
        {"de_DE", "05.03.16 09:30:05"},
    };
    // Each locale uses its own short date and long time, and none of them adds a zone.
    for (const auto& [locale, expected] : cases) {
        EXPECT_EQ(DateTimeText(kWhen, QLocale(QString::fromUtf8(locale))),
                  QString::fromUtf8(expected))
            << locale;
    }
}

TEST(MemoLineTest, DecimalSeparatorFollowsTheLocale)
{
    const QString line = MemoLine(Wheat(), kWhen, QLocale(QStringLiteral("en_US")));
    EXPECT_TRUE(line.endsWith(QStringLiteral(";  С:1234.5;  D:12.35"))) << line.toStdString();
}

// With an empty product, the two spaces around it remain. A count of -1 is -0.0001 units, and
// 120000 prints as a whole 12.
TEST(MemoLineTest, PiecesAreJoinedWithNothingBetween)
{
    const QLocale ru(QStringLiteral("ru_RU"));
    TCountCall call = Wheat();
    call.product.clear();
    call.netNum = 255;
    call.line = 4;
    call.countC = 120000;
    call.countD = -1;
    EXPECT_EQ(MemoLine(call, kWhen, ru),
              QStringLiteral("05.03.2016 09:30:05  Линия 4; Продукт:  Сетевой номер:255;  "
                             "С:12;  D:-0,0001"));
}

} // namespace
} // namespace karvel::server
