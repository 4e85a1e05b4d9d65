#pragma once
// The log callback every layer accepts: a level ("info" is the only one used) and a
// message. Optional wherever it is taken: an empty function logs nothing.

#include <functional>
#include <string_view>

namespace zu::base {

using LogFn = std::function<void(std::string_view level, std::string_view message)>;

// Calls `log` when it is set.
inline void Log(const LogFn& log, std::string_view level, std::string_view message) {
  if (log) log(level, message);
}

}  // namespace zu::base
