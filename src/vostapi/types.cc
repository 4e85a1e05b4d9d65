#include "vostapi/types.h"

namespace zu::vostapi {

std::string Error::Text() const {
  if (message.empty()) return code;
  return code + ": " + message;
}

base::Error Error::AsError() const { return base::Error::Typed(*this, Text()); }

}  // namespace zu::vostapi
