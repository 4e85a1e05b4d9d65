/*
 * Finds a program by trying the PATH folders in order, and builds the shell command on that
 * lookup, falling back to /bin/sh.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "base/env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "runner/tools/shell.h"

namespace zu::runner {

std::string FindInPath(const std::string& name) {
  std::string path = base::Getenv("PATH");
  if (path.empty()) return "";
  for (const std::string& dir : base::Split(path, ":")) {
    std::string candidate = base::JoinPath(dir.empty() ? "." : dir, name);
    struct stat st {};
    // Directories usually pass the X_OK test too, hence the regular-file check; stat follows
    // links, so a link to an executable counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

ProcessSpec NewShellCommand(const std::string& command) {
  ProcessSpec spec;
  spec.path = FindInPath("bash");
  if (spec.path.empty()) spec.path = "/bin/sh";
  spec.argv = {spec.path, "-c", command};
  return spec;
}

}  // namespace zu::runner
