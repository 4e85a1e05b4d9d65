// What Write and Edit keep of the file they change: its write permission as the kernel
// applies it to the user, its other names, its owner and group. Permission checks run as
// an unprivileged user, since root passes every one of them.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/unprivileged.h"
#include "tool_fixture.h"

namespace zu::runner {
namespace {

using testing::ToolFn;
using testing::ToolTest;
using zu::testing::kOtherUser;
using zu::testing::RunAs;
using zu::testing::RunningAsRoot;
using zu::testing::TestUser;
using zu::testing::UnprivilegedUser;

struct FileState {
  std::string content;
  uid_t uid = 0;
  gid_t gid = 0;
  int mode = 0;
  ino_t ino = 0;
};

FileState StateOf(const std::string& path) {
  FileState s;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return s;
  s.content = base::ReadFile(path).value_or("<unreadable>");
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.mode = static_cast<int>(st.st_mode & 07777);
  s.ino = st.st_ino;
  return s;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// "ok", or the error's code and message: the form a child process hands back.
std::string Outcome(const protocol::ToolResultPayload& r) {
  return r.ok ? "ok" : r.error->code + " " + r.error->message;
}

enum class Owner { kUser, kOther };
enum class Change { kInPlace, kReplaced, kNone };

struct PermissionCase {
  const char* name;
  const char* tool;
  Owner owner;
  bool groupIsUsers;  // the file's group is the user's own group
  int mode;
  int dirMode;  // the folder holding the file, owned by the user
  Change change;
};

class FileWriteTest : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    user_ = UnprivilegedUser();
    // The user reaches the workspace through the sandbox and owns it and the backups.
    ASSERT_EQ(::chmod(sandbox_.Root().c_str(), 0711), 0);
    ASSERT_EQ(::chown(ws_.c_str(), user_.uid, user_.gid), 0);
    std::filesystem::create_directories(backups_);
    ASSERT_EQ(::chown(backups_.c_str(), user_.uid, user_.gid), 0);
  }

  // Runs one case: the file ws/d/f.txt holds "old one", the tool makes it "new one".
  void Check(const PermissionCase& c) {
    SCOPED_TRACE(c.name);
    const std::string dir = ws_ + "/d";
    const std::string file = dir + "/f.txt";
    std::filesystem::remove_all(dir);
    Put("d/f.txt", "old one");
    const TestUser owner = c.owner == Owner::kUser ? user_ : kOtherUser;
    ASSERT_EQ(::chown(dir.c_str(), user_.uid, user_.gid), 0);
    ASSERT_EQ(::chown(file.c_str(), owner.uid, c.groupIsUsers ? user_.gid : kOtherUser.gid), 0);
    ASSERT_EQ(::chmod(file.c_str(), static_cast<mode_t>(c.mode)), 0);
    ASSERT_EQ(::chmod(dir.c_str(), static_cast<mode_t>(c.dirMode)), 0);
    const FileState before = StateOf(file);

    base::Json input = {{"path", "d/f.txt"}};
    ToolFn fn = ExecWrite;
    if (std::string(c.tool) == "Edit") {
      fn = ExecEdit;
      input["old_string"] = "old";
      input["new_string"] = "new";
    } else {
      input["content"] = "new one";
    }
    auto outcome = RunAs(user_, [&] { return Outcome(Run(fn, c.tool, input)); });
    ASSERT_TRUE(outcome.has_value()) << "the child could not run as the unprivileged user";

    const FileState after = StateOf(file);
    if (c.change == Change::kNone) {
      EXPECT_EQ(*outcome, "EXECUTION_ERROR open " + file + ": permission denied");
      EXPECT_EQ(after.content, "old one");
    } else {
      EXPECT_EQ(*outcome, "ok");
      EXPECT_EQ(after.content, "new one");
    }
    // Whatever happened, the file is still the user's or the other user's, with its group
    // and mode, and no temporary file is left beside it.
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(after.mode, before.mode);
    if (c.change == Change::kReplaced) {
      EXPECT_NE(after.ino, before.ino);
    } else {
      EXPECT_EQ(after.ino, before.ino);
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"f.txt"});
  }

  TestUser user_{};
};

// The user's own files: refused exactly where opening the file for writing is refused, and
// otherwise changed in content only.
TEST_F(FileWriteTest, OwnFileWritePermissionAsTheKernelAppliesIt) {
  const PermissionCase cases[] = {
      {"read-only, Write", "Write", Owner::kUser, true, 0444, 0755, Change::kNone},
      {"read-only, Edit", "Edit", Owner::kUser, true, 0444, 0755, Change::kNone},
      // The owner's bits decide for the owner, whatever the group's and others' say.
      {"owner may not, group may", "Write", Owner::kUser, true, 0464, 0755, Change::kNone},
      {"owner may not, others may", "Edit", Owner::kUser, true, 0446, 0755, Change::kNone},
      {"read-only in a read-only folder", "Write", Owner::kUser, true, 0444, 0555, Change::kNone},
      {"writable", "Write", Owner::kUser, true, 0644, 0755, Change::kReplaced},
      {"writable, Edit", "Edit", Owner::kUser, true, 0600, 0755, Change::kReplaced},
      {"writable in a read-only folder", "Write", Owner::kUser, true, 0644, 0555, Change::kInPlace},
      {"writable in a read-only folder, Edit", "Edit", Owner::kUser, true, 0640, 0555, Change::kInPlace},
      // Writing a file clears its set-user-ID and set-group-ID bits unless root writes it.
      {"set-user-ID", "Write", Owner::kUser, true, 04755, 0755, Change::kReplaced},
      {"set-group-ID, Edit", "Edit", Owner::kUser, true, 02750, 0755, Change::kReplaced},
  };
  for (const auto& c : cases) Check(c);
}

// Another user's files: written only through a permission the user has, and never taken
// over by the user. Only root can make a file that belongs to someone else.
TEST_F(FileWriteTest, OtherUsersFileKeepsItsOwner) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give a file to another user";
  const PermissionCase cases[] = {
      {"through group permission", "Write", Owner::kOther, true, 0664, 0755, Change::kInPlace},
      {"through group permission, Edit", "Edit", Owner::kOther, true, 0660, 0755, Change::kInPlace},
      {"through others' permission", "Write", Owner::kOther, false, 0646, 0755, Change::kInPlace},
      {"group may only read", "Write", Owner::kOther, true, 0644, 0755, Change::kNone},
      {"group may only read, Edit", "Edit", Owner::kOther, true, 0644, 0755, Change::kNone},
      // The user's group on someone else's file: the group stays, the owner stays.
      {"user's own file, foreign group", "Write", Owner::kUser, false, 0644, 0755, Change::kInPlace},
  };
  for (const auto& c : cases) Check(c);
}

// Every name of a hard-linked file reads the new content, through whichever name it was
// written, and the names stay one file.
TEST_F(ToolTest, WriteAndEditKeepHardLinksTogether) {
  struct {
    const char* tool;
    ToolFn fn;
    base::Json input;
  } cases[] = {
      {"Write", ExecWrite, {{"path", "a.txt"}, {"content", "new one"}}},
      {"Edit", ExecEdit, {{"path", "a.txt"}, {"old_string", "old"}, {"new_string", "new"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    std::filesystem::remove_all(ws_);
    Put("a.txt", "old one");
    std::filesystem::create_directories(ws_ + "/sub");
    ASSERT_EQ(::link((ws_ + "/a.txt").c_str(), (ws_ + "/sub/b.txt").c_str()), 0);
    auto r = Run(c.fn, c.tool, c.input);
    ASSERT_TRUE(r.ok) << r.error->message;
    EXPECT_EQ(Get("a.txt"), "new one");
    EXPECT_EQ(Get("sub/b.txt"), "new one");
    const FileState a = StateOf(ws_ + "/a.txt");
    const FileState b = StateOf(ws_ + "/sub/b.txt");
    EXPECT_EQ(a.ino, b.ino);
    EXPECT_EQ(Names(ws_), (std::vector<std::string>{"a.txt", "sub"}));
  }
}

}  // namespace
}  // namespace zu::runner
