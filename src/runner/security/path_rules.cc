#include "runner/security/path_rules.h"

#include <string>
#include <vector>

#include "base/strings.h"

namespace zu::runner {

bool RunsLaterInGit(std::string_view relative) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : relative) {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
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
