#pragma once
// The call ledger: what the runner knows of each call, so that a call delivered again is
// never run twice and a result that could not be sent is not lost.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "protocol/payloads.h"

namespace zu::runner {

// "running" or "done".
using LedgerStatus = std::string_view;
inline constexpr LedgerStatus kLedgerRunning = "running";
inline constexpr LedgerStatus kLedgerDone = "done";

// Replaced whole, never changed in place.
struct LedgerEntry {
  LedgerStatus status = kLedgerRunning;
  protocol::ToolResultPayload result;  // meaningful only when done
};

using Ledger = std::unordered_map<std::string, LedgerEntry>;

// A new entry first makes room once the ledger holds this many...
inline constexpr size_t kLedgerPruneAt = 1000;
// ...by dropping finished calls until fewer than this many remain.
inline constexpr size_t kLedgerPruneBelow = 800;

// Drops "done" entries, in no particular order, while the ledger holds kLedgerPruneAt or
// more, until fewer than kLedgerPruneBelow remain. Running calls are never dropped: their
// results are still to come and a repeat delivery must still find them.
void PruneLedger(Ledger& ledger);

}  // namespace zu::runner
