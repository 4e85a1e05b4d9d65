// The file and search tools on Windows files: bytes kept as written (CRLF included), the
// file's marks and other names kept through an atomic replace, read-only files refused, and
// relative paths in results written with "/" whatever separator the workspace uses.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/fs_path.h"
#include "base/json.h"
#include "base/win_text_windows.h"
#include "runner/tools/backup.h"
#include "runner/tools/tools.h"
#include "tests/support/env_sandbox.h"

namespace zu::runner {
namespace {

namespace fs = std::filesystem;

// Gives each test a workspace with the backup folder beside it, not in it, and calls the tools
// directly through a ToolCall. Paths passed to the helpers are relative to the workspace.
class WindowsFileTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the workspace is created here. The backup folder is merely named, so when a test finds
    // one, the tool has made it.
    ws_ = base::JoinPath(sandbox_.Root(), "ws");
    backups_ = base::JoinPath(sandbox_.Root(), "backups");
    fs::create_directories(ws_);
    auto g = NewPathGuard(ws_);
    // A fatal failure in SetUp keeps the test body from running, so no test works with an unset
    // guard.
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    guard_ = *g;
  }

  protocol::ToolResultPayload Run(protocol::ToolResultPayload (*fn)(const ToolCall&), const std::string& tool,
                                  base::Json input, const std::string& expectedSha = "") {
    protocol::ToolExecutePayload call;
    call.callId = "call-1";
    call.tool = tool;
    call.input = std::move(input);
    call.expectedSha256 = expectedSha;
    // The call is a local of this function and outlives the tool's run, which ends before Run
    // returns.
    return fn(ToolCall{.guard = guard_, .backupDir = backups_, .payload = call});
  }

  std::string Path(const std::string& rel) const { return base::JoinPath(ws_, rel); }
  void Put(const std::string& rel, const std::string& content) const {
    zu::testing::EnvSandbox::WriteFile(Path(rel), content);
  }
  // Any failed read gives "<missing>", so a comparison with expected content fails with a readable
  // value instead of an error.
  std::string Get(const std::string& rel) const { return base::ReadFile(Path(rel)).value_or("<missing>"); }
  // For a file that is not there the result is INVALID_FILE_ATTRIBUTES, which has every bit set
  // and would pass any test for a single bit. The tests therefore check the file's content first.
  DWORD Attributes(const std::string& rel) const { return GetFileAttributesW(base::Widen(Path(rel)).c_str()); }

  zu::testing::EnvSandbox sandbox_;
  std::string ws_, backups_;
  PathGuard guard_;
};

TEST_F(WindowsFileTools, CrlfBytesSurviveReadWriteAndEdit) {
  const std::string crlf = "one\r\ntwo\r\n";
  auto w = Run(ExecWrite, "Write", {{"path", "f.txt"}, {"content", crlf}});
  ASSERT_TRUE(w.ok) << w.error->message;
  EXPECT_EQ(Get("f.txt"), crlf) << "no newline translation on the way to disk";

  auto r = Run(ExecRead, "Read", {{"path", "f.txt"}, {"limit", 1}});
  ASSERT_TRUE(r.ok) << r.error->message;
  // Only "\n" ends a line, so the "\r" stays part of the text that is returned.
  EXPECT_EQ(r.output, "one\r");
  EXPECT_EQ(r.sha256, base::Sha256Hex(crlf)) << "the hash is over the raw bytes";

  auto e =
      Run(ExecEdit, "Edit", {{"path", "f.txt"}, {"old_string", "two"}, {"new_string", "2"}}, base::Sha256Hex(crlf));
  ASSERT_TRUE(e.ok) << e.error->message;
  EXPECT_EQ(Get("f.txt"), "one\r\n2\r\n");
  // Needed before the iterators below, which throw when the folder does not exist.
  ASSERT_TRUE(fs::exists(backups_));
  // Two tools ran but one backup exists: Write created a new file and had nothing to keep, so the
  // backup is the one Edit made.
  ASSERT_EQ(std::distance(fs::directory_iterator(backups_), fs::directory_iterator()), 1);
  EXPECT_EQ(base::ReadFile(fs::directory_iterator(backups_)->path().string()).value_or("?"), crlf);
}

// A backup's name is built from the file's path below the workspace, folders included,
// whichever separator the agent wrote.
TEST_F(WindowsFileTools, BackupNamesKeepTheFolders) {
  // Put uses backslashes and the request below uses slashes, yet both have to reach the same file
  // and give the same backup name.
  Put("docs\\guide\\intro.txt", "old");
  auto w = Run(ExecWrite, "Write", {{"path", "docs/guide/intro.txt"}, {"content", "new"}});
  ASSERT_TRUE(w.ok) << w.error->message;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(base::FsPath(backups_)))
    names.push_back(base::PathText(e.path().filename()));
  ASSERT_EQ(names.size(), 1u);
  // The name begins with the time of the run, which the test cannot know, so only the part from
  // the closing "Z" on is compared.
  EXPECT_TRUE(names[0].ends_with("Z_docs__guide__intro.txt.bak")) << names[0];
  EXPECT_EQ(base::ReadFile(base::JoinPath(backups_, names[0])).value_or("?"), "old");
}

// The backups of a state folder named in any language are found and counted (zu status
// reports their size), not looked for under the name the ANSI code page makes of it.
TEST_F(WindowsFileTools, BackupsBelowAFolderOfAnyNameAreCounted) {
  const std::string dir = base::JoinPath(sandbox_.Root(), "家");
  // The files lie one folder below the one that is measured, so the count has to go down into
  // subfolders.
  const std::string session = base::JoinPath(dir, "会话-1");
  fs::create_directories(base::FsPath(session));
  ASSERT_TRUE(base::WriteFileAtomic(base::JoinPath(session, "20240305T091502.007Z_笔记.txt.bak"), "12345", 0600));
  ASSERT_TRUE(base::WriteFileAtomic(base::JoinPath(session, "20240305T091503.007Z_a.txt.bak"), "123", 0600));
  // The two files hold 5 and 3 bytes.
  EXPECT_EQ(BackupBytes(dir), 8u);
}

// The name is the time in UTC with milliseconds, then the path below the root with each separator
// turned into "__". A file that is not below the root keeps only its own name.
TEST(WindowsBackupFileName, Table) {
  using namespace std::chrono;
  // 2024-03-05 09:15:02.007 UTC
  const system_clock::time_point t = system_clock::time_point(seconds(1709630102)) + milliseconds(7);
  // The root is matched without regard to case, but the file's spelling is kept:
  // "c:\\WS\\Docs\\a.txt" gives "Docs__a.txt". It is matched by whole folder names, so "C:\\ws2"
  // is not below "C:\\ws". The root "C:\\" already ends in a separator, and no leading "__" may
  // come of that.
  const struct {
    const char* root;
    const char* file;
    const char* want;
  } cases[] = {
      {"C:\\ws", "C:\\ws\\docs\\guide\\intro.txt", "20240305T091502.007Z_docs__guide__intro.txt.bak"},
      {"C:\\ws", "c:\\WS\\Docs\\a.txt", "20240305T091502.007Z_Docs__a.txt.bak"},
      {"C:\\ws", "C:/ws/docs/a.txt", "20240305T091502.007Z_docs__a.txt.bak"},
      {"C:\\ws", "C:\\other\\x.txt", "20240305T091502.007Z_x.txt.bak"},
      {"C:\\ws", "C:\\ws2\\x.txt", "20240305T091502.007Z_x.txt.bak"},
      {"C:\\", "C:\\etc\\x", "20240305T091502.007Z_etc__x.bak"},
      {"\\\\server\\share\\ws", "\\\\server\\share\\ws\\d\\x", "20240305T091502.007Z_d__x.bak"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupFileName(t, c.root, c.file), c.want) << c.file;
}

TEST_F(WindowsFileTools, ReplacingKeepsMarksAndOtherNames) {
  Put("hidden.txt", "old");
  ASSERT_TRUE(
      SetFileAttributesW(base::Widen(Path("hidden.txt")).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // Replacing a file puts a new one in its place, which would lose the hidden mark unless it is
  // carried over.
  auto w = Run(ExecWrite, "Write", {{"path", "hidden.txt"}, {"content", "new"}});
  ASSERT_TRUE(w.ok) << w.error->message;
  EXPECT_EQ(Get("hidden.txt"), "new");
  EXPECT_NE(Attributes("hidden.txt") & FILE_ATTRIBUTE_HIDDEN, 0u) << "a hidden file stays hidden";

  Put("a.txt", "shared");
  // The new name comes first and the existing file second. From here on a.txt and b.txt are one
  // file, and moving a new file over a.txt alone would leave "shared" in b.txt.
  ASSERT_TRUE(CreateHardLinkW(base::Widen(Path("b.txt")).c_str(), base::Widen(Path("a.txt")).c_str(), nullptr));
  auto e = Run(ExecEdit, "Edit", {{"path", "a.txt"}, {"old_string", "shared"}, {"new_string", "both"}},
               base::Sha256Hex("shared"));
  ASSERT_TRUE(e.ok) << e.error->message;
  EXPECT_EQ(Get("a.txt"), "both");
  EXPECT_EQ(Get("b.txt"), "both") << "the other name sees the change";
}

TEST_F(WindowsFileTools, ReadOnlyFileIsRefusedAndStaysAsItWas) {
  for (const char* tool : {"Write", "Edit"}) {
    SCOPED_TRACE(tool);
    // The second round writes this file again, which works only because the end of the first round
    // clears the read-only mark.
    Put("ro.txt", "keep");
    ASSERT_TRUE(SetFileAttributesW(base::Widen(Path("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
    auto r = std::string(tool) == "Write"
                 ? Run(ExecWrite, "Write", {{"path", "ro.txt"}, {"content", "changed"}})
                 : Run(ExecEdit, "Edit", {{"path", "ro.txt"}, {"old_string", "keep"}, {"new_string", "changed"}},
                       base::Sha256Hex("keep"));
    // Has to stop the test on success, as r.error is read right after it.
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error->code, "EXECUTION_ERROR");
    EXPECT_EQ(r.error->message, "open " + Path("ro.txt") + ": permission denied");
    EXPECT_EQ(Get("ro.txt"), "keep");
    EXPECT_NE(Attributes("ro.txt") & FILE_ATTRIBUTE_READONLY, 0u);
    // A refused change must not leave its temporary file in the workspace either.
    for (const auto& entry : fs::directory_iterator(ws_)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp-")) << entry.path().string();
    }
    // Takes the mark off for the next round, and because Windows does not delete a read-only file
    // in the ordinary way.
    ASSERT_TRUE(SetFileAttributesW(base::Widen(Path("ro.txt")).c_str(), FILE_ATTRIBUTE_NORMAL));
  }
}

TEST_F(WindowsFileTools, SearchResultsUseForwardSlashes) {
  Put("docs\\guide\\a.txt", "needle\r\n");
  Put("docs\\b.txt", "hay\n");
  // This file and the one under .git match the patterns by name and content but appear in no
  // expected result: both searches pass over these folders.
  Put("node_modules\\m\\a.txt", "needle\n");
  Put(".git\\a.txt", "needle\n");
  struct Case {
    protocol::ToolResultPayload (*fn)(const ToolCall&);
    const char* tool;
    base::Json input;
    std::string output;
  };
  // With a "path", Glob gives names relative to that folder ("a.txt"), while Grep still gives them
  // relative to the workspace ("docs/guide/a.txt").
  const Case cases[] = {
      {ExecGlob, "Glob", {{"pattern", "**/*.txt"}}, "docs/b.txt\ndocs/guide/a.txt"},
      {ExecGlob, "Glob", {{"pattern", "docs\\guide\\*"}}, "docs/guide/a.txt"},
      {ExecGlob, "Glob", {{"pattern", "*.txt"}, {"path", "docs\\guide"}}, "a.txt"},
      // The line keeps its "\r", and "$" does not match before it.
      {ExecGrep, "Grep", {{"pattern", "needle"}}, "docs/guide/a.txt:1:needle\r"},
      {ExecGrep, "Grep", {{"pattern", "needle$"}}, ""},
      {ExecGrep, "Grep", {{"pattern", "needle"}, {"path", "docs\\guide\\a.txt"}}, "docs/guide/a.txt:1:needle\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto r = Run(c.fn, c.tool, c.input);
    // Finding nothing counts as success too, with empty output, as in the row for "needle$".
    ASSERT_TRUE(r.ok) << r.error->message;
    EXPECT_EQ(r.output, c.output);
  }
}

}  // namespace
}  // namespace zu::runner
