/*
 * Compares the accounting server's memo log with what each simulated terminal really weighed.
 * ParseMemoLine extracts the line, product, network number and two counts from one memo line, and
 * ReadMemoLog keeps every line that parses. Compare adds up countD per terminal in integer raw
 * units. A booking for an unconfigured terminal or product counts as wrong. For each terminal in
 * truth, it then computes weighed against booked, their difference in kg, and lost or duplicated
 * bookings against the program's own count, writing one row per terminal under a header.
 */
#include "tests/support/soak_ledger.h"

#include <QFile>
#include <QRegularExpression>

#include <cmath>

namespace karvel::soak {

namespace {

int64_t ToRaw(double kg, int decimals)
{
    // Rounds to the nearest integer to absorb floating-point error: 0.29 with 2 decimals gives
    // 28.999999999999996 before rounding and 29 after.
    return std::llround(kg * std::pow(10.0, decimals));
}

double ToKg(int64_t raw, int decimals)
{
    return static_cast<double>(raw) / std::pow(10.0, decimals);
}

// Returns null when the line number or network number is not configured.
const TSoakTerminal* Configured(const std::vector<TSoakLine>& lines, int line, int net)
{
    for (const TSoakLine& l : lines)
        if (l.number == line)
            for (const TSoakTerminal& t : l.terminals)
                if (t.net == net)
                    return &t;
    return nullptr;
}

} // namespace

std::optional<TMemoBooking> ParseMemoLine(const QString& text)
{
    // Only the end is anchored, so text before "Линия" is allowed. The spacing around the counts
    // must match exactly, and a count may be negative and carry a decimal point.
    static const QRegularExpression pattern(QStringLiteral(
        "Линия (\\d+); Продукт: (.*) Сетевой номер:(\\d+);  С:(-?[0-9.]+);  D:(-?[0-9.]+)$"));
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return TMemoBooking {match.captured(1).toInt(), match.captured(2), match.captured(3).toInt(),
                         match.captured(4).toDouble(), match.captured(5).toDouble()};
}

std::vector<TMemoBooking> ReadMemoLog(const QString& path)
{
    std::vector<TMemoBooking> bookings;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return bookings;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (const auto booking = ParseMemoLine(QString::fromUtf8(line)))
            bookings.push_back(*booking);
    return bookings;
}

TLedgerResult Compare(const TLedgerInput& input)
{
    TLedgerResult result;
    std::map<TTerminalKey, int64_t> bookedRaw;
    std::map<TTerminalKey, int> received;
    for (const TMemoBooking& b : input.memo) {
        const TSoakTerminal* t = Configured(input.lines, b.line, b.net);
        if (t == nullptr || t->product != b.product) {
            ++result.wrong;
            continue;
        }
        const TTerminalKey key {b.line, b.net};
        const auto truth = input.truth.find(key);
        // Converts with the terminal's decimals, or 2 when the terminal has no truth entry. For
        // example, countD 1.5 with 3 decimals adds 1500.
        bookedRaw[key] += ToRaw(b.countD, truth != input.truth.end() ? truth->second.decimals : 2);
        ++received[key];
    }
    result.report << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                         .arg("line", 4)
                         .arg("net", 4)
                         .arg("weighed kg", 12)
                         .arg("booked kg", 12)
                         .arg("diff kg", 10)
                         .arg("link lost", 10)
                         .arg("booked", 7)
                         .arg("received", 8);
    // Only terminals present in truth get a row and add to the totals; bookings for any other
    // terminal are summed but never reported.
    for (const auto& [key, truth] : input.truth) {
        const int64_t weighed = truth.passedEndRaw - truth.passedStartRaw;
        // operator[] yields 0 for a terminal that has no bookings.
        const int64_t booked = bookedRaw[key];
        // Example: 1234 raw booked against 1200 weighed, with 2 decimals, gives a difference of
        // 0.34 kg.
        const double diff = ToKg(booked - weighed, truth.decimals);
        const auto lossIt = input.linkLosses.find(key);
        const int losses = lossIt != input.linkLosses.end() ? lossIt->second : 0;
        const auto coreIt = input.coreBookings.find(key);
        const int core = coreIt != input.coreBookings.end() ? coreIt->second : 0;
        const int got = received[key];
        result.differenceKg += diff;
        // Each terminal adds to only one of the two counts: 10 booked and 8 received adds 2 to
        // lost, while 8 booked and 10 received adds 2 to duplicated.
        if (core > got)
            result.lost += core - got;
        else
            result.duplicated += got - core;
        result.report << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                             .arg(key.first, 4)
                             .arg(key.second, 4)
                             .arg(ToKg(weighed, truth.decimals), 12, 'f', truth.decimals)
                             .arg(ToKg(booked, truth.decimals), 12, 'f', truth.decimals)
                             .arg(diff, 10, 'f', truth.decimals)
                             .arg(losses, 10)
                             .arg(core, 7)
                             .arg(got, 8);
    }
    return result;
}

} // namespace karvel::soak
