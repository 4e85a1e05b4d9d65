#pragma once
// One HTTP/1.1 request and its answer. Every client has a fixed total time limit, never
// follows redirects (a 3xx comes back as it arrived, so a token is never carried to another
// address), honours the caller's cancellation and deadline, and takes proxies and trust roots
// from the usual environment variables. The policy is here (http_client.cc); the platform's
// HTTP stack carries one exchange (http_client_posix.cc: libcurl loaded on first use).

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zu::base {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  // Bytes of the answer body kept; the rest is not read.
  size_t maxBodyBytes = 1 << 20;
};

struct HttpResponse {
  int status = 0;
  // The reason phrase as the server sent it ("" when it sent none).
  std::string reason;
  HttpHeaders headers;
  std::string body;
  // True when the body was longer than the request's cap and was cut.
  bool truncated = false;

  // The first header of that name, compared without letter case; "" when absent.
  std::string Header(std::string_view name) const;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout = std::chrono::seconds(15)) : timeout_(timeout) {}

  // Sends the request and reads the answer. Fails only when no complete answer head
  // arrived or the body could not be read: connection, TLS, time limit, cancellation.
  // A cancelled or expired context puts its own error (kCanceled, kDeadlineExceeded)
  // into the chain.
  [[nodiscard]] Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) const;

  std::chrono::milliseconds Timeout() const { return timeout_; }

  // How one exchange failed below the policy. kSetup is reported as it is; a kTransfer or
  // kTimedOut failure gives way to the caller's cancellation or deadline when that is due.
  // Public only for the platforms' own helpers; callers see Do's errors.
  struct TransferError {
    enum class Kind { kSetup, kTransfer, kTimedOut };
    Kind kind;
    std::string text;  // the stack's own reason, without the request in front
  };

 private:
  // "" when the platform's HTTP stack can be used, else why not.
  static std::string TransportUnavailable();
  // Runs one exchange on the platform's HTTP stack within `limit`, stopping early when `ctx`
  // is done; `direct` bypasses every proxy. The answer's body is cut at the request's cap.
  static std::expected<HttpResponse, TransferError> Transfer(const Context& ctx, const HttpRequest& req,
                                                             std::chrono::milliseconds limit, bool direct);

  std::chrono::milliseconds timeout_;
};

}  // namespace zu::base
