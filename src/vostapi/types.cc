#include "vostapi/types.h"

namespace zu::vostapi {

std::string Error::Text() const {
  if (Message.empty()) return Code;
  return Code + ": " + Message;
}

base::Error Error::AsError() const { return base::Error::Typed(*this, Text()); }

}  // namespace zu::vostapi
