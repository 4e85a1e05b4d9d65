#pragma once
// The hand-made command-line grammar: a command word, a few options with values, on/off
// switches, everything else positional.

#include <string>
#include <utility>
#include <vector>

#include "base/option_map.h"

namespace zu::cmd {

// Never fails: unexpected arguments are dropped or stored.
std::pair<std::string, base::OptionMap> ParseArgs(const std::vector<std::string>& args);
bool IsBoolFlag(const std::string& key);

}  // namespace zu::cmd
