/*
 * Writes the ledger's changes of a period, and its trail, as semicolon-separated CSV. The reader's
 * scans call back once per row. Each row is formatted into a string buffer, and the buffer goes to
 * a write callback each time it reaches kChunk and once more at the end. WriteCsvFile supplies
 * that callback: standard output, or a temporary file renamed into place only when complete. Local
 * times come from UTC milliseconds plus the stored offset by plain calendar arithmetic, without
 * the system time zone.
 */
#include "report/csv_export.h"

#include "ledger/ledger_reader.h"
#include "ledger/ledger_schema.h"
#include "report/report_query.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace karvel::report {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr size_t kChunk = 1 << 16;
// Each sink of the ledger has four delivery columns (empty when the change has no
// delivery to that sink).
constexpr std::array<const char*, 4> kDeliveryColumns = {"state", "attempts", "last_error",
                                                         "updated_at_ms"};

void AppendInt(std::string& out, int64_t value)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Only for values 0 to 99 (month, day, hour, minute, second); larger values would give wrong
// digits.
void AppendTwo(std::string& out, int value)
{
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, int& month, int& day)
{
    // Example: days 0 gives 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, mp 10.
    // That yields day 1, month 1 and year 369+1600+1 = 1970.
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// What a change booked after a break in polling was; empty for an ordinary one.
std::string_view BreakName(ledger::TBreakKind kind)
{
    switch (kind) {
    case ledger::TBreakKind::Grown:
        return "grown";
    case ledger::TBreakKind::Zeroed:
        return "zeroed";
    case ledger::TBreakKind::Held:
        return "held";
    case ledger::TBreakKind::None:
        break;
    }
    return {};
}

void AppendOptional(std::string& out, const std::optional<int64_t>& value)
{
    if (value)
        AppendInt(out, *value);
}

void AppendDelivery(std::string& out, const std::optional<TDeliveryCells>& delivery)
{
    if (!delivery) {
        // Three separators for the four empty cells, so later columns keep their places.
        out.append(";;;");
        return;
    }
    // The state is written as its integer value, not a name.
    AppendInt(out, static_cast<int64_t>(delivery->state));
    out.push_back(';');
    AppendInt(out, delivery->attempts);
    out.push_back(';');
    AppendCsvField(out, delivery->lastError);
    out.push_back(';');
    AppendInt(out, delivery->updatedAtMs);
}

// The header has one four-column group per entry of ledger::kSinks, and this writes one group per
// entry of row.deliveries, so the two must agree in count and order.
void AppendRow(std::string& out, const TExportRow& row)
{
    AppendInt(out, row.seq);
    out.push_back(';');
    AppendCsvField(out, row.changeId);
    out.push_back(';');
    AppendLocalTime(out, row.bookedAtMs, row.utcOffsetS);
    out.push_back(';');
    AppendInt(out, row.bookedAtMs);
    out.push_back(';');
    AppendInt(out, row.utcOffsetS);
    out.push_back(';');
    AppendInt(out, row.line);
    out.push_back(';');
    AppendInt(out, row.netNum);
    out.push_back(';');
    AppendCsvField(out, row.product);
    out.push_back(';');
    AppendNumber(out, row.countC);
    out.push_back(';');
    AppendNumber(out, row.countD);
    for (const auto& delivery : row.deliveries) {
        out.push_back(';');
        AppendDelivery(out, delivery);
    }
    out.push_back(';');
    AppendOptional(out, row.countN);
    out.push_back(';');
    // An empty cell for an ordinary change, otherwise grown, zeroed or held.
    out.append(BreakName(row.breakKind));
    out.push_back(';');
    AppendOptional(out, row.breakFromMs);
    out.push_back(';');
    AppendOptional(out, row.breakToMs);
    out.append(kLineEnd);
}

// Loops over partial writes and retries after EINTR. A failed or zero-byte write returns false and
// leaves errno for the caller.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

std::string CsvHeader()
{
    std::string header = "seq;change_id;booked_at_local;booked_at_ms;utc_offset_s;line;net_num;"
                         "product;count_c;count_d";
    // Each sink adds columns named after it, such as <sink>_state and <sink>_attempts, in
    // kDeliveryColumns order.
    for (const ledger::TSink sink : ledger::kSinks)
        for (const char* column : kDeliveryColumns)
            header.append(";").append(ledger::SinkName(sink)).append("_").append(column);
    header.append(";count_n;after_break;break_from_ms;break_to_ms");
    header.append(kLineEnd);
    return header;
}

void AppendCsvField(std::string& out, std::string_view text)
{
    // Quoted only when the text holds a separator, a quote or a line break; inner quotes are
    // doubled, so a"b becomes "a""b".
    if (text.find_first_of(";\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

void AppendNumber(std::string& out, double value)
{
    char buffer[400]; // the longest fixed text of a double
    // -0.0 compares equal to 0, and assigning 0 turns it into +0.
    if (value == 0)
        value = 0; // no "-0"
    const auto end =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed).ptr;
    out.append(buffer, end);
}

void AppendLocalTime(std::string& out, int64_t utcMs, int offsetS)
{
    // Floor division, so times before 1970 go back a second instead of rounding toward zero.
    // Example: utcMs -1 gives local -1, days -1 and secondOfDay 86399, that is 1969-12-31 23:59:59
    // at offset 0.
    const int64_t local = (utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000) + offsetS;
    const int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const int64_t secondOfDay = local - days * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    AppendInt(out, year);
    out.push_back('-');
    AppendTwo(out, month);
    out.push_back('-');
    AppendTwo(out, day);
    out.push_back(' ');
    AppendTwo(out, static_cast<int>(secondOfDay / 3600));
    out.push_back(':');
    AppendTwo(out, static_cast<int>(secondOfDay / 60 % 60));
    out.push_back(':');
    AppendTwo(out, static_cast<int>(secondOfDay % 60));
}

TCsvResult ExportCsv(TLedgerReader& ledger, const TReportPeriod& period,
                     const std::function<bool(std::string_view)>& write,
                     const std::atomic<bool>* cancel)
{
    TCsvResult result;
    std::string out;
    out.reserve(kChunk + 4096);
    // The header goes into the first chunk, so an empty period still gives a file with a header.
    out.append(kBom).append(CsvHeader());
    const bool read = ledger.ScanExport(RangeOf(period), [&](const TExportRow& row) {
        AppendRow(out, row);
        ++result.rows;
        // The buffer is flushed only once it reaches kChunk, so one flush may carry many rows.
        if (out.size() < kChunk)
            return true;
        // Returning false ends the scan; ScanExport then reports failure and this error is kept.
        if (!write(out)) {
            result.error = "write failed";
            return false;
        }
        out.clear();
        // Cancellation is checked only after a flush, roughly every 64 KiB of output, so earlier
        // chunks are already written.
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            result.error = "cancelled";
            return false;
        }
        return true;
    });
    if (!read) {
        // A scan that ended on its own failure takes the reader's error.
        if (result.error.empty())
            result.error = ledger.LastError();
        return result;
    }
    // Writes the last, partly filled buffer, which may hold only the header.
    if (!write(out)) {
        result.error = "write failed";
        return result;
    }
    result.ok = true;
    return result;
}

namespace {

// Writes what `produce` makes into `path` beside it under a temporary name and renames it
// into place only when complete; "-" is standard output.
TCsvResult WriteCsvFile(
    const std::string& ledgerPath, const std::string& path,
    const std::function<TCsvResult(TLedgerReader&, const std::function<bool(std::string_view)>&)>&
        produce)
{
    TCsvResult result;
    TLedgerReader ledger;
    if (!ledger.Open(ledgerPath)) {
        result.error = ledger.LastError();
        return result;
    }
    if (path == "-") {
        result =
            produce(ledger, [](std::string_view data) { return WriteAll(STDOUT_FILENO, data); });
        if (!result.ok && result.error == "write failed")
            result.error = std::string("standard output: ") + std::strerror(errno);
        return result;
    }
    // The temporary file sits beside the target, so the rename stays within one file system.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        result.error = path + ": " + std::strerror(errno);
        return result;
    }
    int writeErrno = 0;
    result = produce(ledger, [&](std::string_view data) {
        if (WriteAll(fd, data))
            return true;
        writeErrno = errno;
        return false;
    });
    // Flushed to disk before the rename, so the name never points at a file whose content could
    // still be lost.
    if (result.ok && ::fsync(fd) != 0) {
        writeErrno = errno;
        result.ok = false;
    }
    // mkstemp makes the file for its owner only; an export is read like any document.
    // (Not from the umask: asking for it changes it for every thread for a moment.)
    ::fchmod(fd, 0644);
    if (::close(fd) != 0 && result.ok) {
        writeErrno = errno;
        result.ok = false;
    }
    // rename replaces any existing file at path in one step; readers see the old file or the
    // complete new one.
    if (result.ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        writeErrno = errno;
        result.ok = false;
    }
    if (!result.ok) {
        ::unlink(temporary.c_str());
        // A write, fsync, close or rename error replaces the message; a scan error or cancellation
        // from produce keeps its own.
        if (writeErrno != 0)
            result.error = path + ": " + std::strerror(writeErrno);
    }
    return result;
}

} // namespace

TCsvResult ExportCsvFile(const std::string& ledgerPath, const TReportPeriod& period,
                         const std::string& path, const std::atomic<bool>* cancel)
{
    return WriteCsvFile(ledgerPath, path, [&](TLedgerReader& ledger, const auto& write) {
        return ExportCsv(ledger, period, write, cancel);
    });
}

std::string TrailCsvHeader()
{
    return "time;login;admin;action;line;net_num;product;before;after;outcome;refers;id;"
           "chain_no\r\n";
}

TCsvResult ExportTrailCsv(TLedgerReader& ledger, const TReportPeriod& period,
                          const TLedgerReader::TTrailFilter& filter,
                          const std::function<bool(std::string_view)>& write)
{
    TCsvResult result;
    std::string out;
    out.append(kBom).append(TrailCsvHeader());
    // Each value is followed by a separator. Only chain_no, the last column, ends the line without
    // one.
    const auto number = [&out](int64_t value) {
        out.append(std::to_string(value));
        out.push_back(';');
    };
    const auto field = [&out](std::string_view text) {
        AppendCsvField(out, text);
        out.push_back(';');
    };
    const bool read = ledger.ScanTrail(RangeOf(period), filter, [&](const TTrailRow& t) {
        AppendLocalTime(out, t.atMs, t.utcOffsetS);
        out.push_back(';');
        field(t.login);
        number(t.admin ? 1 : 0);
        field(t.action);
        number(t.line);
        number(t.netNum);
        field(t.product);
        field(t.before);
        field(t.after);
        field(t.outcome);
        number(t.refers);
        number(t.id);
        out.append(std::to_string(t.chainNo)).append("\r\n");
        ++result.rows;
        // The same chunking as ExportCsv, but this export cannot be cancelled.
        if (out.size() < kChunk)
            return true;
        if (!write(out)) {
            result.error = "write failed";
            return false;
        }
        out.clear();
        return true;
    });
    if (!read) {
        if (result.error.empty())
            result.error = ledger.LastError();
        return result;
    }
    if (!write(out)) {
        result.error = "write failed";
        return result;
    }
    result.ok = true;
    return result;
}

TCsvResult ExportTrailCsvFile(const std::string& ledgerPath, const TReportPeriod& period,
                              const TLedgerReader::TTrailFilter& filter, const std::string& path)
{
    return WriteCsvFile(ledgerPath, path, [&](TLedgerReader& ledger, const auto& write) {
        return ExportTrailCsv(ledger, period, filter, write);
    });
}

} // namespace karvel::report
