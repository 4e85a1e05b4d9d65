#pragma once
// The session API: exchanges the signed-in user's session token for a new remote session.

#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "vostapi/types.h"

namespace zu::vostapi {

class Client;
// Adjusts a new client before use (tests replace the HTTP client).
using Option = std::function<void(Client&)>;

// Validates the gateway's HTTP base URL (http or https, with a host) and builds a client.
[[nodiscard]] base::Result<Client> New(std::string_view baseUrl, std::initializer_list<Option> options = {});

class Client {
 public:
  // The normalised base URL, without a trailing "/".
  const std::string& BaseUrl() const { return base_; }

  // POST /auth/session with the token in the body only. Fails with a vostapi::Error for
  // a refusal or a blank token, otherwise with a "vostapi: " text; never follows a redirect.
  [[nodiscard]] base::Result<Tokens> Session(const base::Context& ctx, std::string_view token) const;

  // 15-second total limit per exchange, redirects handed back.
  base::HttpClient http{std::chrono::seconds(15)};

 private:
  friend base::Result<Client> New(std::string_view baseUrl, std::initializer_list<Option> options);
  std::string base_;
};

}  // namespace zu::vostapi
