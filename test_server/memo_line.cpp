/*
 * Formats one received accounting call as a memo line. The line starts with the locale's short
 * date and long time without a zone, then gives the line, product, network number and the two
 * amounts.
 */
#include "test_server/memo_line.h"

#include "shared/long_time_format.h"

namespace karvel::server {

// Unlike the work log's, the memo's time stays at midnight: every memo line has one.
QString DateTimeText(const QDateTime& when, const QLocale& locale)
{
    const QString timeFormat = LongTimeFormatWithoutZone(locale);
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
        locale.toString(when.time(), timeFormat);
}

QString MemoLine(const TCountCall& call, const QDateTime& when, const QLocale& locale)
{
    // The amounts use the decimal point of the same locale as the date, so numbers and dates
    // follow one convention.
    const QString point = locale.decimalPoint();
    return DateTimeText(when, locale) + QStringLiteral("  Линия ") + QString::number(call.line) +
        QStringLiteral("; Продукт: ") + call.product + QStringLiteral(" Сетевой номер:") +
        QString::number(call.netNum) + QStringLiteral(";  С:") + CurrencyText(call.countC, point) +
        QStringLiteral(";  D:") + CurrencyText(call.countD, point);
}

} // namespace karvel::server
