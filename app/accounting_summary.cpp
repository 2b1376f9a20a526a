/*
 * Builds the accounting lines of the state window. ReadSinkStands opens the ledger file and asks
 * it for each sink's summary. AccountingSummaryLines turns those summaries, plus the collector's
 * last reconciliation if there is one, into one text line each. AgeText formats how long the
 * oldest change has been waiting.
 */
#include "app/accounting_summary.h"

#include <QDateTime>

namespace karvel {

std::optional<std::vector<TSinkStand>> ReadSinkStands(const QString& ledgerPath,
                                                      const std::vector<ledger::TSink>& sinks)
{
    TLedgerReader reader;
    // If the ledger cannot be opened, or any one sink's summary cannot be read, the whole result
    // is empty rather than partial. That way the window never shows some sinks and silently drops
    // others.
    if (!reader.Open(ledgerPath.toStdString()))
        return std::nullopt;
    std::vector<TSinkStand> stands;
    for (const ledger::TSink sink : sinks) {
        const std::optional<TSinkSummary> summary = reader.SinkSummary(sink);
        if (!summary)
            return std::nullopt;
        stands.push_back({sink, *summary});
    }
    return stands;
}

QString AgeText(int64_t ms)
{
    // Negative ages (a clock ahead of now) become 0. ms is divided first, so 133000 ms gives s =
    // 133, which is 2 min and 13 s.
    const int64_t s = std::max<int64_t>(0, ms / 1000);
    if (s < 60)
        return QStringLiteral("%1 с").arg(s);
    if (s < 3600)
        return QStringLiteral("%1 мин %2 с").arg(s / 60).arg(s % 60);
    // Example: 11100 s gives 3 h, and 11100 / 60 % 60 = 5 minutes, padded to "05".
    if (s < 86400)
        return QStringLiteral("%1 ч %2 мин")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 сут %2 ч").arg(s / 86400).arg(s / 3600 % 24);
}

QStringList AccountingSummaryLines(const std::vector<TSinkStand>& stands,
                                   const std::optional<TReconciliation>& collector,
                                   const QString& stationId, int64_t nowMs)
{
    QStringList lines;
    for (const TSinkStand& stand : stands) {
        const TSinkSummary& s = stand.summary;
        QString line = QStringLiteral("%1: у учета %2, ждут %3")
                           .arg(stand.sink == ledger::TSink::Dbus ? QStringLiteral("D-Bus")
                                                                  : QStringLiteral("MQTT"))
                           .arg(s.accounted)
                           .arg(s.waiting);
        // Only with waiting changes is oldestWaitingMs meaningful, so the age is appended only
        // then.
        if (s.waiting > 0)
            line += QStringLiteral(" (самое давнее — %1)").arg(AgeText(nowMs - s.oldestWaitingMs));
        line += QStringLiteral(", отложено %1").arg(s.setAside);
        lines << line;
    }
    if (collector) {
        const TReconciliation& r = *collector;
        QString line = QStringLiteral("Сборщик учета %1 (%2): хранит %3")
                           .arg(QString::fromStdString(r.consumer),
                                QDateTime::fromMSecsSinceEpoch(r.atMs).toString(
                                    QStringLiteral("dd.MM.yyyy HH:mm:ss")))
                           .arg(r.booked);
        // A contiguous mark of 0 means nothing is known to be complete, so that part is left out.
        if (r.contiguousTo > 0)
            line += QStringLiteral(", без пропусков до %1:%2").arg(stationId).arg(r.contiguousTo);
        line += QStringLiteral(", пропущено %1").arg(r.missing);
        // Only the first gap is shown, by its starting number.
        if (!r.gaps.empty())
            line +=
                QStringLiteral(" (первый пропуск: %1:%2)").arg(stationId).arg(r.gaps.front().from);
        line += QStringLiteral(", отброшено %1, конфликтов %2").arg(r.discarded).arg(r.conflicts);
        lines << line;
    }
    return lines;
}

} // namespace karvel
