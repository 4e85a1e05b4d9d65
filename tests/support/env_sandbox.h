/*
 * Gives a test its own directory tree and puts the process environment back when the object is
 * destroyed. Each variable is recorded before its first change, so later calls to Set need no
 * cleanup of their own. The environment is shared by the whole process, so sandboxes that overlap
 * must be destroyed in reverse order.
 */
#pragma once
// A temporary home (HOME, and USERPROFILE for the Windows build) and a clean set of zu's
// environment variables for one test. Paths are built with the platform's separator.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"

namespace zu::testing {

class EnvSandbox {
 public:
  EnvSandbox() {
    // mkdtemp fills in the X's in place, so it needs a writable string. The directory is made
    // before TMPDIR is cleared below.
    std::string tmpl = base::JoinPath(base::TempDir(), "zu-test-XXXXXX");
    root_ = mkdtemp(tmpl.data());
    home_ = base::JoinPath(root_, "home");
    std::filesystem::create_directories(home_);
    for (const char* n : kVars) Save(n);
    for (const char* n : kVars) unsetenv(n);
    Set("HOME", home_);
    Set("USERPROFILE", home_);
  }
  ~EnvSandbox() {
    // The flag tells a variable that was set but empty from one that was not set.
    for (auto& [name, value, had] : saved_) {
      if (had)
        setenv(name.c_str(), value.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    // The error_code form reports failure without throwing, which matters in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  void Set(const char* name, const std::string& value) {
    Save(name);
    setenv(name, value.c_str(), 1);
  }
  const std::string& Root() const { return root_; }
  const std::string& Home() const { return home_; }

  static void WriteFile(const std::string& path, const std::string& text, int mode = 0600) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;  // the bytes given, "\n" untranslated on Windows
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
  }

 private:
  static constexpr const char* kVars[] = {
      "ZU_CONFIG",          "DREL_CONFIG", "ZU_HOME",       "DREL_HOME", "ZU_GATEWAY", "DREL_GATEWAY",
      "VOST_SERVER_CONFIG", "ZU_INSECURE", "DREL_INSECURE", "TMPDIR",    "HOME",       "USERPROFILE"};
  void Save(const char* name) {
    for (auto& s : saved_) {
      // The first record wins: a test's Set("HOME", ...) must not replace the original value with
      // the sandbox's.
      if (std::get<0>(s) == name) return;
    }
    const char* v = getenv(name);
    saved_.emplace_back(name, v ? v : "", v != nullptr);
  }
  std::string root_, home_;
  std::vector<std::tuple<std::string, std::string, bool>> saved_;
};

}  // namespace zu::testing
