/*
 * Runs the Write tool, and Edit once, through the fixture's Run and checks the result record, the
 * text and modes in the workspace, and the backup taken before an overwrite. Tests of refused
 * calls take a Snapshot or read the file again afterwards, so a refusal that still changed
 * something is caught. Two tests go below the tool: one calls WriteFileNoFollow directly, the
 * other checks BackupFileName against a fixed time.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "base/crypto.h"
#include "runner/tools/backup.h"
#include "runner/tools/file_ops.h"
#include "tool_fixture.h"

namespace zu::runner {
namespace {

using testing::ToolTest;

// Gives the permission, set-ID and sticky bits without the file type. stat follows links, so a
// link reports its target's mode. The -1 for a failed stat equals no expected mode, so a missing
// file fails the comparison.
int ModeOf(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

TEST_F(ToolTest, WriteNewFileInNewDirectories) {
  ::umask(022);
  // "abc" is no SHA-256 digest, yet the write succeeds: with no file at the path there is no
  // content for the expected hash to disagree with.
  auto r = Run(ExecWrite, "Write", {{"path", "n1/n2/f.txt"}, {"content", "hello"}, {"expected_sha256", "abc"}});
  ASSERT_TRUE(r.ok) << r.error->message;
  std::string hash = base::Sha256Hex("hello");
  EXPECT_EQ(r.output, "Wrote 5 bytes to n1/n2/f.txt (sha256=" + hash + ")");
  EXPECT_EQ(r.sha256, hash);
  EXPECT_TRUE(r.data.is_null());
  EXPECT_GE(r.durationMs, testing::kStartAgo.count());
  EXPECT_EQ(Get("n1/n2/f.txt"), "hello");
  // Both modes rely on the umask set at the top: 022 takes nothing from 0644, and 0777 without 022
  // is 0755.
  EXPECT_EQ(ModeOf(ws_ + "/n1/n2/f.txt"), 0644);
  EXPECT_EQ(ModeOf(ws_ + "/n1"), 0755);
  // A new file replaces nothing, so there is no old content to save.
  EXPECT_TRUE(Backups().empty());
}

TEST_F(ToolTest, WriteOverExistingBacksUpOldContent) {
  Put("docs/guide/intro.txt", "old text");
  ::chmod((ws_ + "/docs/guide/intro.txt").c_str(), 0600);
  // The path is given here as file_path, which the tool accepts as well as path. The last argument
  // is the hash in the call payload; it matches the text on disk, so the conflict check lets the
  // write through.
  auto r =
      Run(ExecWrite, "Write", {{"file_path", "docs/guide/intro.txt"}, {"content", "new"}}, base::Sha256Hex("old text"));
  ASSERT_TRUE(r.ok) << r.error->message;
  EXPECT_EQ(Get("docs/guide/intro.txt"), "new");
  // 0600 differs from the 0644 that a new file gets, so this shows the mode being carried over
  // from the replaced file.
  EXPECT_EQ(ModeOf(ws_ + "/docs/guide/intro.txt"), 0600);
  auto names = Backups();
  ASSERT_EQ(names.size(), 1u);
  // The time of the call is not known here, so the stamp is matched by shape only; the rest is the
  // path within the workspace with each slash turned into two underscores.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(\d{8}T\d{6}\.\d{3}Z_docs__guide__intro\.txt\.bak)")))
      << names[0];
  EXPECT_EQ(base::ReadFile(backups_ + "/" + names[0]).value_or(""), "old text");
  // The copy holds the old text of a file that was itself 0600, so neither the directory nor the
  // copy may be open to group or others.
  EXPECT_EQ(ModeOf(backups_), 0700);
  EXPECT_EQ(ModeOf(backups_ + "/" + names[0]), 0600);
  // Nothing of the temporary file is left beside the target.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(ws_ + "/docs/guide")) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(ToolTest, WriteEmptyContentEmptiesFile) {
  Put("f.txt", "something");
  // Empty content is a valid value and truncates the file; only a missing or non-string content is
  // an argument error.
  auto r = Run(ExecWrite, "Write", {{"path", "f.txt"}, {"content", ""}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, "Wrote 0 bytes to f.txt (sha256=" + base::Sha256Hex("") + ")");
  EXPECT_EQ(Get("f.txt"), "");
}

// An expected hash can come from the call payload or from expected_sha256 in the input. The
// payload's is used when it is not empty, and the input's only otherwise. The comparison is exact
// text, so the right digest in upper case is still a conflict.
TEST_F(ToolTest, WriteExpectedHashSources) {
  const std::string old = "v1";
  const std::string good = base::Sha256Hex(old);
  std::string upper = good;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct {
    const char* name;
    std::string payloadHash;
    std::string inputHash;
    bool ok;
  } cases[] = {
      {"no hash", "", "", true},
      {"payload matches", good, "", true},
      {"input matches", "", good, true},
      {"payload wins over input", good, "bad", true},
      {"payload mismatch", "0000", good, false},
      {"input mismatch", "", "0000", false},
      {"upper case never matches", upper, "", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without backups and with the same old text, so the count of one below
    // belongs to this case's write alone.
    std::filesystem::remove_all(backups_);
    Put("f.txt", old);
    base::Json input = {{"path", "f.txt"}, {"content", "v2"}};
    // An empty hash leaves the key out altogether, so "no hash" is a call that states no
    // expectation.
    if (!c.inputHash.empty()) input["expected_sha256"] = c.inputHash;
    auto before = Snapshot();
    auto r = Run(ExecWrite, "Write", input, c.payloadHash);
    EXPECT_EQ(r.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(Get("f.txt"), "v2");
      EXPECT_EQ(Backups().size(), 1u);
      continue;
    }
    // Repeats the tool's order of choice: in "payload mismatch" the reported hash is the payload's
    // "0000", although the input carried the right one.
    std::string expected = c.payloadHash.empty() ? c.inputHash : c.payloadHash;
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, "CONFLICT");
    EXPECT_EQ(r.error->message, "file modified on disk since last Read (SHA-256 mismatch)");
    EXPECT_EQ(r.error->expectedSha256, expected);
    EXPECT_EQ(r.error->actualSha256, good);
    // The digest of the file on disk is reported twice, inside the error and on the result itself.
    EXPECT_EQ(r.actualSha256, good);
    EXPECT_EQ(r.tool, "Write");
    EXPECT_GE(r.durationMs, testing::kStartAgo.count());
    EXPECT_EQ(Snapshot(), before);
  }
}

// Refused and failing calls leave the disk exactly as it was.
TEST_F(ToolTest, WriteFailuresChangeNothing) {
  // This regular file stands where the case "a.txt/x" needs a directory, and "dir" below is a
  // directory where a file is needed.
  Put("a.txt", "keep");
  std::filesystem::create_directories(ws_ + "/dir");
  struct {
    const char* name;
    base::Json input;
    std::string code;
    std::string message;  // empty: not compared
  } cases[] = {
      {"no path", {{"content", "x"}}, "INVALID_ARGS", "missing path or content"},
      {"no content", {{"path", "b.txt"}}, "INVALID_ARGS", "missing path or content"},
      {"content a number", {{"path", "b.txt"}, {"content", 5}}, "INVALID_ARGS", "missing path or content"},
      {"a directory", {{"path", "dir"}, {"content", "x"}}, "EXECUTION_ERROR", "read " + ws_ + "/dir: is a directory"},
      {"below a file",
       {{"path", "a.txt/x"}, {"content", "x"}},
       "EXECUTION_ERROR",
       "open " + ws_ + "/a.txt/x: not a directory"},
      {"outside", {{"path", "../escape.txt"}, {"content", "x"}}, "PATH_OUT_OF_BOUNDS", ""},
      {"protected name", {{"path", "sub/.Zu.Json"}, {"content", "x"}}, "DENIED", ""},
      {"credentials", {{"path", "~/.aws/credentials"}, {"content", "x"}}, "DENIED", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken again for each case, after the setup, so a change is pinned to the case named in the
    // trace.
    auto before = Snapshot();
    auto r = Run(ExecWrite, "Write", c.input);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, c.code);
    // The last three cases fix only the error code, not the wording.
    if (!c.message.empty()) {
      EXPECT_EQ(r.error->message, c.message);
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

// What git runs or obeys later is refused, whichever way the path reaches it, and written
// when the user allows it.
TEST_F(ToolTest, WriteAndEditRefuseWhatGitRunsLater) {
  Put(".git/config", "[core]\n");
  Put("sub/.git/HEAD", "ref: refs/heads/main\n");
  std::filesystem::create_directories(ws_ + "/.git/hooks");
  // "g" leads to .git, so "g/config" reaches a refused file by a name that does not show it. The
  // refusal therefore has to look at where the path ends up, not at its spelling.
  ASSERT_EQ(::symlink(".git", (ws_ + "/g").c_str()), 0);
  const std::string refusal = "is refused: git runs it later, outside the sandbox";
  // The paths vary the letter case, a leading "./", a link and a nested repository, over hooks,
  // config and info/attributes.
  for (const char* path : {".git/hooks/pre-commit", ".GIT/Hooks/post-checkout", "g/config", "./.git/info/attributes",
                           "sub/.git/hooks/pre-push", "sub/.git/config"}) {
    SCOPED_TRACE(path);
    auto before = Snapshot();
    auto r = Run(ExecWrite, "Write", {{"path", path}, {"content", "evil"}});
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, "DENIED");
    EXPECT_NE(r.error->message.find(refusal), std::string::npos) << r.error->message;
    EXPECT_EQ(Snapshot(), before);
  }
  // The old string is present in the file, so the edit would have a match to replace if the path
  // were not refused.
  auto edit = Run(ExecEdit, "Edit", {{"path", ".git/config"}, {"old_string", "[core]"}, {"new_string", "[core] x"}});
  ASSERT_FALSE(edit.ok);
  EXPECT_EQ(edit.error->code, "DENIED");
  EXPECT_EQ(Get(".git/config"), "[core]\n");
  // Not what git merely keeps: its other files, and names that only look alike.
  for (const char* path : {".git/HEAD", ".git/info/exclude", ".github/hooks/x", "hooks/config", ".git-config"}) {
    auto r = Run(ExecWrite, "Write", {{"path", path}, {"content", "ok"}});
    EXPECT_TRUE(r.ok) << path << ": " << r.error->message;
  }
  // The switch stays on for the rest of the test, so the refusals have to be checked before it.
  // The path written next is the first one refused above.
  guard_.SetGitWritable(true);
  auto allowed = Run(ExecWrite, "Write", {{"path", ".git/hooks/pre-commit"}, {"content", "#!/bin/sh\n"}});
  EXPECT_TRUE(allowed.ok) << allowed.error->message;
  EXPECT_EQ(Get(".git/hooks/pre-commit"), "#!/bin/sh\n");
}

TEST_F(ToolTest, WriteWithoutBackupDirectory) {
  Put("f.txt", "old");
  protocol::ToolExecutePayload call;
  call.callId = "c";
  call.tool = "Write";
  call.input = {{"path", "f.txt"}, {"content", "new"}};
  // Only the guard and the payload are set, with no backup directory. The overwrite must still
  // succeed, and no directory may be created for a copy.
  auto r = ExecWrite(ToolCall{.guard = guard_, .payload = call});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(Get("f.txt"), "new");
  EXPECT_FALSE(std::filesystem::exists(backups_));
}

TEST_F(ToolTest, WriteThroughLinkWritesTarget) {
  Put("real.txt", "old");
  ASSERT_EQ(::symlink("real.txt", (ws_ + "/alias.txt").c_str()), 0);
  auto r = Run(ExecWrite, "Write", {{"path", "alias.txt"}, {"content", "new"}});
  ASSERT_TRUE(r.ok) << r.error->message;
  EXPECT_EQ(Get("real.txt"), "new");
  std::error_code ec;
  // Renaming a new file onto alias.txt would have replaced the link with a regular file and left
  // real.txt old.
  EXPECT_TRUE(std::filesystem::is_symlink(ws_ + "/alias.txt", ec));
  ASSERT_EQ(Backups().size(), 1u);
  // The backup bears the target's name, not the alias.
  EXPECT_NE(Backups()[0].find("_real.txt.bak"), std::string::npos);
}

// Replacing a file keeps its permission bits (set-ID bits too, which a change of owner
// clears), swaps in a new file instead of writing through the old one, leaves no temporary
// file behind and never writes through a link.
TEST_F(ToolTest, WriteFileNoFollowReplacesWhole) {
  const std::string path = ws_ + "/f";
  // None of these modes equals the 0644 passed below, so a match can only come from the old file.
  // 04755 has the set-user-ID bit and 02750 the set-group-ID bit.
  for (int mode : {0600, 0640, 04755, 02750}) {
    SCOPED_TRACE(mode);
    std::filesystem::remove(path);
    Put("f", "old");
    ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    auto st = WriteFileNoFollow(path, "new", 0644);
    ASSERT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_EQ(Get("f"), "new");
    EXPECT_EQ(ModeOf(path), mode);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The old and new files exist side by side until the swap, so they cannot share an inode
    // number; an equal number would mean the old file was written in place.
    EXPECT_NE(after.st_ino, before.st_ino);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(ws_)) ++entries;
    // "f" is the only entry at this point; real.txt and its link are made after the loop.
    EXPECT_EQ(entries, 1u);
  }
  Put("real.txt", "old");
  ASSERT_EQ(::symlink("real.txt", (ws_ + "/alias.txt").c_str()), 0);
  // The Write tool writes to the target of a link, but this function refuses a link as the last
  // path element.
  auto st = WriteFileNoFollow(ws_ + "/alias.txt", "new", 0644);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "open " + ws_ + "/alias.txt: too many levels of symbolic links");
  EXPECT_EQ(Get("real.txt"), "old");
}

TEST(BackupFileName, Table) {
  using namespace std::chrono;
  // 2024-03-05 09:15:02.007 UTC
  system_clock::time_point t = system_clock::time_point(seconds(1709630102)) + milliseconds(7);
  // Inside the root, the relative path is used: docs/guide/intro.txt becomes
  // docs__guide__intro.txt. A colon becomes one underscore and a backslash two, so a:b\c.txt gives
  // a_b__c.txt. Outside the root only the last element is kept, and /ws2 counts as outside /ws
  // although its text begins the same way.
  struct {
    const char* root;
    const char* file;
    const char* want;
  } cases[] = {
      {"/ws", "/ws/docs/guide/intro.txt", "20240305T091502.007Z_docs__guide__intro.txt.bak"},
      {"/ws", "/ws/a:b\\c.txt", "20240305T091502.007Z_a_b__c.txt.bak"},
      {"/ws", "/other/x.txt", "20240305T091502.007Z_x.txt.bak"},
      {"/ws", "/ws2/x.txt", "20240305T091502.007Z_x.txt.bak"},
      {"/", "/etc/x", "20240305T091502.007Z_etc__x.bak"},
      // A relative path beginning with ".." gives way to the last element, even inside.
      {"/ws", "/ws/..dir/x.txt", "20240305T091502.007Z_x.txt.bak"},
      {"/ws", "/ws/..x.txt", "20240305T091502.007Z_..x.txt.bak"},
      {"/ws", "/ws/.dir/x.txt", "20240305T091502.007Z_.dir__x.txt.bak"},
      {"/ws", "/ws/a/..b/x.txt", "20240305T091502.007Z_a__..b__x.txt.bak"},
  };
  for (auto& c : cases) EXPECT_EQ(BackupFileName(t, c.root, c.file), c.want) << c.file;
}

}  // namespace
}  // namespace zu::runner
