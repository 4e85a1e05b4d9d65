#pragma once
// The call ledger: what the runner knows of each call, so that a call delivered again is
// never run twice and a result that could not be sent is not lost.

#include <cstddef>
#include <cstdint>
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
  uint64_t finished = 0;               // when done: the how-manieth call to finish, so the oldest can go first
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

// The most the outputs of finished calls may hold together. A result is kept only so that
// a repeated delivery or a status query can have it again; a thousand Reads of a large file
// must not keep a thousand copies for the rest of the session.
inline constexpr size_t kLedgerResultBudgetBytes = size_t{64} << 20;
// Outputs smaller than this are never dropped for the budget (the count limit keeps them few).
inline constexpr size_t kLedgerLargeOutputBytes = size_t{64} << 10;

// While the outputs of finished calls add up to more than kLedgerResultBudgetBytes, replaces
// the result of the oldest finished call with a large output by DroppedResult.
void TrimLedgerResults(Ledger& ledger);

// What a repeated delivery or a status query gets for a call whose output was dropped: an
// "EXECUTION_ERROR" that says the call ran, how it ended, and that its output is gone.
protocol::ToolResultPayload DroppedResult(const protocol::ToolResultPayload& result);

}  // namespace zu::runner
