#include "gateway/types.h"

#include "base/http_status.h"

namespace zu::gateway {

std::string Error::Text() const {
  if (message.empty()) return code;
  return code + ": " + message;
}

base::Error Error::AsError() const { return base::Error::Typed(*this, Text()); }

std::string Refusal::StatusLine() const { return base::StatusLine(status); }

std::string Refusal::Text() const { return "HTTP " + StatusLine() + (body.empty() ? "" : ": " + body); }

}  // namespace zu::gateway
