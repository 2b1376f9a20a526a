#pragma once

#include "test_server/currency.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace karvel::server {

// One accounting call as the server received it, after conversion.
struct TCountCall {
    int line = 1; // 1..4, the digit in the method name
    quint8 netNum = 0; // the terminal's network number
    QString product;
    TCurrency countC = 0; // total weight
    TCurrency countD = 0; // last portion
};

// The locale's short date, a blank and its long time (hours, minutes, seconds) without
// a time zone.
QString DateTimeText(const QDateTime& when, const QLocale& locale);

// The memo line for one call, e.g.
// "05.03.2016 09:30:05  Линия 2; Продукт: Пшеница Сетевой номер:5;  С:1234,5;  D:12,35"
QString MemoLine(const TCountCall& call, const QDateTime& when, const QLocale& locale);

} // namespace karvel::server
