#include <windows.h>
// After windows.h, which defines the types it uses.
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/env.h"
#include "base/http_client.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/win_text_windows.h"

namespace zu::base {
namespace {

using std::chrono::milliseconds;

struct InternetHandle {
  HINTERNET h = nullptr;
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : h(handle) {}
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  ~InternetHandle() {
    if (h != nullptr) WinHttpCloseHandle(h);
  }
};

// WinHTTP's own errors (12xxx) have their texts in winhttp.dll, not in the system table.
std::string WinHttpErrorText(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buf = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS |
                           FORMAT_MESSAGE_MAX_WIDTH_MASK,
                       GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n > 0 && buf != nullptr) text = Narrow(std::wstring_view(buf, n));
    if (buf != nullptr) LocalFree(buf);
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n')) {
      text.pop_back();
    }
    if (!text.empty()) {
      if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
    return "winhttp error " + std::to_string(code);
  }
  return SystemErrorText(code);
}

std::string FirstEnv(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string v = Getenv(n);
    if (!v.empty()) return v;
  }
  return "";
}

// Whether NO_PROXY (a comma-separated list of hosts, ".domain" suffixes, "host:port" and "*")
// exempts `host`:`port` from the proxy.
bool NoProxyMatches(std::string_view host, std::string_view port) {
  const std::string list = FirstEnv({"NO_PROXY", "no_proxy"});
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string::npos) j = list.size();
    std::string_view entry = TrimSpace(std::string_view(list).substr(i, j - i));
    i = j + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string_view entryPort;
    if (const size_t colon = entry.rfind(':');
        colon != std::string_view::npos && entry.find(']') == entry.npos && entry.find(':') == colon) {
      entryPort = entry.substr(colon + 1);
      entry = entry.substr(0, colon);
    }
    if (!entryPort.empty() && entryPort != port) continue;
    if (entry.starts_with("*.")) entry.remove_prefix(1);
    if (entry.starts_with(".")) {
      if (host.size() > entry.size() && EqualFold(host.substr(host.size() - entry.size()), entry)) return true;
      if (EqualFold(host, entry.substr(1))) return true;
      continue;
    }
    if (EqualFold(host, entry)) return true;
    if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
        EqualFold(host.substr(host.size() - entry.size()), entry)) {
      return true;
    }
  }
  return false;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A proxy from the environment: "host:port" for WinHTTP and the credentials, if any.
struct EnvProxy {
  std::wstring server;
  std::wstring user;
  std::wstring password;
};

std::optional<EnvProxy> ProxyFromEnv(bool https, std::string_view host, std::string_view port) {
  std::string value = https ? FirstEnv({"HTTPS_PROXY", "https_proxy"}) : FirstEnv({"HTTP_PROXY", "http_proxy"});
  if (value.empty() || NoProxyMatches(host, port)) return std::nullopt;
  if (value.find("://") == std::string::npos) value = "http://" + value;
  auto parsed = ParseUrl(value);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  EnvProxy out;
  std::string server = parsed->host;
  server += ":" + (parsed->port.empty() ? std::string(parsed->scheme == "https" ? "443" : "80") : parsed->port);
  out.server = Widen(server);
  const size_t scheme = value.find("://") + 3;
  const size_t at = value.find('@', scheme);
  const size_t slash = value.find('/', scheme);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const std::string userinfo = value.substr(scheme, at - scheme);
    const size_t colon = userinfo.find(':');
    out.user = Widen(PercentDecode(userinfo.substr(0, colon)));
    if (colon != std::string::npos) out.password = Widen(PercentDecode(userinfo.substr(colon + 1)));
  }
  return out;
}

// The answer head as WinHTTP kept it: status line, then one header per line.
void ParseHead(std::string_view head, HttpResponse& resp) {
  bool first = true;
  while (!head.empty()) {
    size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 2);
    if (line.empty()) continue;
    if (first) {
      first = false;
      const size_t sp1 = line.find(' ');
      if (sp1 != std::string_view::npos) {
        const size_t sp2 = line.find(' ', sp1 + 1);
        if (sp2 != std::string_view::npos) resp.reason = std::string(TrimSpace(line.substr(sp2 + 1)));
      }
      continue;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1))));
    }
  }
}

using TransferResult = std::expected<HttpResponse, HttpClient::TransferError>;
using Kind = HttpClient::TransferError::Kind;

TransferResult Fail(Kind kind, std::string text) {
  return std::unexpected(HttpClient::TransferError{kind, std::move(text)});
}

// One exchange, shared by the caller and the thread that runs it. The time limit or a
// cancellation closes the request handle, which ends the WinHTTP call in progress on
// Windows; where a call ignores that (Wine), the caller stops waiting all the same and the
// thread finishes on its own.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  HINTERNET request = nullptr;           // guarded by mu; null once the exchange is over
  bool fired = false;                    // guarded by mu: the limit or a cancellation came first
  bool done = false;                     // guarded by mu
  std::optional<TransferResult> result;  // guarded by mu, set with done
};

TransferResult RunExchange(Exchange& ex, const HttpRequest& req, milliseconds limit, bool direct) {
  auto fail = Fail;
  auto url = ParseUrl(req.url);
  if (!url) return fail(Kind::kSetup, url.error().Text());
  const bool https = EqualFold(url->scheme, "https");
  if (!https && !EqualFold(url->scheme, "http"))
    return fail(Kind::kSetup, "unsupported protocol scheme " + Quote(url->scheme));
  const std::string portText = url->port.empty() ? std::string(https ? "443" : "80") : url->port;
  const int port = std::atoi(portText.c_str());
  const std::string& host = url->hostname;

  std::optional<EnvProxy> envProxy;
  if (!direct) envProxy = ProxyFromEnv(https, host, portText);
  // Without a proxy in the environment, the system's WinHTTP proxy setting applies.
  const DWORD access = direct     ? WINHTTP_ACCESS_TYPE_NO_PROXY
                       : envProxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                                  : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  InternetHandle session(WinHttpOpen(L"zu", access, envProxy ? envProxy->server.c_str() : WINHTTP_NO_PROXY_NAME,
                                     envProxy ? L"<local>" : WINHTTP_NO_PROXY_BYPASS, 0));
  if (session.h == nullptr)
    return fail(Kind::kSetup, "cannot start an HTTP transfer: " + WinHttpErrorText(GetLastError()));
  const int ms = static_cast<int>(std::clamp<int64_t>(limit.count(), 1, INT32_MAX));
  WinHttpSetTimeouts(session.h, ms, ms, ms, ms);

  InternetHandle connection(WinHttpConnect(session.h, Widen(host).c_str(), static_cast<INTERNET_PORT>(port), 0));
  if (connection.h == nullptr) return fail(Kind::kTransfer, WinHttpErrorText(GetLastError()));

  std::string target = url->path.empty() ? "/" : url->path;
  if (url->query) target += "?" + *url->query;
  InternetHandle request(WinHttpOpenRequest(connection.h, Widen(req.method).c_str(), Widen(target).c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            https ? WINHTTP_FLAG_SECURE : 0));
  if (request.h == nullptr) return fail(Kind::kTransfer, WinHttpErrorText(GetLastError()));
  // A 3xx comes back as it arrived: a token is never carried to another address.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD disable = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable);
  if (envProxy && !envProxy->user.empty()) {
    WinHttpSetOption(request.h, WINHTTP_OPTION_PROXY_USERNAME, envProxy->user.data(),
                     static_cast<DWORD>(envProxy->user.size()));
    WinHttpSetOption(request.h, WINHTTP_OPTION_PROXY_PASSWORD, envProxy->password.data(),
                     static_cast<DWORD>(envProxy->password.size()));
  }

  std::wstring headers;
  for (const auto& [k, v] : req.headers) headers += Widen(k + ": " + v + "\r\n");

  {
    std::lock_guard lock(ex.mu);
    if (ex.fired) return fail(Kind::kTimedOut, "operation timed out");
    ex.request = request.h;
  }
  // Whether the handle is still ours to close; afterwards the caller cannot touch it.
  auto settle = [&] {
    std::lock_guard lock(ex.mu);
    if (ex.request == nullptr) request.h = nullptr;  // closed on the caller's side
    ex.request = nullptr;
    return ex.fired;
  };
  auto failure = [&](DWORD code) {
    if (settle()) return fail(Kind::kTimedOut, "operation timed out");
    if (code == ERROR_WINHTTP_TIMEOUT) return fail(Kind::kTimedOut, WinHttpErrorText(code));
    return fail(Kind::kTransfer, WinHttpErrorText(code));
  };

  BOOL ok = WinHttpSendRequest(request.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                               headers.empty() ? 0 : static_cast<DWORD>(-1L),
                               req.body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(req.body.data()),
                               static_cast<DWORD>(req.body.size()), static_cast<DWORD>(req.body.size()), 0);
  if (!ok) return failure(GetLastError());
  if (!WinHttpReceiveResponse(request.h, nullptr)) return failure(GetLastError());

  HttpResponse resp;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failure(GetLastError());
  }
  resp.status = static_cast<int>(status);
  size = 0;
  WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (size > 0) {
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(request.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                            WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(size / sizeof(wchar_t));
      ParseHead(Narrow(raw), resp);
    }
  }

  if (req.method != "HEAD") {
    char buf[16384];
    while (true) {
      const size_t room = req.maxBodyBytes - resp.body.size();
      // One byte past the cap tells a body of exactly the cap from a longer one (and a cap of
      // SIZE_MAX, "no cap", must not wrap round to a read of nothing).
      const DWORD want = static_cast<DWORD>(room >= sizeof buf ? sizeof buf : room + 1);
      DWORD got = 0;
      if (!WinHttpReadData(request.h, buf, want, &got)) return failure(GetLastError());
      if (got == 0) break;
      if (got > room) {
        // Keep what fits and stop reading: the rest of an oversized body is never taken in.
        resp.body.append(buf, room);
        resp.truncated = true;
        break;
      }
      resp.body.append(buf, got);
    }
  }
  settle();
  return resp;
}

}  // namespace

std::string HttpClient::TransportUnavailable() { return ""; }

TransferResult HttpClient::Transfer(const Context& ctx, const HttpRequest& req, milliseconds limit, bool direct) {
  auto ex = std::make_shared<Exchange>();
  // A child of the caller's context carries the wake-up callback, so the callback dies with
  // this call instead of piling up on a long-lived context.
  const Context watch = ctx.WithCancel();
  watch.OnDone([ex] {
    std::lock_guard lock(ex->mu);
    if (ex->done) return;
    ex->fired = true;
    ex->cv.notify_all();
  });
  // The thread owns a copy of everything it reads, since the caller may stop waiting first.
  std::thread([ex, req, limit, direct] {
    TransferResult result = RunExchange(*ex, req, limit, direct);
    std::lock_guard lock(ex->mu);
    ex->result = std::move(result);
    ex->done = true;
    ex->cv.notify_all();
  }).detach();

  // The context's deadline is only noticed when looked at, so the wait keeps its own; a
  // cancellation wakes it through the callback.
  const auto deadline = Context::Clock::now() + limit;
  std::unique_lock lock(ex->mu);
  ex->cv.wait_until(lock, deadline, [&] { return ex->done || ex->fired; });
  if (!ex->done) {
    ex->fired = true;
    // Closing the handle can itself wait for the call in progress (Wine), so it happens on a
    // thread of its own, never on the caller's or under the lock.
    if (HINTERNET request = std::exchange(ex->request, nullptr); request != nullptr) {
      std::thread([request] { WinHttpCloseHandle(request); }).detach();
    }
  }
  if (ex->done && !ex->fired) return std::move(*ex->result);
  // The limit or a cancellation came first; which one it was is the caller's to tell.
  return Fail(Kind::kTimedOut, "operation timed out");
}

}  // namespace zu::base
