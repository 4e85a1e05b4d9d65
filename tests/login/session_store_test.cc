/*
 * Checks that session records survive a save and a load, that they list by age, and that any
 * identifier can serve as a file name. A record is one JSON file under ZU_HOME's sessions folder,
 * named by SessionFileName, which escapes the identifier and shortens it when long. Since a
 * shortened name no longer spells out the identifier, the one inside the record decides what a
 * file holds. Saving, loading and removing also know the longer name used before the cap, so older
 * records keep working.
 */
#include "login/session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "../support/env_sandbox.h"
#include "base/fs.h"

namespace zu::login {
namespace {

namespace fs = std::filesystem;
using zu::testing::EnvSandbox;

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 0777);
}

// Builds a record with made-up tokens. The address ends in the identifier, so samples differ there
// too, and createdSecond moves only the creation time, by which the listing sorts.
SessionRecord Sample(std::string id, int createdSecond) {
  SessionRecord r;
  r.sessionId = std::move(id);
  r.wsUrl = "wss://gw.example/ws/sessions/" + r.sessionId;
  r.gatewayUrl = "wss://gw.example/ws";
  r.clientToken = "client-secret";
  r.runnerToken = "runner-secret";
  r.expiresAt = base::SysTime(std::chrono::seconds(1'900'000'000));
  r.mode = "terminal";
  r.workspace = "/home/u/project";
  r.lastSeq = 41;
  r.createdAt = base::SysTime(std::chrono::seconds(1'800'000'000 + createdSecond));
  return r;
}

TEST(SessionStore, SavedRecordReadsBackWhole) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  const SessionRecord saved = Sample("s-1", 0);
  ASSERT_TRUE(SaveSession(saved));

  auto loaded = LoadSession("s-1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(loaded->sessionId, saved.sessionId);
  EXPECT_EQ(loaded->wsUrl, saved.wsUrl);
  EXPECT_EQ(loaded->gatewayUrl, saved.gatewayUrl);
  EXPECT_EQ(loaded->clientToken, saved.clientToken);
  EXPECT_EQ(loaded->runnerToken, saved.runnerToken);
  EXPECT_EQ(loaded->expiresAt, saved.expiresAt);
  EXPECT_EQ(loaded->mode, saved.mode);
  EXPECT_EQ(loaded->workspace, saved.workspace);
  EXPECT_EQ(loaded->lastSeq, 41);
  EXPECT_EQ(loaded->createdAt, saved.createdAt);
  EXPECT_EQ(loaded->title, "");
  EXPECT_EQ(loaded->updatedAt, base::ZeroTime());

  // An IDE session's title and last activity, once it has them.
  SessionRecord titled = saved;
  titled.title = "explain main.py";
  titled.updatedAt = base::SysTime(std::chrono::seconds(1'850'000'000));
  ASSERT_TRUE(SaveSession(titled));
  loaded = LoadSession("s-1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(loaded->title, titled.title);
  EXPECT_EQ(loaded->updatedAt, titled.updatedAt);

  // Secrets: the folder and the file are the owner's alone.
  const std::string dir = env.Root() + "/zu/sessions";
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(dir + "/s-1.json"), 0600);
}

TEST(SessionStore, MissingRecordAndRemovalAreDistinguishable) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  auto none = LoadSession("nope");
  ASSERT_FALSE(none.has_value());
  // A missing record has an error value of its own, tested with Is, so it can be told from a
  // record that could not be read.
  EXPECT_TRUE(none.error().Is(kErrNoStoredSession));

  ASSERT_TRUE(SaveSession(Sample("s-1", 0)));
  ASSERT_TRUE(RemoveSession("s-1"));
  EXPECT_FALSE(fs::exists(env.Root() + "/zu/sessions/s-1.json"));
  EXPECT_TRUE(LoadSession("s-1").error().Is(kErrNoStoredSession));
  EXPECT_TRUE(RemoveSession("s-1")) << "removing what is already gone is not an error";
}

TEST(SessionStore, ListIsOldestFirstAndSkipsDamagedRecords) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  auto empty = ListStoredSessions();
  ASSERT_TRUE(empty.has_value()) << "no folder yet means no sessions";
  EXPECT_TRUE(empty->empty());

  // Saved newest first, so a list in order of saving would fail; the creation times, 20 and 10
  // seconds past the base, decide.
  ASSERT_TRUE(SaveSession(Sample("late", 20)));
  ASSERT_TRUE(SaveSession(Sample("early", 10)));
  // broken.json has a record's extension but does not parse, and notes.txt lacks the extension;
  // neither may appear or make the listing fail.
  std::ofstream(env.Root() + "/zu/sessions/broken.json") << "{not json";
  std::ofstream(env.Root() + "/zu/sessions/notes.txt") << "ignored";

  auto listed = ListStoredSessions();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].sessionId, "early");
  EXPECT_EQ((*listed)[1].sessionId, "late");
}

TEST(SessionStore, AnyIdentifierStaysOneComponentOfTheFolder) {
  const struct {
    const char* id;
    const char* file;
  } cases[] = {
      {"abc-DEF_123", "abc-DEF_123.json"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.json"},
      {"..", "%2E..json"},
      {"a/b\\c", "a%2Fb%5Cc.json"},
      {"v1.2", "v1.2.json"},
  };
  // Slashes and backslashes become %XX, and so does a dot at the very start, so ".." turns into
  // "%2E." and can no longer mean the parent folder. Dots further in stay, as in v1.2.
  for (const auto& c : cases) EXPECT_EQ(SessionFileName(c.id), c.file) << c.id;
  // The length is given because a plain literal would end at the zero byte.
  EXPECT_EQ(SessionFileName(std::string_view("x\0y", 3)), "x%00y.json");

  // Past 128 bytes: the escaped start, never half an escape, then the whole identifier's hash.
  const struct {
    std::string id;
    std::string file;
  } longCases[] = {
      {std::string(123, 'a'), std::string(123, 'a') + ".json"},
      {std::string(124, 'a'),
       std::string(58, 'a') + "~9c1ed60a6337af7d1659339ef95dccb7c91a55b9eaab349341a7f97198eee519.json"},
      {std::string(300, 'a'),
       std::string(58, 'a') + "~9835fa6bf4e20a9b9ea812506302e98982721a6cf8d2cae67af57129bf21ae90.json"},
      {std::string(300, '('),
       Repeat("%28", 19) + "~6b7c66d23e5427a839955f739741557ee5baee8a281221cdcf8fd700721f0ad6.json"},
      {std::string(56, 'a') + std::string(100, '('),
       std::string(56, 'a') + "~a1fba2c00099f6842b8e3920019344422b40cbfbd5ab003e6dcf9f64068a3969.json"},
  };
  // The limit includes ".json": 123 + 5 = 128 fits, 124 + 5 does not. A shortened name has at most
  // 58 bytes of start, "~", 64 hash digits and ".json", again 128. With "(" as %28, 19 escapes
  // take 57 bytes and a twentieth would need 60, so the start ends there; after 56 letters one
  // escape would already reach 59.
  for (const auto& c : longCases) EXPECT_EQ(SessionFileName(c.id), c.file) << c.id.size();

  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  ASSERT_TRUE(SaveSession(Sample("../escape", 0)));
  // Unescaped, the identifier would have led out of the sessions folder to this path.
  EXPECT_FALSE(fs::exists(env.Root() + "/zu/escape.json"));
  auto back = LoadSession("../escape");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->sessionId, "../escape");
}

TEST(SessionStore, LongIdentifiersSaveReloadAndRemove) {
  // Escaped, the first is 900 bytes; the second is a name no file system takes as it is.
  const std::string ids[] = {std::string(300, '('), std::string(300, 'x'), std::string(299, 'x') + "y",
                             std::string(200, 'x') + std::string(100, '/')};
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  const std::string dir = env.Root() + "/zu/sessions";
  // The second and third identifiers differ only in the last of 300 characters, so their shortened
  // names have the same start and the hash alone keeps them apart.
  for (const auto& id : ids) ASSERT_TRUE(SaveSession(Sample(id, 0))) << id;

  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    ++files;
    EXPECT_LE(e.path().filename().string().size(), 128u) << e.path();
  }
  EXPECT_EQ(files, std::size(ids)) << "identifiers that share their start keep apart";
  for (const auto& id : ids) {
    auto back = LoadSession(id);
    ASSERT_TRUE(back.has_value()) << id << ": " << back.error().Text();
    EXPECT_EQ(back->sessionId, id);
    EXPECT_EQ(back->wsUrl, Sample(id, 0).wsUrl);
  }
  auto listed = ListStoredSessions();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), std::size(ids));

  for (const auto& id : ids) ASSERT_TRUE(RemoveSession(id)) << id;
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(SessionStore, RecordUnderTheOldLongNameLoadsAndMovesOnSave) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  const std::string dir = env.Root() + "/zu/sessions";
  // Before names were capped, this one was stored under the whole escaped identifier.
  const std::string id = std::string(150, 'o') + "(";
  const std::string oldName = dir + "/" + std::string(150, 'o') + "%28.json";
  // Makes a record under the old name by saving one, moving it and then putting the wanted
  // identifier inside, since LoadSession compares that as well.
  ASSERT_TRUE(SaveSession(Sample("elsewhere", 0)));
  fs::rename(dir + "/elsewhere.json", oldName);
  std::string text = base::ReadFile(oldName).value();
  // The 11 characters are the word elsewhere and its two quotes. Searching with both quotes passes
  // over the address, where the word follows a slash.
  text.replace(text.find("\"elsewhere\""), 11, "\"" + id + "\"");
  std::ofstream(oldName, std::ios::trunc) << text;

  // Escaped, the identifier takes 153 bytes, 158 with ".json", so its present name is a shortened
  // one and the record is found only by trying the old name too.
  auto old = LoadSession(id);
  ASSERT_TRUE(old.has_value()) << old.error().Text();
  EXPECT_EQ(old->sessionId, id);

  old->lastSeq = 99;
  ASSERT_TRUE(SaveSession(*old));
  EXPECT_FALSE(fs::exists(oldName)) << "the old name is given up, or the record would be listed twice";
  auto listed = ListStoredSessions();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].lastSeq, 99);

  // A record only under the old name is removed too.
  fs::rename(dir + "/" + SessionFileName(id), oldName);
  ASSERT_TRUE(RemoveSession(id));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(SessionStore, LoadComparesTheIdentifierInsideTheRecord) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  const std::string dir = env.Root() + "/zu/sessions";
  ASSERT_TRUE(SaveSession(Sample("other", 0)));
  fs::copy_file(dir + "/other.json", dir + "/asked.json");
  // The copy sits where "asked" is looked up but still holds "other" inside, so it counts as no
  // record at all.
  auto r = LoadSession("asked");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(kErrNoStoredSession));
}

TEST(SessionStore, FailedSaveNamesTheFileInOneLine) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  fs::create_directories(env.Root() + "/zu");
  std::ofstream(env.Root() + "/zu/sessions") << "a file where the folder goes";
  // The folder cannot be made where a plain file stands, and the message must still name the
  // record file the save was for.
  auto st = SaveSession(Sample("s-1", 0));
  ASSERT_FALSE(st.has_value());
  const std::string& text = st.error().Text();
  EXPECT_TRUE(text.starts_with("login: save session record " + env.Root() + "/zu/sessions/s-1.json: ")) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(SessionStore, ExpiryIsKnownOnlyWhenGiven) {
  SessionRecord r = Sample("s", 0);
  EXPECT_FALSE(r.Expired(r.expiresAt - std::chrono::seconds(1)));
  // The instant of expiry itself already counts as expired.
  EXPECT_TRUE(r.Expired(r.expiresAt));
  r.expiresAt = base::ZeroTime();
  // The zero time means that no expiry was given, so even a moment well past the sample's
  // 1'900'000'000 is not expired.
  EXPECT_FALSE(r.Expired(base::SysTime(std::chrono::seconds(2'000'000'000))));
}

}  // namespace
}  // namespace zu::login
