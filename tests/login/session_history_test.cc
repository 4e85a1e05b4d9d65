/*
 * Covers the per-session history, a file of one JSON entry per line kept beside the session
 * records. An append adds a line and a load returns the whole lines in order, so a write cut short
 * costs entries without making the file unreadable. The history takes its name from the record's
 * file name and is deleted along with the record, and a size cap stops it from growing. Tests that
 * touch files point ZU_HOME into their own sandbox.
 */
#include "login/session_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/env_sandbox.h"
#include "login/session_store.h"

namespace zu::login {
namespace {

namespace fs = std::filesystem;
using base::Json;
using zu::testing::EnvSandbox;

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 0777);
}

TEST(SessionHistory, EntriesReadBackInOrderFromAnOwnerOnlyFile) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  auto none = LoadSessionHistory("s-1");
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_TRUE(none->empty()) << "no history yet is an empty one";

  // The newline inside the text has to be escaped when stored, as a raw one would split the entry
  // over two lines.
  const Json entries[] = {
      Json{{"kind", "prompt"}, {"text", "line one\nline two"}},
      Json{{"kind", "tool_call"}, {"bytes", "\xff not UTF-8"}},
      Json{{"kind", "tool_call_update"}, {"n", 3}},
  };
  for (const Json& e : entries) ASSERT_TRUE(AppendSessionHistory("s-1", e));
  auto loaded = LoadSessionHistory("s-1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  ASSERT_EQ(loaded->size(), 3u);
  EXPECT_EQ((*loaded)[0], entries[0]);
  EXPECT_EQ((*loaded)[1]["bytes"], "\xEF\xBF\xBD not UTF-8") << "a bad byte becomes U+FFFD, the line stays JSON";
  EXPECT_EQ((*loaded)[2], entries[2]);

  const std::string path = env.Root() + "/zu/sessions/s-1.history.jsonl";
  EXPECT_EQ(Mode(path), 0600);
  EXPECT_EQ(Mode(env.Root() + "/zu/sessions"), 0700);
  // Not a record: the session list does not see it.
  auto listed = ListStoredSessions();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

TEST(SessionHistory, ALineCutShortIsSkippedAndLaterEntriesStillCount) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  ASSERT_TRUE(AppendSessionHistory("s-1", Json{{"n", 1}}));
  // A crash in the middle of a write.
  std::ofstream(env.Root() + "/zu/sessions/s-1.history.jsonl", std::ios::app) << R"({"n":2,"te)";
  ASSERT_TRUE(AppendSessionHistory("s-1", Json{{"n", 3}}));
  auto loaded = LoadSessionHistory("s-1");
  ASSERT_TRUE(loaded.has_value());
  // The torn line and the entry written right after it share a line: only whole ones count.
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0]["n"], 1);
  // Entry 3 was glued to the torn text, but its newline ended that line, so entry 4 starts a line
  // of its own and loads.
  ASSERT_TRUE(AppendSessionHistory("s-1", Json{{"n", 4}}));
  loaded = LoadSessionHistory("s-1");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 2u);
  EXPECT_EQ((*loaded)[1]["n"], 4);
}

TEST(SessionHistory, RemovingTheRecordRemovesItsHistory) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  SessionRecord r;
  r.sessionId = "s-1";
  ASSERT_TRUE(SaveSession(r));
  ASSERT_TRUE(AppendSessionHistory("s-1", Json{{"n", 1}}));
  ASSERT_TRUE(AppendSessionHistory("other", Json{{"n", 1}}));
  ASSERT_TRUE(RemoveSession("s-1"));
  EXPECT_FALSE(fs::exists(env.Root() + "/zu/sessions/s-1.history.jsonl"));
  EXPECT_TRUE(LoadSessionHistory("s-1")->empty());
  EXPECT_EQ(LoadSessionHistory("other")->size(), 1u) << "another session's history stays";
}

TEST(SessionHistory, FileNameFollowsTheRecordsName) {
  EXPECT_EQ(SessionHistoryFileName("s-1"), "s-1.history.jsonl");
  EXPECT_EQ(SessionHistoryFileName("a/b"), "a%2Fb.history.jsonl");
  const std::string longId(300, 'x');
  std::string record = SessionFileName(longId);
  // Drops the five characters of ".json" from the record's name, so the shortened form of a long
  // identifier carries over to its history.
  EXPECT_EQ(SessionHistoryFileName(longId), record.substr(0, record.size() - 5) + ".history.jsonl");
}

TEST(SessionHistory, AFullHistoryTakesNoMore) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  ASSERT_TRUE(AppendSessionHistory("s-1", Json{{"n", 1}}));
  // Growing the file with resize_file pads it with zero bytes up to the cap, which reaches the
  // limit without writing that many entries.
  fs::resize_file(env.Root() + "/zu/sessions/s-1.history.jsonl", kMaxSessionHistoryBytes);
  auto st = AppendSessionHistory("s-1", Json{{"n", 2}});
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Text().find("is full"), std::string::npos) << st.error().Text();
}

}  // namespace
}  // namespace zu::login
