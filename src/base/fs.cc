/*
 * Words errno values for messages: PathError puts operation and path before ErrnoText's wording
 * and keeps the number as the typed part.
 */
#include "base/fs.h"

#include <cstring>

namespace zu::base {

std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error PathError(std::string_view op, std::string_view path, int err) {
  return Error::Typed(SysErrno{err}, std::string(op) + " " + std::string(path) + ": " + ErrnoText(err));
}

}  // namespace zu::base
