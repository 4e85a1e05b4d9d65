/*
 * Tests the saved credential from finding its folder to deciding whether the user is signed in.
 * DefaultDir chooses the folder from ZU_HOME, DREL_HOME or the home directory; SaveAuth writes
 * auth.json there through a temporary file and a rename, and LoadAuth reads it back, turning to
 * the older ~/.drel folder under narrow conditions. SignedInAuth sits on top and reduces a
 * missing, damaged or expired credential to "not signed in". Table-driven tests that touch files
 * make a new EnvSandbox for each case, so no variable or file carries over to the next.
 */
#include "login/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/env_sandbox.h"
#include "base/fs.h"

namespace zu::login {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using zu::testing::EnvSandbox;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 0777);
}

// Lists what a save left of its temporary files, which carry the prefix .tmp-. The folder must
// exist, as directory_iterator throws otherwise.
std::vector<std::string> TempLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with(".tmp-")) out.push_back(e.path().string());
  }
  return out;
}

// Meant for literals known to parse, as the result is dereferenced at once. The instant does not
// remember the offset it was written in, hence the separate offset fields in the tables below.
base::SysTime At(const char* text) { return *base::ParseRfc3339(text); }

TEST(DefaultDirTest, EnvironmentAndHome) {
  struct Case {
    const char* name;
    const char* zuHome;
    const char* drelHome;
    std::string want;  // relative to the sandbox root; "~" marks the home directory
  };
  const Case cases[] = {
      {"neither", nullptr, nullptr, "~/.zu"},
      {"ZU_HOME absolute", "/opt/zu-state", nullptr, "/opt/zu-state"},
      {"ZU_HOME relative", "rel/state/", nullptr, "cwd/rel/state"},
      {"DREL_HOME", nullptr, "/opt/drel", "/opt/drel"},
      {"both: ZU_HOME wins", "/opt/zu", "/opt/drel", "/opt/zu"},
      {"blank ZU_HOME counts as unset", "", "/opt/drel", "/opt/drel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvSandbox env;
    const std::string cwd = env.Root() + "/cwd";
    fs::create_directories(cwd);
    const std::string old = base::CurrentDir();
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    if (c.zuHome != nullptr) env.Set("ZU_HOME", c.zuHome);
    if (c.drelHome != nullptr) env.Set("DREL_HOME", c.drelHome);
    auto dir = DefaultDir();
    auto authPath = DefaultAuthPath();
    auto tokenPath = DefaultTokenPath();
    // Goes back before the results are checked: the current folder belongs to the whole process,
    // and a failed ASSERT leaves the test at once, which would strand later tests here.
    ASSERT_EQ(chdir(old.c_str()), 0);
    ASSERT_TRUE(dir) << dir.error().Text();
    std::string want = c.want;
    if (want.starts_with("~")) want = env.Home() + want.substr(1);
    // Turns "cwd/rel/state" into the full path. The setting was "rel/state/", so its final slash
    // must be gone from the result.
    if (want.starts_with("cwd")) want = cwd + want.substr(3);
    EXPECT_EQ(*dir, want);
    EXPECT_EQ(*authPath, want + "/auth.json");
    EXPECT_EQ(*tokenPath, want + "/token.json");
  }
}

AuthFile SampleAuth() {
  AuthFile a;
  a.sessionToken = "tok-abc";
  a.user = {"u-1", "小明"};
  a.expiresAt = At("2025-03-01T16:00:00.5+08:00");
  a.device = {"devbox", "3fa2b9d40000000000000000000000ff"};
  return a;
}

TEST(SaveAuthTest, FileLayout) {
  struct Case {
    const char* name;
    std::string apiBase;
    base::SysTime expires;
    // A whole line with its comma and newline, or nothing, so that the expected text can splice it
    // in either way.
    std::string apiLine;
    std::string expiresText;
    // The expiry is written in this offset. With 0, 16:00:00.5+08:00 comes out as 08:00:00.5Z;
    // with 8 hours, 11:04:05.5+08:00 keeps its form; -210 minutes is -03:30.
    std::chrono::minutes offset{0};
  };
  const Case cases[] = {
      {"api base kept", "https://api.example", At("2025-03-01T16:00:00.5+08:00"),
       "  \"api_base\": \"https://api.example\",\n", "2025-03-01T08:00:00.5Z"},
      {"empty api base left out", "", base::ZeroTime(), "", "0001-01-01T00:00:00Z"},
      {"expiry in the offset it was stated with", "", At("2099-01-02T11:04:05.5+08:00"), "",
       "2099-01-02T11:04:05.5+08:00", std::chrono::hours(8)},
      {"negative offset", "", At("2099-01-02T11:04:05-03:30"), "", "2099-01-02T11:04:05-03:30",
       -std::chrono::minutes(210)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvSandbox env;
    const std::string path = env.Home() + "/.zu/auth.json";
    AuthFile a = SampleAuth();
    a.apiBase = c.apiBase;
    a.expiresAt = c.expires;
    a.expiresOffset = c.offset;
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(SaveAuth(path, a));
    // SaveAuth stamps the time into the caller's object, so the expected text below can be built
    // from it.
    EXPECT_GE(a.updatedAt, before);
    const std::string updated = base::FormatRfc3339Nano(a.updatedAt);
    EXPECT_TRUE(updated.ends_with("Z")) << updated;
    const std::string want =
        "{\n"
        "  \"session_token\": \"tok-abc\",\n"
        "  \"user\": {\n"
        "    \"id\": \"u-1\",\n"
        "    \"nickname\": \"小明\"\n"
        "  },\n"
        "  \"expires_at\": \"" +
        c.expiresText + "\",\n" + c.apiLine +
        "  \"device\": {\n"
        "    \"name\": \"devbox\",\n"
        "    \"fingerprint\": \"3fa2b9d40000000000000000000000ff\"\n"
        "  },\n"
        "  \"updated_at\": \"" +
        updated +
        "\"\n"
        "}\n";
    // Byte for byte, so key order, indentation, the unescaped UTF-8 nickname and the final newline
    // all count.
    EXPECT_EQ(Slurp(path), want);
    EXPECT_EQ(Mode(path), 0600);
    EXPECT_EQ(Mode(env.Home() + "/.zu"), 0700);
    EXPECT_TRUE(TempLeftovers(env.Home() + "/.zu").empty());

    auto back = LoadAuth(path);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(back->sessionToken, a.sessionToken);
    EXPECT_EQ(back->user.nickname, "小明");
    EXPECT_EQ(back->expiresAt, a.expiresAt);
    EXPECT_EQ(back->expiresOffset, a.expiresOffset);
    EXPECT_EQ(back->apiBase, a.apiBase);
    EXPECT_EQ(back->device.fingerprint, a.device.fingerprint);
    EXPECT_EQ(back->updatedAt, a.updatedAt);
  }
}

TEST(SaveAuthTest, NestedDirectoriesAreOwnerOnly) {
  EnvSandbox env;
  const std::string dir = env.Root() + "/a/b/c";
  AuthFile a = SampleAuth();
  ASSERT_TRUE(SaveAuth(dir + "/auth.json", a));
  // The save has to make all three folders, and each needs the owner-only mode, not just the last.
  for (const std::string& d : {env.Root() + "/a", env.Root() + "/a/b", dir}) EXPECT_EQ(Mode(d), 0700) << d;
}

TEST(SaveAuthTest, ReplacesTheOldFileWhole) {
  EnvSandbox env;
  const std::string path = env.Root() + "/auth.json";
  // Longer than the new contents, so writing over the old file without cutting it would leave x's
  // at the end and fail the parse.
  EnvSandbox::WriteFile(path, std::string(5000, 'x'), 0644);
  AuthFile a = SampleAuth();
  ASSERT_TRUE(SaveAuth(path, a));
  EXPECT_TRUE(base::ParseJson(Slurp(path)));
  // The new file was created 0600, not the old file's mode kept.
  EXPECT_EQ(Mode(path), 0600);
}

TEST(SaveAuthTest, FailedWriteLeavesNothingBehind) {
  EnvSandbox env;
  const std::string dir = env.Root() + "/cred";
  const std::string target = dir + "/auth.json";
  fs::create_directories(target);  // a directory where the file should go
  EnvSandbox::WriteFile(target + "/keep", "old");
  AuthFile a = SampleAuth();
  // The contents go to a temporary file beside the target and only the final rename fails, because
  // a file cannot replace a directory. The error names that temporary file, which must be gone
  // afterwards.
  auto s = SaveAuth(target, a);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("rename " + dir + "/.tmp-")) << s.error().Text();
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(Slurp(target + "/keep"), "old");
  EXPECT_TRUE(TempLeftovers(dir).empty());

  // A file where the directory should be: the directory cannot be made.
  EnvSandbox::WriteFile(env.Root() + "/plain", "x");
  auto s2 = SaveAuth(env.Root() + "/plain/auth.json", a);
  ASSERT_FALSE(s2);
  EXPECT_EQ(s2.error().Text(), "mkdir " + env.Root() + "/plain: not a directory");
}

TEST(LoadAuthTest, MissingEmptyAndCorrupt) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    std::string err;      // "" for ErrNoSavedAuth; else a prefix of the text
  };
  const Case cases[] = {
      {"missing", nullptr, ""},
      {"empty token", R"({"session_token": "", "user": {"id": "u"}})", ""},
      {"no token key", R"({"user": {"id": "u"}})", ""},
      {"not JSON", "{", "login: parse "},
      {"wrong type", R"({"session_token": 5})", "login: parse "},
      {"bad time", R"({"session_token": "t", "expires_at": "soon"})", "login: parse "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvSandbox env;
    const std::string path = env.Root() + "/auth.json";
    if (c.content != nullptr) EnvSandbox::WriteFile(path, c.content);
    auto got = LoadAuth(path);
    ASSERT_FALSE(got);
    // An empty token, or none, counts the same as having no file. A file that is there but does
    // not parse gives a different error with the path in its text, so damage is not mistaken for
    // never having signed in.
    if (c.err.empty()) {
      EXPECT_TRUE(got.error().Is(kErrNoSavedAuth));
      EXPECT_EQ(got.error().Text(), "login: no saved authentication");
    } else {
      EXPECT_FALSE(got.error().Is(kErrNoSavedAuth));
      EXPECT_TRUE(got.error().Text().starts_with(c.err + path + ": ")) << got.error().Text();
    }
  }
}

TEST(LoadAuthTest, UnknownKeysIgnoredMissingKeysEmpty) {
  EnvSandbox env;
  const std::string path = env.Root() + "/auth.json";
  // A null user is taken like a missing one and leaves empty fields; an expiry left out reads as
  // the zero time.
  EnvSandbox::WriteFile(path, R"({"session_token": "t", "extra": [1, 2], "user": null})");
  auto got = LoadAuth(path);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->sessionToken, "t");
  EXPECT_EQ(got->expiresAt, base::ZeroTime());
  EXPECT_TRUE(got->user.id.empty());
}

TEST(LoadAuthTest, LegacyFallback) {
  struct Case {
    const char* name;
    const char* zuHome;  // set ZU_HOME to the default directory itself
    const char* drelHome;
    bool otherPath;
    const char* legacy;   // content of ~/.drel/auth.json
    const char* current;  // content of the asked path, nullptr for none
    std::string want;     // token, or "" for ErrNoSavedAuth, or "parse" for a parse error
  };
  const char* withToken = R"({"session_token": "legacy-tok"})";
  const Case cases[] = {
      {"default path falls back", nullptr, nullptr, false, withToken, nullptr, "legacy-tok"},
      {"ZU_HOME set", "~/.zu", nullptr, false, withToken, nullptr, ""},
      {"DREL_HOME set", nullptr, "~/.zu", false, withToken, nullptr, ""},
      {"another path", nullptr, nullptr, true, withToken, nullptr, ""},
      {"legacy without token", nullptr, nullptr, false, R"({"session_token": ""})", nullptr, ""},
      {"legacy corrupt", nullptr, nullptr, false, "{{", nullptr, ""},
      {"current corrupt: no fallback", nullptr, nullptr, false, withToken, "{", "parse"},
      {"current wins", nullptr, nullptr, false, withToken, R"({"session_token": "zu-tok"})", "zu-tok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvSandbox env;
    // v + 1 skips the "~", so "~/.zu" becomes the home folder plus "/.zu"; other values pass
    // unchanged.
    auto expand = [&](const char* v) { return std::string(v).starts_with("~") ? env.Home() + (v + 1) : v; };
    // The variables point at the very folder used by default, so the asked path stays the same and
    // only their being set can turn the fallback off.
    if (c.zuHome != nullptr) env.Set("ZU_HOME", expand(c.zuHome));
    if (c.drelHome != nullptr) env.Set("DREL_HOME", expand(c.drelHome));
    // Written in every case, so a missing result comes from the rules and not from the lack of an
    // older file.
    EnvSandbox::WriteFile(env.Home() + "/.drel/auth.json", c.legacy);
    const std::string path = c.otherPath ? env.Root() + "/x/auth.json" : env.Home() + "/.zu/auth.json";
    if (c.current != nullptr) EnvSandbox::WriteFile(path, c.current);
    auto got = LoadAuth(path);
    // A damaged older file ends as no saved authentication. A damaged current file is reported as
    // a parse error instead, and the older token is not used in its place.
    if (c.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(kErrNoSavedAuth)) << got.error().Text();
    } else if (c.want == "parse") {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Text().starts_with("login: parse ")) << got.error().Text();
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->sessionToken, c.want);
    }
  }
}

TEST(AuthFileTest, ValidAtTheBoundaries) {
  // Expiries are compared as instants, whatever their offset: 15:59:59+08:00 is 07:59:59Z, already
  // past, and 03:00:01-05:00 is 08:00:01Z, one second ahead.
  const base::SysTime now = At("2025-03-01T08:00:00Z");
  struct Case {
    const char* name;
    std::string token;
    base::SysTime expires;
    bool want;
    std::chrono::minutes offset{0};
  };
  const Case cases[] = {
      {"zero expiry", "t", base::ZeroTime(), true},
      {"stated at +08:00, one second earlier", "t", At("2025-03-01T15:59:59+08:00"), false, std::chrono::hours(8)},
      {"stated at -05:00, one second later", "t", At("2025-03-01T03:00:01-05:00"), true, -std::chrono::hours(5)},
      {"expiry equal to now", "t", now, false},
      {"one nanosecond later", "t", now + std::chrono::nanoseconds(1), true},
      {"one second later", "t", now + seconds(1), true},
      {"one second earlier", "t", now - seconds(1), false},
      {"no token", "", base::ZeroTime(), false},
      {"no token, future expiry", "", now + seconds(60), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthFile a;
    a.sessionToken = c.token;
    a.expiresAt = c.expires;
    a.expiresOffset = c.offset;
    // The expiry must lie strictly after now, so equality is already invalid. The zero time means
    // no expiry, but it does not make up for an empty token.
    EXPECT_EQ(a.Valid(now), c.want);
  }
}

TEST(SignedInAuthTest, OnlyAValidCredentialCounts) {
  // The real clock is enough here, as the stored expiries, 2001 and 2099, lie far to either side.
  const base::SysTime now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool signedIn;
  };
  const Case cases[] = {
      {"missing", nullptr, false},
      {"corrupt", "{", false},
      {"empty token", R"({"session_token": ""})", false},
      {"expired", R"({"session_token": "t", "expires_at": "2001-01-01T00:00:00+08:00"})", false},
      {"valid", R"({"session_token": "t", "expires_at": "2099-01-02T11:04:05.5+08:00"})", true},
      {"no expiry", R"({"session_token": "t"})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvSandbox env;
    // SignedInAuth takes no path, so the credential goes where DefaultAuthPath points when neither
    // variable is set.
    if (c.content != nullptr) EnvSandbox::WriteFile(env.Home() + "/.zu/auth.json", c.content);
    auto got = SignedInAuth(now);
    // Even a missing or damaged file gives success with an empty optional, unlike LoadAuth, which
    // returns an error for both.
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->has_value(), c.signedIn);
    if (c.signedIn) {
      EXPECT_EQ((*got)->sessionToken, "t");
    }
  }
}

}  // namespace
}  // namespace zu::login
