#include "runner/core/ledger.h"

#include <gtest/gtest.h>

#include <string>

namespace zu::runner {
namespace {

Ledger MakeLedger(size_t done, size_t running) {
  Ledger ledger;
  for (size_t i = 0; i < done; ++i) ledger["done-" + std::to_string(i)] = LedgerEntry{kLedgerDone, {}};
  for (size_t i = 0; i < running; ++i) ledger["run-" + std::to_string(i)] = LedgerEntry{kLedgerRunning, {}};
  return ledger;
}

TEST(PruneLedger, Thresholds) {
  struct Case {
    std::string name;
    size_t done, running;
    size_t wantSize;
  } cases[] = {
      {"below the threshold nothing goes", 999, 0, 999},
      {"at the threshold finished calls go until 799 remain", 1000, 0, 799},
      {"running calls are kept and count", 700, 300, 799},
      {"when finished calls run out the ledger stays large", 150, 850, 850},
      {"all running: nothing is deleted", 0, 1000, 1000},
      {"far above the threshold", 3000, 10, 799},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ledger ledger = MakeLedger(c.done, c.running);
    PruneLedger(ledger);
    EXPECT_EQ(ledger.size(), c.wantSize);
    size_t running = 0;
    for (const auto& [id, entry] : ledger) running += entry.status == kLedgerRunning ? 1 : 0;
    EXPECT_EQ(running, c.running) << "a running entry was deleted";
  }
}

}  // namespace
}  // namespace zu::runner
