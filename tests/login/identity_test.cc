#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "../support/env_sandbox.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "login/fingerprint.h"
#include "login/json_file.h"

namespace zu::login {
namespace {

using zu::testing::EnvSandbox;

bool IsHex(const std::string& s, size_t n) { return std::regex_match(s, std::regex("[0-9a-f]{" + std::to_string(n) + "}")); }

base::Json ReadBack(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return *base::ParseJson(ss.str());
}

TEST(IdentityTest, CreatedOnceThenKept) {
  EnvSandbox env;
  const std::string dir = env.root() + "/state";
  auto first = LoadOrCreateIdentity(dir);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(IsHex(first->Salt, 32)) << first->Salt;
  EXPECT_TRUE(IsHex(first->Fingerprint, 32)) << first->Fingerprint;
  EXPECT_EQ(first->Name, DeviceName());
  EXPECT_EQ(first->Fingerprint, ComputeFingerprint(MachineID(), DeviceName(), "linux", archName(), currentUser(),
                                                   first->Salt));

  const std::string path = dir + "/device.json";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"salt\": \"" + first->Salt + "\",\n  \"fingerprint\": \"" + first->Fingerprint +
                            "\",\n  \"name\": \"" + first->Name + "\"\n}\n");

  auto second = LoadOrCreateIdentity(dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Salt, first->Salt);
  EXPECT_EQ(second->Fingerprint, first->Fingerprint);
}

TEST(IdentityTest, StoredNameKeptStoredFingerprintRecomputed) {
  EnvSandbox env;
  const std::string dir = env.root() + "/state";
  EnvSandbox::WriteFile(dir + "/device.json",
                        R"({"salt": "00112233445566778899aabbccddeeff", "fingerprint": "forged", "name": "old-host", "x": 1})");
  auto id = LoadOrCreateIdentity(dir);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->Salt, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(id->Name, "old-host");
  EXPECT_EQ(id->Fingerprint, Fingerprint("00112233445566778899aabbccddeeff"));
  EXPECT_EQ(ReadBack(dir + "/device.json")["fingerprint"], id->Fingerprint);
}

TEST(IdentityTest, DamagedFileIsReplaced) {
  for (const char* damaged : {"{", "[1,2]", R"({"salt": 7})", ""}) {
    SCOPED_TRACE(damaged);
    EnvSandbox env;
    const std::string dir = env.root() + "/state";
    EnvSandbox::WriteFile(dir + "/device.json", damaged);
    auto id = LoadOrCreateIdentity(dir);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_TRUE(IsHex(id->Salt, 32));
    EXPECT_EQ(id->Name, DeviceName());
    const base::Json back = ReadBack(dir + "/device.json");
    EXPECT_EQ(back["salt"], id->Salt);
    EXPECT_EQ(back["fingerprint"], id->Fingerprint);
  }
}

TEST(IdentityTest, Failures) {
  EnvSandbox env;
  auto empty = LoadOrCreateIdentity("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "login: identity dir is empty");

  EnvSandbox::WriteFile(env.root() + "/file", "x");
  auto notDir = LoadOrCreateIdentity(env.root() + "/file");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().Text(), "mkdir " + env.root() + "/file: not a directory");

  // device.json is a directory: the identity cannot be written back.
  std::filesystem::create_directories(env.root() + "/state/device.json");
  auto unwritable = LoadOrCreateIdentity(env.root() + "/state");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().Text().starts_with("login: persist device identity: rename ")) << unwritable.error().Text();
}

TEST(FingerprintTest, ComputeFingerprintJoinsTheParts) {
  const std::string want = base::Sha256Hex("mid|host|linux/amd64|alice|salt").substr(0, 32);
  EXPECT_EQ(ComputeFingerprint("mid", "host", "linux", "amd64", "alice", "salt"), want);
  // Every part counts.
  EXPECT_NE(ComputeFingerprint("mid", "host", "linux", "amd64", "bob", "salt"), want);
  EXPECT_NE(ComputeFingerprint("mid", "host2", "linux", "amd64", "alice", "salt"), want);
  EXPECT_NE(ComputeFingerprint("mid", "host", "linux", "amd64", "alice", "salt2"), want);
}

TEST(FingerprintTest, DeviceNameFallsBack) {
  struct Case {
    std::optional<std::string> host;
    std::string want;
  };
  const std::string fallback = "linux-" + std::string(archName());
  const Case cases[] = {
      {"devbox", "devbox"}, {"  devbox\n", "devbox"}, {"   ", fallback}, {"", fallback}, {std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("<unreadable>"));
    EXPECT_EQ(deviceNameFrom(c.host), c.want);
  }
}

TEST(FingerprintTest, MachineIDSources) {
  EnvSandbox env;
  const std::string blank = env.root() + "/blank";
  const std::string good = env.root() + "/good";
  const std::string missing = env.root() + "/missing";
  EnvSandbox::WriteFile(blank, " \n");
  EnvSandbox::WriteFile(good, "  0123abcd\n");
  const std::string fallback = "fallback:" + DeviceName() + ":" + currentUser();
  EXPECT_EQ(machineIDFrom({good, blank}), "0123abcd");
  EXPECT_EQ(machineIDFrom({blank, good}), "0123abcd");
  EXPECT_EQ(machineIDFrom({missing, good}), "0123abcd");
  EXPECT_EQ(machineIDFrom({missing, blank}), fallback);
  EXPECT_EQ(machineIDFrom({}), fallback);
}

TEST(FingerprintTest, PasswordDatabaseBeforeUSER) {
  // The password database knows the effective user here; $USER is only the fallback.
  EnvSandbox env;
  env.Set("USER", "someone-else");
  EXPECT_EQ(currentUser(), base::CurrentUserName());
  EXPECT_FALSE(currentUser().empty());
}

TEST(DescribeTest, ShortFingerprintAndDescriptions) {
  struct Case {
    std::string fingerprint;
    std::string shortFP;
    std::string described;  // for the name "devbox"
  };
  const Case cases[] = {
      {" 3fa2b9d4 ", "3FA2B9", "devbox (3FA2B9)"},
      {"ab", "AB", "devbox (AB)"},
      {"3fa2b9", "3FA2B9", "devbox (3FA2B9)"},
      {"", "", "devbox"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fingerprint);
    EXPECT_EQ(ShortFingerprint(c.fingerprint), c.shortFP);
    EXPECT_EQ((DeviceMeta{"devbox", c.fingerprint}.String()), c.described);
    EXPECT_EQ((Identity{"salt", c.fingerprint, "devbox"}.Describe()), c.described);
  }
}

}  // namespace
}  // namespace zu::login
