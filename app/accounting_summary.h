#pragma once
// What the state window says of accounting: per sink, how many changes accounting holds,
// how many wait and for how long, and what the accounting collector last said it holds of
// this station. Read off the window thread; the texts made here.

#include "ledger/ledger_reader.h"
#include "ledger/ledger_schema.h"
#include "mqtt/accounting_protocol.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace karvel {

struct TSinkStand {
    ledger::TSink sink = ledger::TSink::Dbus;
    TSinkSummary summary;
};

// Reads every sink's stand from the ledger file; nothing when it cannot be read.
std::optional<std::vector<TSinkStand>> ReadSinkStands(const QString& ledgerPath,
                                                      const std::vector<ledger::TSink>& sinks);

// "D-Bus: у учета 1234, ждут 5 (самое давнее — 2 мин 13 с), отложено 0", then the
// collector's line when there is one.
QStringList AccountingSummaryLines(const std::vector<TSinkStand>& stands,
                                   const std::optional<TReconciliation>& collector,
                                   const QString& stationId, int64_t nowMs);

// "40 с", "2 мин 13 с", "3 ч 05 мин", "2 сут 4 ч".
QString AgeText(int64_t ms);

} // namespace karvel
