#include "runner/core/ledger.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "protocol/types.h"

namespace zu::runner {

void PruneLedger(Ledger& ledger) {
  if (ledger.size() < kLedgerPruneAt) return;
  for (auto it = ledger.begin(); it != ledger.end() && ledger.size() >= kLedgerPruneBelow;) {
    if (it->second.status == kLedgerDone) {
      it = ledger.erase(it);
    } else {
      ++it;
    }
  }
}

void TrimLedgerResults(Ledger& ledger) {
  size_t held = 0;
  for (const auto& [id, entry] : ledger) {
    if (entry.status == kLedgerDone) held += entry.result.output.size();
  }
  if (held <= kLedgerResultBudgetBytes) return;
  std::vector<LedgerEntry*> large;
  for (auto& [id, entry] : ledger) {
    if (entry.status == kLedgerDone && entry.result.output.size() >= kLedgerLargeOutputBytes) large.push_back(&entry);
  }
  std::sort(large.begin(), large.end(),
            [](const LedgerEntry* a, const LedgerEntry* b) { return a->finished < b->finished; });
  for (LedgerEntry* entry : large) {
    if (held <= kLedgerResultBudgetBytes) break;
    held -= entry->result.output.size();
    // Swapped, not assigned: an assignment of the short text would keep the old output's
    // buffer, and its memory with it.
    LedgerEntry dropped{kLedgerDone, DroppedResult(entry->result), entry->finished};
    std::swap(*entry, dropped);
  }
}

protocol::ToolResultPayload DroppedResult(const protocol::ToolResultPayload& result) {
  protocol::ToolResultPayload r;
  r.callId = result.callId;
  r.tool = result.tool;
  r.ok = false;
  r.durationMs = result.durationMs;
  const std::string outcome = result.ok ? "succeeded" : "failed (" + (result.error ? result.error->code : "") + ")";
  r.error = protocol::ToolError{
      .code = std::string(protocol::code::kExecutionError),
      .message = "call_id " + result.callId + " ran and " + outcome + ", but its output of " +
                 std::to_string(result.output.size()) +
                 " bytes was dropped from the runner's memory to keep it bounded; run the call again to see it",
  };
  return r;
}

}  // namespace zu::runner
