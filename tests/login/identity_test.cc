/*
 * Exercises the device identity on Linux, from its raw inputs up to the device.json that keeps it.
 * LoadOrCreateIdentity either makes a new salt, name and fingerprint or reads a stored file back,
 * and the tests call it twice or plant a file first to see which values survive. Salt and name are
 * taken from disk, while the fingerprint is computed again from the machine and the salt. The
 * later tests give the helpers beneath it fixed inputs, since the real sources differ between
 * machines.
 */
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

// The regex has to match the whole string, so this holds for exactly n lowercase hex digits.
bool IsHex(const std::string& s, size_t n) {
  return std::regex_match(s, std::regex("[0-9a-f]{" + std::to_string(n) + "}"));
}

base::Json ReadBack(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return *base::ParseJson(ss.str());
}

TEST(IdentityTest, CreatedOnceThenKept) {
  EnvSandbox env;
  const std::string dir = env.Root() + "/state";
  auto first = LoadOrCreateIdentity(dir);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(IsHex(first->salt, 32)) << first->salt;
  EXPECT_TRUE(IsHex(first->fingerprint, 32)) << first->fingerprint;
  EXPECT_EQ(first->name, DeviceName());
  EXPECT_EQ(first->fingerprint,
            ComputeFingerprint(MachineId(), DeviceName(), "linux", ArchName(), CurrentUser(), first->salt));

  const std::string path = dir + "/device.json";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // Compares the exact bytes, so key order, two-space indent and the final newline are part of the
  // format, and no other key may appear.
  EXPECT_EQ(text.str(), "{\n  \"salt\": \"" + first->salt + "\",\n  \"fingerprint\": \"" + first->fingerprint +
                            "\",\n  \"name\": \"" + first->name + "\"\n}\n");

  // The second call must find the file and reuse its salt; a fresh salt would change the
  // fingerprint and make the machine look like a new device.
  auto second = LoadOrCreateIdentity(dir);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->salt, first->salt);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
}

TEST(IdentityTest, StoredNameKeptStoredFingerprintRecomputed) {
  EnvSandbox env;
  const std::string dir = env.Root() + "/state";
  // Salt and name must survive, while "forged" gives way to the value computed from the salt, both
  // in the result and in the file. The unknown key x must not make the file count as damaged.
  EnvSandbox::WriteFile(
      dir + "/device.json",
      R"({"salt": "00112233445566778899aabbccddeeff", "fingerprint": "forged", "name": "old-host", "x": 1})");
  auto id = LoadOrCreateIdentity(dir);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->salt, "00112233445566778899aabbccddeeff");
  EXPECT_EQ(id->name, "old-host");
  EXPECT_EQ(id->fingerprint, Fingerprint("00112233445566778899aabbccddeeff"));
  EXPECT_EQ(ReadBack(dir + "/device.json")["fingerprint"], id->fingerprint);
}

TEST(IdentityTest, DamagedFileIsReplaced) {
  // In turn: JSON cut short, an array where an object belongs, a salt of the wrong type, and an
  // empty file. Each leads to a new identity rather than an error.
  for (const char* damaged : {"{", "[1,2]", R"({"salt": 7})", ""}) {
    SCOPED_TRACE(damaged);
    EnvSandbox env;
    const std::string dir = env.Root() + "/state";
    EnvSandbox::WriteFile(dir + "/device.json", damaged);
    auto id = LoadOrCreateIdentity(dir);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_TRUE(IsHex(id->salt, 32));
    EXPECT_EQ(id->name, DeviceName());
    const base::Json back = ReadBack(dir + "/device.json");
    EXPECT_EQ(back["salt"], id->salt);
    EXPECT_EQ(back["fingerprint"], id->fingerprint);
  }
}

TEST(IdentityTest, Failures) {
  EnvSandbox env;
  auto empty = LoadOrCreateIdentity("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "login: identity dir is empty");

  EnvSandbox::WriteFile(env.Root() + "/file", "x");
  auto notDir = LoadOrCreateIdentity(env.Root() + "/file");
  ASSERT_FALSE(notDir);
  EXPECT_EQ(notDir.error().Text(), "mkdir " + env.Root() + "/file: not a directory");

  // device.json is a directory: the identity cannot be written back.
  std::filesystem::create_directories(env.Root() + "/state/device.json");
  auto unwritable = LoadOrCreateIdentity(env.Root() + "/state");
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().Text().starts_with("login: persist device identity: rename "))
      << unwritable.error().Text();
}

TEST(FingerprintTest, ComputeFingerprintJoinsTheParts) {
  // SHA-256 in hex has 64 digits, of which the first 32 are kept. The parts are joined by "|",
  // except that system and architecture form one part with "/".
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
  const std::string fallback = "linux-" + std::string(ArchName());
  const Case cases[] = {
      {"devbox", "devbox"}, {"  devbox\n", "devbox"}, {"   ", fallback}, {"", fallback}, {std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("<unreadable>"));
    EXPECT_EQ(DeviceNameFrom(c.host), c.want);
  }
}

TEST(FingerprintTest, MachineIdSources) {
  EnvSandbox env;
  const std::string blank = env.Root() + "/blank";
  const std::string good = env.Root() + "/good";
  const std::string missing = env.Root() + "/missing";
  EnvSandbox::WriteFile(blank, " \n");
  EnvSandbox::WriteFile(good, "  0123abcd\n");
  const std::string fallback = "fallback:" + DeviceName() + ":" + CurrentUser();
  // Sources are tried in order and the first with text left after trimming wins; a missing or
  // blank file is passed over, and an empty list goes straight to the fallback.
  EXPECT_EQ(MachineIdFrom({good, blank}), "0123abcd");
  EXPECT_EQ(MachineIdFrom({blank, good}), "0123abcd");
  EXPECT_EQ(MachineIdFrom({missing, good}), "0123abcd");
  EXPECT_EQ(MachineIdFrom({missing, blank}), fallback);
  EXPECT_EQ(MachineIdFrom({}), fallback);
}

TEST(FingerprintTest, PasswordDatabaseBeforeUser) {
  // The password database knows the effective user here; $USER is only the fallback.
  EnvSandbox env;
  env.Set("USER", "someone-else");
  EXPECT_EQ(CurrentUser(), base::CurrentUserName());
  EXPECT_FALSE(CurrentUser().empty());
}

TEST(DescribeTest, ShortFingerprintAndDescriptions) {
  struct Case {
    std::string fingerprint;
    std::string shortFp;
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
    // Trimmed, cut to six digits and upper-cased: " 3fa2b9d4 " gives 3FA2B9. A shorter one keeps
    // its length, and an empty one drops the parentheses from the description.
    EXPECT_EQ(ShortFingerprint(c.fingerprint), c.shortFp);
    EXPECT_EQ((DeviceMeta{"devbox", c.fingerprint}.String()), c.described);
    EXPECT_EQ((Identity{"salt", c.fingerprint, "devbox"}.Describe()), c.described);
  }
}

}  // namespace
}  // namespace zu::login
