#include "login/machine_guid.h"

#include <vector>

#include "base/strings.h"
#include "login/fingerprint.h"

namespace zu::login {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !IsBlank(line[j])) ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

std::string ParseMachineGuid(std::string_view regOutput) {
  while (!regOutput.empty()) {
    const size_t nl = regOutput.find('\n');
    const std::string_view line = regOutput.substr(0, nl);
    regOutput.remove_prefix(nl == std::string_view::npos ? regOutput.size() : nl + 1);
    const auto fields = Fields(line);
    if (fields.size() > 2 && base::EqualFold(fields.front(), "MachineGuid")) return std::string(fields.back());
  }
  return "";
}

std::string MachineIdFromRegOutput(const std::optional<std::string>& regOutput) {
  if (regOutput) {
    std::string id = ParseMachineGuid(*regOutput);
    if (!id.empty()) return id;
  }
  return MachineIdFallback();
}

}  // namespace zu::login
