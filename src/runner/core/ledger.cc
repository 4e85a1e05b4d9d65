#include "runner/core/ledger.h"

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

}  // namespace zu::runner
