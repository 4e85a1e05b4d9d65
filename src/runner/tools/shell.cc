#include "runner/tools/shell.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zu::runner {
namespace {

constexpr std::array<std::string_view, 5> kHiddenPrefixes = {"ZU_", "DREL_", "VOST_", "ANTHROPIC_", "CLAUDE_CODE_"};
// Each opens a door out of the sandbox: an agent that signs with a hidden key, the session
// bus that starts anything, a display that takes keystrokes.
constexpr std::array<std::string_view, 6> kDoorNames = {"SSH_AUTH_SOCK", "GPG_AGENT_INFO",  "DBUS_SESSION_BUS_ADDRESS",
                                                        "DISPLAY",       "WAYLAND_DISPLAY", "XAUTHORITY"};
constexpr std::array<std::string_view, 5> kSecretWords = {"TOKEN", "SECRET", "PASSWORD", "PASSWD", "CREDENTIAL"};

std::string Upper(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

bool Own(const std::string& upper) {
  return std::ranges::any_of(kHiddenPrefixes, [&upper](std::string_view p) { return upper.starts_with(p); });
}

}  // namespace

bool WithheldFromCommands(std::string_view name, const std::vector<std::string>& allow) {
  const std::string upper = Upper(name);
  if (Own(upper)) return true;
  if (std::ranges::any_of(allow, [&upper](const std::string& a) { return Upper(a) == upper; })) return false;
  if (std::ranges::find(kDoorNames, std::string_view(upper)) != kDoorNames.end()) return true;
  if (upper.ends_with("_KEY")) return true;
  return std::ranges::any_of(kSecretWords, [&upper](std::string_view w) { return upper.find(w) != std::string::npos; });
}

std::vector<std::string> SanitizedBashEnv(const std::vector<std::string>& allow) {
  std::vector<std::string> out;
  for (std::string& entry : ProcessEnvironment()) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (!WithheldFromCommands(std::string_view(entry).substr(0, eq), allow)) out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> WithheldVariableNames(const std::vector<std::string>& allow) {
  std::vector<std::string> names;
  for (const std::string& entry : ProcessEnvironment()) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = entry.substr(0, eq);
    if (!Own(Upper(name)) && WithheldFromCommands(name, allow)) names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace zu::runner
