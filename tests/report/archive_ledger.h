#pragma once
// A year archived for the tests of the reports, by the station's own archiver.

#include "ledger/ledger_archive.h"

#include <cstdint>
#include <string>

namespace karvel::report::testing {

// Moves the done changes of [fromMs, toMs) out of `folder`/ledger.db the way the station
// archives a year.
inline bool MoveToArchive(const std::string& folder, int year, int64_t fromMs, int64_t toMs,
                          std::string& error)
{
    const TArchiveOutcome outcome = ArchiveYear(folder + "/ledger.db", year, fromMs, toMs);
    error = outcome.error;
    return outcome.ok;
}

} // namespace karvel::report::testing
