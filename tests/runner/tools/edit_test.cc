/*
 * Runs the Edit tool on small files in the fixture's workspace and compares the returned payload,
 * the file on disk and the backup folder with what a table row expects. One table holds edits that
 * go through, the other holds requests that must be refused. A row that goes through has to leave
 * the new text, its hash and one backup of the old text. A refused row has to leave the files as
 * they were and no backup at all.
 */
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "tool_fixture.h"

namespace zu::runner {
namespace {

using testing::ToolTest;

// An empty old_string matches before each character and at the end, so "ab" has three matches and
// becomes "-a-b-". Characters are counted, not bytes: the two bytes of "\xc3\xa9" stay together,
// while a byte that is not valid UTF-8 counts as one character.
TEST_F(ToolTest, EditSucceeds) {
  struct {
    const char* name;
    std::string content;
    base::Json input;  // "path" is added
    std::string want;
  } cases[] = {
      {"single", "hello world", {{"old_string", "world"}, {"new_string", "there"}}, "hello there"},
      {"first of one, overlapping text", "aaa", {{"old_string", "aa"}, {"new_string", "X"}}, "Xa"},
      {"replace all", "a-b-a", {{"old_string", "a"}, {"new_string", "zz"}, {"replace_all", true}}, "zz-b-zz"},
      {"delete", "keep this", {{"old_string", " this"}, {"new_string", ""}}, "keep"},
      {"empty old on empty file", "", {{"old_string", ""}, {"new_string", "fresh"}}, "fresh"},
      {"empty old, replace all", "ab", {{"old_string", ""}, {"new_string", "-"}, {"replace_all", true}}, "-a-b-"},
      {"empty old counts characters",
       "a\xc3\xa9",
       {{"old_string", ""}, {"new_string", "|"}, {"replace_all", true}},
       "|a|\xc3\xa9|"},
      {"invalid byte is one character",
       "\xff"
       "a",
       {{"old_string", ""}, {"new_string", "|"}, {"replace_all", true}},
       "|\xff|a|"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Backups of earlier rows would otherwise be counted below, where exactly one is expected.
    std::filesystem::remove_all(backups_);
    Put("f.txt", c.content);
    base::Json input = c.input;
    input["path"] = "f.txt";
    // The hash of the content just written goes along as the expected one, so the edit passes the
    // conflict check.
    auto r = Run(ExecEdit, "Edit", input, base::Sha256Hex(c.content));
    ASSERT_TRUE(r.ok) << r.error->message;
    std::string hash = base::Sha256Hex(c.want);
    EXPECT_EQ(Get("f.txt"), c.want);
    EXPECT_EQ(r.output, "Edited f.txt (sha256=" + hash + ")");
    EXPECT_EQ(r.sha256, hash);
    EXPECT_GE(r.durationMs, testing::kStartAgo.count());
    auto names = Backups();
    // Stops here unless there is one backup, because names[0] is read next.
    ASSERT_EQ(names.size(), 1u);
    // The backup holds the text from before the edit. An unreadable one compares as "?", which no
    // row uses as content.
    EXPECT_EQ(base::ReadFile(backups_ + "/" + names[0]).value_or("?"), c.content);
  }
}

TEST_F(ToolTest, EditRefusalsChangeNothing) {
  // Holds "one" twice and "two" once. Its 11 characters give an empty old_string 12 matches, the
  // number in that row's message.
  Put("f.txt", "one two one");
  Put("empty.txt", "");
  const std::string hash = base::Sha256Hex("one two one");
  struct {
    const char* name;
    base::Json input;
    // With an empty hash no conflict is reported; only the "conflict" row sends one, and it
    // differs from the file's.
    std::string payloadHash;
    std::string code, message;
    // Empty in the rows refused before there is any content to hash: missing arguments, a missing
    // file, a path outside the workspace.
    std::string actual;  // top-level actual_sha256
    // False for rows with missing or mistyped arguments, whose duration stays exactly 0.
    bool timed;
  } cases[] = {
      {"twice without replace_all",
       {{"path", "f.txt"}, {"old_string", "one"}, {"new_string", "1"}},
       "",
       "INVALID_ARGS",
       "old_string appears 2 times; set replace_all=true or provide more context",
       hash,
       true},
      {"replace_all as text is false",
       {{"path", "f.txt"}, {"old_string", "one"}, {"new_string", "1"}, {"replace_all", "true"}},
       "",
       "INVALID_ARGS",
       "old_string appears 2 times; set replace_all=true or provide more context",
       hash,
       true},
      {"empty old on text",
       {{"path", "f.txt"}, {"old_string", ""}, {"new_string", "1"}},
       "",
       "INVALID_ARGS",
       "old_string appears 12 times; set replace_all=true or provide more context",
       hash,
       true},
      {"not found",
       {{"path", "f.txt"}, {"old_string", "three"}, {"new_string", "3"}},
       "",
       "INVALID_ARGS",
       "old_string not found in file",
       hash,
       true},
      {"not found in empty file",
       {{"path", "empty.txt"}, {"old_string", "x"}, {"new_string", "3"}},
       "",
       "INVALID_ARGS",
       "old_string not found in file",
       base::Sha256Hex(""),
       true},
      {"conflict",
       {{"path", "f.txt"}, {"old_string", "two"}, {"new_string", "2"}},
       base::Sha256Hex("else"),
       "CONFLICT",
       "file modified on disk since last Read (SHA-256 mismatch)",
       hash,
       true},
      {"missing file",
       {{"path", "nope.txt"}, {"old_string", "a"}, {"new_string", "b"}},
       "",
       "NOT_FOUND",
       "open " + ws_ + "/nope.txt: no such file or directory",
       "",
       true},
      {"no old_string",
       {{"path", "f.txt"}, {"new_string", "b"}},
       "",
       "INVALID_ARGS",
       "missing path, old_string, or new_string",
       "",
       false},
      {"new_string not a string",
       {{"path", "f.txt"}, {"old_string", "one"}, {"new_string", nullptr}},
       "",
       "INVALID_ARGS",
       "missing path, old_string, or new_string",
       "",
       false},
      {"no path",
       {{"old_string", "a"}, {"new_string", "b"}},
       "",
       "INVALID_ARGS",
       "missing path, old_string, or new_string",
       "",
       false},
      {"outside",
       {{"path", "/etc/hostname"}, {"old_string", "a"}, {"new_string", "b"}},
       "",
       "PATH_OUT_OF_BOUNDS",
       "path \"/etc/hostname\" resolves outside workspace root " + base::Quote(ws_),
       "",
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each row, since the rows share the two files and nothing restores them in
    // between.
    auto before = Snapshot();
    auto r = Run(ExecEdit, "Edit", c.input, c.payloadHash);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.tool, "Edit");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(r.actualSha256, c.actual);
    if (c.timed) {
      EXPECT_GE(r.durationMs, testing::kStartAgo.count());
    } else {
      EXPECT_EQ(r.durationMs, 0);
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_TRUE(Backups().empty());
  }
}

}  // namespace
}  // namespace zu::runner
