#include "runner/tools/shell.h"

#include <array>
#include <string_view>

namespace zu::runner {
namespace {

constexpr std::array<std::string_view, 5> kHiddenPrefixes = {"ZU_", "DREL_", "VOST_", "ANTHROPIC_", "CLAUDE_CODE_"};

}  // namespace

std::vector<std::string> SanitizedBashEnv() {
  std::vector<std::string> out;
  for (std::string& entry : ProcessEnvironment()) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string upper = entry.substr(0, eq);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    bool hidden = false;
    for (std::string_view p : kHiddenPrefixes) hidden = hidden || upper.starts_with(p);
    if (!hidden) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zu::runner
