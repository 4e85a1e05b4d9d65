/*
 * Checks the two ways the ledger of tool calls is kept bounded. PruneLedger limits the number of
 * entries by deleting finished ones, while TrimLedgerResults limits the bytes held by replacing
 * old large outputs with an error and keeping their entries. Running calls must survive both.
 */
#include "runner/core/ledger.h"

#include <gtest/gtest.h>

#include <string>

namespace zu::runner {
namespace {

// The two prefixes keep the ids distinct, so the ledger holds exactly done + running entries.
Ledger MakeLedger(size_t done, size_t running) {
  Ledger ledger;
  for (size_t i = 0; i < done; ++i) ledger["done-" + std::to_string(i)] = LedgerEntry{kLedgerDone, {}};
  for (size_t i = 0; i < running; ++i) ledger["run-" + std::to_string(i)] = LedgerEntry{kLedgerRunning, {}};
  return ledger;
}

// Pruning starts at 1000 entries and stops at 799, or earlier once no finished call is left. With
// 700 finished and 300 running, 201 finished ones go and 499 + 300 = 799 remain; with 150 and 850,
// all 150 go and 850 remain.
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

TEST(TrimLedgerResults, DropsTheOldestLargeOutputsPastTheBudget) {
  // Four such outputs roughly fill the budget. The small output counts as well, so a fourth large
  // one no longer fits and three of the six must go.
  const size_t large = kLedgerResultBudgetBytes / 4;
  Ledger ledger;
  auto done = [](const std::string& id, size_t bytes, uint64_t finished) {
    protocol::ToolResultPayload r;
    r.callId = id;
    r.tool = "Read";
    r.ok = true;
    r.output.assign(bytes, 'x');
    return LedgerEntry{kLedgerDone, r, finished};
  };
  // Six large outputs finished in the order 1..6, small ones around them, and one running.
  for (uint64_t i = 1; i <= 6; ++i) ledger["big-" + std::to_string(i)] = done("big-" + std::to_string(i), large, i);
  // One byte under the large limit and finished before all the others, so it shows that age alone
  // does not get an output dropped.
  ledger["small-old"] = done("small-old", kLedgerLargeOutputBytes - 1, 0);
  ledger["running"] = LedgerEntry{kLedgerRunning, {}};
  TrimLedgerResults(ledger);

  size_t held = 0;
  // Capacity is summed instead of length because the budget concerns memory really held. Dropped
  // entries are no longer ok and add nothing here; their memory is checked below.
  for (const auto& [id, e] : ledger) held += e.result.ok ? e.result.output.capacity() : 0;
  EXPECT_LE(held, kLedgerResultBudgetBytes);
  EXPECT_EQ(ledger.size(), 8u) << "entries stay; only outputs go";
  for (uint64_t i = 1; i <= 6; ++i) {
    const LedgerEntry& e = ledger.at("big-" + std::to_string(i));
    SCOPED_TRACE(i);
    EXPECT_EQ(e.status, kLedgerDone);
    if (i <= 3) {
      // A dropped output turns the result into a failure whose message says the call itself
      // succeeded, so the missing text is not taken for an empty output.
      EXPECT_FALSE(e.result.ok);
      ASSERT_TRUE(e.result.error.has_value());
      EXPECT_EQ(e.result.error->code, "EXECUTION_ERROR");
      EXPECT_EQ(e.result.error->message, "call_id big-" + std::to_string(i) + " ran and succeeded, but its output of " +
                                             std::to_string(large) +
                                             " bytes was dropped from the runner's memory to keep it bounded; "
                                             "run the call again to see it");
      EXPECT_EQ(e.result.callId, "big-" + std::to_string(i));
      // Clearing a string usually keeps its buffer, so the size alone would not show that memory
      // was released. The margin of 64 allows for the small buffer inside the string object.
      EXPECT_LT(e.result.output.capacity(), 64u) << "the dropped output's memory was kept";
    } else {
      EXPECT_TRUE(e.result.ok) << "a newer output was dropped";
    }
  }
  EXPECT_TRUE(ledger.at("small-old").result.ok) << "a small output was dropped";
  EXPECT_EQ(ledger.at("running").status, kLedgerRunning);
}

}  // namespace
}  // namespace zu::runner
