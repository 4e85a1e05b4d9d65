#include "runner/tools/backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/env_sandbox.h"

namespace zu::runner {
namespace {

namespace fs = std::filesystem;

// Files as name -> size under `root`, names relative to it.
std::map<std::string, uint64_t> Held(const std::string& root) {
  std::map<std::string, uint64_t> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = e.file_size();
  }
  return out;
}

TEST(PruneBackups, OldestGoFirstUntilWithinTheBudget) {
  struct Case {
    const char* name;
    std::map<std::string, uint64_t> files;  // relative path -> size
    uint64_t budget;
    bool sessions;
    std::map<std::string, uint64_t> want;
    uint64_t held;
  } cases[] = {
      {"within the budget nothing goes",
       {{"20240101T000000.000Z_a.bak", 10}, {"20240102T000000.000Z_b.bak", 10}},
       20,
       false,
       {{"20240101T000000.000Z_a.bak", 10}, {"20240102T000000.000Z_b.bak", 10}},
       20},
      {"the oldest go first",
       {{"20240103T000000.000Z_c.bak", 10}, {"20240101T000000.000Z_a.bak", 10}, {"20240102T000000.000Z_b.bak", 10}},
       15,
       false,
       {{"20240103T000000.000Z_c.bak", 10}},
       10},
      {"a write under way is not counted or removed",
       {{"20240101T000000.000Z_a.bak", 10}, {".tmp-abcdef012345", 100}},
       10,
       false,
       {{"20240101T000000.000Z_a.bak", 10}, {".tmp-abcdef012345", 100}},
       10},
      {"sessions count together; an emptied one goes",
       {{"s1/20240101T000000.000Z_a.bak", 10},
        {"s2/20240102T000000.000Z_b.bak", 10},
        {"s2/20240103T000000.000Z_c.bak", 10}},
       20,
       true,
       {{"s2/20240102T000000.000Z_b.bak", 10}, {"s2/20240103T000000.000Z_c.bak", 10}},
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zu::testing::EnvSandbox sandbox;
    const std::string root = sandbox.Root() + "/backups";
    fs::create_directories(root);
    for (const auto& [name, size] : c.files)
      zu::testing::EnvSandbox::WriteFile(root + "/" + name, std::string(size, 'x'), 0600);
    EXPECT_EQ(PruneBackups(root, c.budget, c.sessions), c.held);
    EXPECT_EQ(Held(root), c.want);
    if (c.sessions) {
      EXPECT_FALSE(fs::exists(root + "/s1"));
    }
  }
}

}  // namespace
}  // namespace zu::runner
