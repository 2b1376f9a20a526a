/*
 * Reads the shift start times from the store's ShiftStarts value and falls back to 08:00 and
 * 20:00. ParseShiftStarts and ShiftStartsText convert between that text and a sorted list of
 * distinct times.
 */
#include "report/shift_times.h"

#include "settings/config_keys.h"
#include "settings/config_store.h"
#include "settings/step_error.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace karvel::report {

std::vector<QTime> DefaultShiftStarts()
{
    return {QTime(8, 0), QTime(20, 0)};
}

// Parts may be separated by runs of ';', ',' or whitespace. One part that is not H:mm rejects the
// whole text as empty. Example: "20:00, 8:00;8:00" gives 08:00 and 20:00. Empty text also gives an
// empty list.
std::vector<QTime> ParseShiftStarts(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[;,\\s]+"));
    std::vector<QTime> starts;
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        const QTime time = QTime::fromString(part, QStringLiteral("H:mm"));
        if (!time.isValid())
            return {};
        starts.push_back(time);
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    return starts;
}

QString ShiftStartsText(const std::vector<QTime>& starts)
{
    QStringList parts;
    for (const QTime& time : starts)
        parts << time.toString(QStringLiteral("HH:mm"));
    return parts.join(QLatin1Char(';'));
}

TShiftTimes ReadShiftTimes(const QString& storePath)
{
    // The defaults stay in place whenever anything fails. A missing file or a blank value gives no
    // error; a store error or unparsable text does.
    TShiftTimes result {DefaultShiftStarts(), {}};
    if (!QFileInfo::exists(storePath))
        return result;
    QString text;
    try {
        const TConfigStore store(storePath);
        text = store.ReadString(kControlKey, kShiftStartsValue).trimmed();
    } catch (const TStepError& error) {
        result.error = error.text();
        return result;
    }
    if (text.isEmpty())
        return result;
    std::vector<QTime> starts = ParseShiftStarts(text);
    if (starts.empty()) {
        result.error = QStringLiteral("Неверные начала смен \"%1\" (%2): взяты %3")
                           .arg(text, kShiftStartsValue, ShiftStartsText(result.starts));
        return result;
    }
    result.starts = std::move(starts);
    return result;
}

} // namespace karvel::report
