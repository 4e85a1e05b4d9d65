// The help pages are written from the tables: one page is checked whole, the others for
// what each must say.
#include "cmd/zu/help.h"

#include <gtest/gtest.h>

#include "cmd/zu/command_table.h"

namespace zu::cmd {
namespace {

TEST(HelpPage, KillWhole) {
  EXPECT_EQ(HelpPage(*FindCommand("stop")),
            "zu kill — Stop one session, or all of your sessions\n"
            "\n"
            "Usage:\n"
            "  zu kill [options] [session-id]\n"
            "  zu stop [options] [session-id]\n"
            "\n"
            "Without a session id it stops all of your sessions: on a terminal it lists them and asks\n"
            "first; elsewhere it needs --all.\n"
            "\n"
            "Options:\n"
            "  -s, --session <session-id>  The session to act on, as the session-id argument\n"
            "  --all                       Stop all of your sessions without asking\n"
            "  -c, --config <path>         Custom config path (default: ~/.zu/config.json)\n"
            "  --gateway <wss://...>       vost-server address to remember\n"
            "  --insecure                  Allow plaintext http:// / ws:// to non-loopback hosts (or ZU_INSECURE=1)\n"
            "  -h, --help                  Show help\n"
            "  -v, --version               Show version\n"
            "\n"
            "Example:\n"
            "  zu kill dev-0af0dddcf8fd\n");
}

TEST(HelpPage, EveryListedCommandHasItsOptionsAndAnExample) {
  for (const Command& c : Commands()) {
    if (!IsListed(c)) continue;
    const std::string page = HelpPage(c);
    SCOPED_TRACE(std::string(c.words.front()));
    EXPECT_TRUE(page.starts_with("zu " + std::string(c.words.front()) + " — " + std::string(c.summary) + "\n"));
    for (const Option* o : OptionsOf(c)) EXPECT_NE(page.find("\n  " + Spelling(*o) + "  "), std::string::npos);
    EXPECT_FALSE(c.example.empty());
    EXPECT_TRUE(page.ends_with("\nExample:\n  " + std::string(c.example) + "\n"));
  }
  // The bare command is named by its page's synopsis.
  EXPECT_NE(HelpPage(*FindCommand("")).find("\n  zu [options]\n"), std::string::npos);
}

TEST(HelpOverview, ListsEveryCommandWord) {
  const std::string page = HelpOverview();
  for (std::string_view w : CommandWords()) EXPECT_NE(page.find(std::string(w)), std::string::npos) << w;
  EXPECT_EQ(page.find("__"), std::string::npos) << "helpers are not listed";
  EXPECT_NE(page.find("\n  (none), tty "), std::string::npos);
}

}  // namespace
}  // namespace zu::cmd
