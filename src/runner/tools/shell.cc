/*
 * Decides which environment variables a command may see. One predicate, WithheldFromCommands,
 * holds the rules; SanitizedBashEnv filters the process environment through it, and
 * WithheldVariableNames reports what it removed. Both read the environment afresh on each call, so
 * they agree only while it and the allow list stay the same.
 */
#include "runner/tools/shell.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/strings.h"

namespace zu::runner {
namespace {

// Compared lower-cased: variable names are matched in any letter case.
constexpr std::array<std::string_view, 5> kHiddenPrefixes = {"zu_", "drel_", "vost_", "anthropic_", "claude_code_"};
// Each opens a door out of the sandbox: an agent that signs with a hidden key, the session
// bus that starts anything, a display that takes keystrokes.
constexpr std::array<std::string_view, 6> kDoorNames = {"ssh_auth_sock", "gpg_agent_info",  "dbus_session_bus_address",
                                                        "display",       "wayland_display", "xauthority"};
constexpr std::array<std::string_view, 5> kSecretWords = {"token", "secret", "password", "passwd", "credential"};

bool Own(const std::string& lower) {
  return std::ranges::any_of(kHiddenPrefixes, [&lower](std::string_view p) { return lower.starts_with(p); });
}

}  // namespace

// The order of the tests matters: own prefixes come before the allow list, so allowing ZU_TOKEN
// still withholds it, while allowing GITHUB_TOKEN releases it from the later tests.
bool WithheldFromCommands(std::string_view name, const std::vector<std::string>& allow) {
  const std::string lower = base::ToLower(name);
  if (Own(lower)) return true;
  if (std::ranges::any_of(allow, [name](const std::string& a) { return base::EqualFold(a, name); })) return false;
  if (std::ranges::find(kDoorNames, std::string_view(lower)) != kDoorNames.end()) return true;
  if (lower.ends_with("_key")) return true;
  // Matches anywhere in the name, so TOKENIZER_PATH is withheld too unless allowed.
  return std::ranges::any_of(kSecretWords, [&lower](std::string_view w) { return lower.find(w) != std::string::npos; });
}

std::vector<std::string> SanitizedBashEnv(const std::vector<std::string>& allow) {
  std::vector<std::string> out;
  for (std::string& entry : ProcessEnvironment()) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // An entry starting with "=" has an empty name, which no rule withholds, so it is kept.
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
    // Own names are filtered here because the predicate's result does not say which rule matched.
    if (!Own(base::ToLower(name)) && WithheldFromCommands(name, allow)) names.push_back(name);
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace zu::runner
