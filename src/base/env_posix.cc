#include <cstdlib>

#include "base/env.h"

namespace zu::base {

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace zu::base
