#include "runner/security/path_rules.h"

#include <deque>
#include <string>

#include "base/strings.h"

namespace zu::runner {

bool RunsLaterInGit(std::string_view relative) {
  const std::deque<std::string> parts = SplitPathParts(relative).components;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!base::EqualFold(parts[i], ".git")) continue;
    const std::string& next = parts[i + 1];
    if (base::EqualFold(next, "hooks")) return true;
    if (base::EqualFold(next, "config") && i + 2 == parts.size()) return true;
    if (base::EqualFold(next, "info") && i + 3 == parts.size() && base::EqualFold(parts[i + 2], "attributes")) {
      return true;
    }
  }
  return false;
}

}  // namespace zu::runner
