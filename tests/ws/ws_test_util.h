#pragma once
// Shared pieces of the WebSocket tests: dialling the raw server and collecting messages.

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_server.h"
#include "ws/conn.h"

namespace zu::ws {

using namespace std::chrono_literals;
using testsupport::ClientFrame;
using testsupport::RawServer;

// Messages a connection delivered, waitable from the test thread.
class MessageLog {
 public:
  void Add(const std::string& m) {
    std::lock_guard l(mu_);
    messages_.push_back(m);
    cv_.notify_all();
  }
  bool WaitCount(size_t n, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return messages_.size() >= n; });
  }
  std::vector<std::string> Messages() {
    std::lock_guard l(mu_);
    return messages_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
};

struct Dialed {
  base::Result<std::shared_ptr<Conn>> conn;
  std::string request;
};

// Dials the raw server and lets it answer with a proper 101; `extra` follows the answer.
inline Dialed DialUpgraded(RawServer& srv, const std::vector<std::pair<std::string, std::string>>& headers = {},
                           std::string_view extra = "") {
  auto fut = std::async(std::launch::async, [&] { return Conn::Dial(srv.Url("/ws"), headers, 5000ms); });
  Dialed d{base::Fail("not dialled"), ""};
  if (srv.Accept()) {
    d.request = srv.ReadRequest();
    if (!d.request.empty()) srv.SendUpgrade(d.request, extra);
  }
  d.conn = fut.get();
  return d;
}

// Dials and lets the server answer with `response` verbatim.
inline Dialed DialAnswered(RawServer& srv, std::string_view response, std::string_view path = "/ws") {
  auto fut = std::async(std::launch::async, [&] { return Conn::Dial(srv.Url(path), {}, 5000ms); });
  Dialed d{base::Fail("not dialled"), ""};
  if (srv.Accept()) {
    d.request = srv.ReadRequest();
    srv.Send(response);
    srv.CloseConnection();
  }
  d.conn = fut.get();
  return d;
}

// Polls `pred` until it holds or `timeout` passes (close handlers run just after Closed fires).
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline std::string ClosePayload(uint16_t code, std::string_view reason) {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xFF));
  p.append(reason);
  return p;
}

}  // namespace zu::ws
