// The manual page: made from the tables, and valid roff (groff renders it without a warning
// in tests/e2e/test_install.py).
#include "cmd/zu/manpage.h"

#include <gtest/gtest.h>

#include <set>

#include "base/strings.h"
#include "cmd/zu/command_table.h"

namespace zu::cmd {
namespace {

// The man macros read a line that begins with "." or "'" as a request.
TEST(ManPage, EveryLineIsTextOrAKnownRequest) {
  const std::string page = ManPage();
  ASSERT_TRUE(page.starts_with(".TH ZU 1 \"\" \"zu 0.2.0\" \"User Commands\"\n"));
  const std::set<std::string> requests = {".TH", ".SH", ".TP", ".PP", ".B",  ".BR",
                                          ".I",  ".IR", ".RI", ".br", ".nf", ".fi"};
  for (const std::string& line : base::Split(page, "\n")) {
    if (line.empty()) continue;
    EXPECT_NE(line.front(), '\'') << line;
    if (line.front() != '.') continue;
    EXPECT_TRUE(requests.contains(line.substr(0, line.find(' ')))) << line;
  }
}

TEST(ManPage, ListsTheTablesAndTheDocumentedFacts) {
  const std::string page = ManPage();
  for (const Command& c : Commands()) {
    if (!IsListed(c)) {
      EXPECT_EQ(page.find(c.words.front()), std::string::npos) << c.words.front();
      continue;
    }
    EXPECT_NE(page.find(std::string(c.summary)), std::string::npos) << c.words.front();
  }
  for (const Option& o : Options()) {
    if (o.summary.empty()) continue;
    EXPECT_NE(page.find("\\fB\\-\\-" + base::Join(base::Split(o.name, "-"), "\\-") + "\\fR"), std::string::npos)
        << o.name;
  }
  EXPECT_NE(page.find("\\fBkill\\fR, \\fBstop\\fR [\\fIsession-id\\fR]"), std::string::npos);
  for (const char* fact :
       {".SH JSON OUTPUT", ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS", ".SH SEE ALSO", ".B session_id",
        ".B signed_in", ".B expires_at", ".B sandbox\n", ".B ZU_HOME", ".B ZU_SANDBOX", ".B NO_COLOR",
        ".I ~/.zu/auth.json", "\"sandbox_network\"", "\"sandbox_writable\"", ".BR bwrap (1),", ".B 2\n"}) {
    EXPECT_NE(page.find(fact), std::string::npos) << fact;
  }
}

}  // namespace
}  // namespace zu::cmd
