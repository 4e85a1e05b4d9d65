/*
 * Pins down how the machine's GUID is picked out of the text a registry query prints, and what
 * stands in for it when that text has none. ParseMachineGuid answers with an empty string when no
 * line fits, and MachineIdFromRegOutput turns that, or no output at all, into the fallback.
 */
#include "login/machine_guid.h"

#include <gtest/gtest.h>

#include "login/fingerprint.h"

namespace zu::login {
namespace {

TEST(MachineGuidTest, ParsesTheRegistryToolsOutput) {
  struct Case {
    const char* name;
    std::string output;
    std::string want;
  };
  // A line counts when its first field is MachineGuid in any letter case and it has at least three
  // fields; the value is then the last one.
  const Case cases[] = {
      {"reg's own layout with CRLF line ends",
       "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n"
       "    MachineGuid    REG_SZ    0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\r\n\r\n",
       "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
      {"name in another letter case, tabs between fields", "machineguid\tREG_SZ\tabc\n", "abc"},
      {"the first matching line wins", "MachineGuid REG_SZ first\nMachineGuid REG_SZ second\n", "first"},
      {"two fields are not enough", "MachineGuid REG_SZ\n", ""},
      {"another value's line is passed over", "MachineGuidX REG_SZ nope\nOther REG_SZ x\n", ""},
      {"the last field is taken", "MachineGuid REG_SZ a b\n", "b"},
      {"no output", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseMachineGuid(c.output), c.want) << c.name;
}

TEST(MachineGuidTest, FallsBackWhenTheToolFailedOrPrintedNoValue) {
  EXPECT_EQ(MachineIdFromRegOutput("    MachineGuid    REG_SZ    id-1\r\n"), "id-1");
  EXPECT_EQ(MachineIdFromRegOutput(std::nullopt), MachineIdFallback());
  EXPECT_EQ(MachineIdFromRegOutput("ERROR: The system was unable to find the specified registry key or value.\r\n"),
            MachineIdFallback());
  EXPECT_TRUE(MachineIdFallback().starts_with("fallback:"));
}

}  // namespace
}  // namespace zu::login
