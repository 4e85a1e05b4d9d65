// The completion scripts are written from the tables; the shells themselves run them in
// tests/e2e/test_completion.py.
#include "cmd/zu/completion.h"

#include <gtest/gtest.h>

#include "cmd/zu/command_table.h"

namespace zu::cmd {
namespace {

TEST(CompletionScript, OffersEveryListedCommandAndOptionAndNoHelper) {
  for (std::string_view shell : {"bash", "zsh", "fish"}) {
    auto script = CompletionScript(shell);
    ASSERT_TRUE(script) << shell;
    for (const Command& c : Commands()) {
      for (std::string_view w : c.words) {
        if (w.empty()) continue;
        if (IsListed(c)) {
          EXPECT_NE(script->find(w), std::string::npos) << shell << " misses " << w;
        } else if (w != "__complete-sessions") {
          EXPECT_EQ(script->find(w), std::string::npos) << shell << " offers " << w;
        }
      }
    }
    for (const Option& o : Options()) {
      if (o.summary.empty()) continue;
      EXPECT_NE(script->find(o.name), std::string::npos) << shell << " misses --" << o.name;
    }
    // Only the commands that name a session ask the gateway.
    EXPECT_NE(script->find("kill"), std::string::npos);
    EXPECT_NE(script->find("__complete-sessions"), std::string::npos) << shell;
  }
}

TEST(CompletionScript, QuotesSummariesForEachShell) {
  auto zsh = CompletionScript("zsh");
  ASSERT_TRUE(zsh);
  // A colon ends an _arguments message, a bracket its explanation.
  EXPECT_NE(zsh->find(R"(:wss\://...: )"), std::string::npos);
  EXPECT_NE(zsh->find(R"('tty:Start native interactive Claude Code TUI in current directory (Ctrl+] to detach)')"),
            std::string::npos)
      << "descriptions of _describe are not _arguments explanations";
  auto fish = CompletionScript("fish");
  ASSERT_TRUE(fish);
  EXPECT_NE(fish->find(R"(-l yes -d 'Skip the "is this you?" confirmation after scanning')"), std::string::npos);
}

TEST(CompletionScript, UnknownShell) {
  struct Case {
    std::string_view shell;
    std::string_view error;
  };
  const Case cases[] = {
      {"", "which shell? zu completion bash|zsh|fish"},
      {"tcsh", "unsupported shell \"tcsh\" (want bash, zsh or fish)"},
      {"Bash", "unsupported shell \"Bash\" (want bash, zsh or fish)"},
  };
  for (const auto& c : cases) {
    auto script = CompletionScript(c.shell);
    ASSERT_FALSE(script) << c.shell;
    EXPECT_EQ(script.error().Text(), c.error);
  }
}

}  // namespace
}  // namespace zu::cmd
