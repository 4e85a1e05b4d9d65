#include <algorithm>
#include <memory>
#include <mutex>

#include "base/curl_api_posix.h"
#include "base/env.h"
#include "base/http_client.h"
#include "base/strings.h"

namespace zu::base {
namespace {

using std::chrono::milliseconds;

struct EasyDeleter {
  void operator()(CURL* h) const { Curl().easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { Curl().multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};

// What the callbacks fill while one transfer runs.
struct Exchange {
  const Context* ctx;
  size_t cap;
  HttpResponse resp;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const size_t room = t->cap - t->resp.body.size();
  if (n <= room) {
    t->resp.body.append(data, n);
    return n;
  }
  // Keep what fits and stop reading: the rest of an oversized body is never taken in.
  t->resp.body.append(data, room);
  t->resp.truncated = true;
  return 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head (after a 1xx): only the last one describes the answer.
    t->resp.headers.clear();
    t->resp.reason.clear();
    const size_t sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      const size_t sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->resp.reason = std::string(TrimSpace(line.substr(sp2 + 1)));
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1))));
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->ctx->Done() ? 1 : 0;
}

// Lets a cancellation on another thread interrupt the poll at once; detached from the
// multi handle before that handle goes away.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
};

// libcurl ignores the upper-case HTTP_PROXY on purpose: a CGI program gets the client's
// "Proxy:" header in that variable. Outside CGI it is the usual setting, so it is honoured
// when no lower-case http_proxy is set and REQUEST_METHOD (the CGI marker) is absent.
std::string UpperHttpProxy(std::string_view url) {
  if (!EqualFold(url.substr(0, std::min<size_t>(url.size(), 7)), "http://")) return "";
  if (!Getenv("http_proxy").empty() || !Getenv("REQUEST_METHOD").empty()) return "";
  return Getenv("HTTP_PROXY");
}

}  // namespace

std::string HttpClient::TransportUnavailable() {
  if (Curl().ok) return "";
  return "cannot load libcurl: " + Curl().loadError;
}

std::expected<HttpResponse, HttpClient::TransferError> HttpClient::Transfer(const Context& ctx, const HttpRequest& req,
                                                                            milliseconds limit, bool direct) {
  using Kind = TransferError::Kind;
  auto fail = [](Kind kind, std::string text) { return std::unexpected(TransferError{kind, std::move(text)}); };
  std::unique_ptr<CURL, EasyDeleter> easy(Curl().easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(Curl().multi_init());
  if (!easy || !multi) return fail(Kind::kSetup, "cannot start an HTTP transfer");
  CURL* h = easy.get();

  Exchange t{&ctx, req.maxBodyBytes, {}};
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = Curl().slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [k, v] : req.headers) addHeader(k + ": " + v);
  // No "Expect: 100-continue" round trip: the peers here answer at once.
  addHeader("Expect:");

  Curl().easy_setopt(h, CURLOPT_URL, req.url.c_str());
  Curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  Curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(1, limit.count())));
  Curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  Curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  Curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  Curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  Curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  Curl().easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // A proxy's answer to CONNECT is not the server's answer.
  Curl().easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const std::string upperProxy = UpperHttpProxy(req.url);
  if (direct) {
    Curl().easy_setopt(h, CURLOPT_NOPROXY, "*");
  } else if (!upperProxy.empty()) {
    Curl().easy_setopt(h, CURLOPT_PROXY, upperProxy.c_str());
  }
  const std::string caFile = Getenv("SSL_CERT_FILE");
  if (!caFile.empty()) Curl().easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  const std::string caDir = Getenv("SSL_CERT_DIR");
  if (!caDir.empty()) Curl().easy_setopt(h, CURLOPT_CAPATH, caDir.c_str());

  const bool sendsBody = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  if (sendsBody) {
    Curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    Curl().easy_setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
    if (req.method != "POST") Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "HEAD") {
    Curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (req.method != "GET") {
    Curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  Curl().multi_add_handle(multi.get(), h);
  auto waker = std::make_shared<Waker>();
  waker->multi = multi.get();
  // A child of the caller's context holds the wake-up callback, so the callback dies with
  // this call instead of piling up on a long-lived context.
  const Context watch = ctx.WithCancel();
  watch.OnDone([waker] {
    std::lock_guard lock(waker->mu);
    if (waker->multi != nullptr) Curl().multi_wakeup(waker->multi);
  });

  CURLcode result = CURLE_OK;
  bool finished = false;
  std::string multiFailure;
  while (!finished) {
    int running = 0;
    const CURLMcode mc = Curl().multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      multiFailure = Curl().multi_strerror(mc);
      break;
    }
    int left = 0;
    while (CURLMsg* msg = Curl().multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx.Done()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // The poll wakes for socket activity, for a cancellation (curl_multi_wakeup), and at
    // least every 100 ms so that a passed deadline is noticed.
    Curl().multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  {
    std::lock_guard lock(waker->mu);
    waker->multi = nullptr;
  }
  Curl().multi_remove_handle(multi.get(), h);

  if (!multiFailure.empty()) return fail(Kind::kSetup, multiFailure);
  if (result == CURLE_WRITE_ERROR && t.resp.truncated) result = CURLE_OK;
  if (result == CURLE_OPERATION_TIMEDOUT) return fail(Kind::kTimedOut, Curl().easy_strerror(result));
  if (result != CURLE_OK) {
    return fail(Kind::kTransfer, errbuf[0] != '\0' ? std::string(errbuf) : std::string(Curl().easy_strerror(result)));
  }
  long code = 0;
  Curl().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  t.resp.status = static_cast<int>(code);
  return std::move(t.resp);
}

}  // namespace zu::base
