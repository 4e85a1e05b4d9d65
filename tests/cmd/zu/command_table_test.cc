// The command and option tables that dispatch, completion and the manual page share.
#include "cmd/zu/command_table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/strings.h"
#include "cmd/zu/usage.h"

namespace zu::cmd {
namespace {

// The usage line of an option or command begins with its spelling, padded to this column.
constexpr size_t kUsageColumn = 26;

std::string UsageLineStartingWith(std::string_view start) {
  for (const std::string& line : base::Split(UsageText(), "\n")) {
    if (line.starts_with(start)) return line;
  }
  return "";
}

TEST(CommandTable, WordsAreUniqueAndFound) {
  std::set<std::string_view> seen;
  for (const Command& c : Commands()) {
    ASSERT_FALSE(c.words.empty());
    for (std::string_view w : c.words) {
      EXPECT_TRUE(seen.insert(w).second) << "word used twice: " << w;
      EXPECT_EQ(FindCommand(w), &c) << w;
    }
  }
  EXPECT_EQ(FindCommand("LS"), nullptr);
  EXPECT_EQ(FindCommand("")->words.front(), "tty");
}

TEST(CommandTable, ListedCommandsSayWhatTheyDo) {
  for (const Command& c : Commands()) {
    if (IsListed(c)) {
      EXPECT_FALSE(c.summary.empty()) << c.words.front() << " has no summary for completion and the manual";
    } else {
      EXPECT_TRUE(c.words.front().starts_with("__")) << c.words.front();
    }
  }
}

// Where the usage text describes a command or an option, the table says the same, so the
// manual and the completions cannot contradict "zu --help".
TEST(CommandTable, SummariesAgreeWithTheUsageText) {
  struct Case {
    std::string_view usageStart;
    std::string_view word;
  };
  const Case commands[] = {
      {"  zu                      ", ""},       {"  zu ls                   ", "ls"},
      {"  zu kill [session-id]    ", "kill"},   {"  zu status               ", "status"},
      {"  zu logout               ", "logout"},
  };
  for (const auto& c : commands) {
    const std::string line = UsageLineStartingWith(c.usageStart.substr(0, c.usageStart.find_last_not_of(' ') + 1));
    ASSERT_FALSE(line.empty()) << c.word;
    EXPECT_TRUE(line.ends_with(std::string(FindCommand(c.word)->summary))) << line;
  }
  int described = 0;
  for (const Option& o : Options()) {
    if (o.summary.empty()) continue;
    const std::string line = UsageLineStartingWith("  " + Spelling(o) + " ");
    if (line.empty()) continue;  // newer than the usage text
    ++described;
    EXPECT_EQ(line, fmt::format("  {:<{}}{}", Spelling(o), kUsageColumn - 2, o.summary));
  }
  EXPECT_EQ(described, 11);  // every option line of the usage text was compared
}

TEST(OptionTable, SpellingAndKinds) {
  std::set<std::string_view> names;
  for (const Option& o : Options()) {
    EXPECT_TRUE(names.insert(o.name).second) << o.name;
    if (o.valueIsOperand) {
      EXPECT_TRUE(o.text == nullptr && o.flag == nullptr) << o.name << " puts its value among the operand words";
    } else {
      EXPECT_TRUE(o.text != nullptr || o.flag != nullptr) << o.name << " must fill a value or a switch";
    }
    if (!TakesValue(o)) {
      EXPECT_EQ(o.kind, ValueKind::kNone) << o.name;
      EXPECT_TRUE(o.placeholder.empty()) << o.name;
    } else if (!o.summary.empty()) {
      EXPECT_FALSE(o.placeholder.empty()) << o.name;
    }
  }
  const Option* workspace = nullptr;
  for (const Option& o : Options()) {
    if (o.name == "workspace") workspace = &o;
  }
  ASSERT_NE(workspace, nullptr);
  EXPECT_EQ(Spelling(*workspace), "-w, --workspace <dir>");
  EXPECT_EQ(workspace->kind, ValueKind::kDirectory);
}

// A name misspelt in a command's row would make the option unusable with it.
TEST(CommandTable, EveryOptionOfACommandIsInTheOptionTable) {
  for (const Command& c : Commands()) {
    std::set<std::string_view> seen;
    for (std::string_view name : c.options) {
      EXPECT_TRUE(seen.insert(name).second) << c.words.front() << " lists " << name << " twice";
      bool found = false;
      for (const Option& o : Options()) found = found || o.name == name;
      EXPECT_TRUE(found) << c.words.front() << " takes an option the table lacks: " << name;
    }
    EXPECT_EQ(OptionsOf(c).size(), c.options.size() + 2) << c.words.front() << ": its own, then --help and --version";
  }
}

}  // namespace
}  // namespace zu::cmd
