#include "client/common/gateway_link.h"

#include <charconv>

#include "base/env.h"
#include "base/strings.h"
#include "gateway/dial.h"
#include "gateway/redial.h"
#include "protocol/payloads.h"
#include "protocol/types.h"
#include "ws/conn.h"
#include "ws/frame.h"

namespace zu::client {
namespace {

constexpr std::chrono::milliseconds kDefaultRedialLimit = std::chrono::minutes(10);

// An upgrade refused for the tokens or the session itself: dialling again cannot help.
// Other refusals (a proxy's 502 while the gateway restarts) are waited out.
bool IsRefusal(const base::Error& err) {
  const auto* h = err.As<ws::HandshakeError>();
  if (h == nullptr) return false;
  return h->statusCode == 401 || h->statusCode == 403 || h->statusCode == 404 || h->statusCode == 410;
}

}  // namespace

std::chrono::milliseconds RedialLimit() {
  const std::string text = base::Getenv("ZU_RECONNECT_LIMIT_MS");
  int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return kDefaultRedialLimit;
  return std::chrono::milliseconds(ms);
}

GatewayLink::GatewayLink(LinkOptions options) : opts_(std::move(options)) { lastSeq_.store(opts_.lastSeq); }

GatewayLink::~GatewayLink() {
  // The redial thread holds the link while it runs, so by now it is gone or it is this
  // very thread dropping the last reference.
  if (redial_.joinable()) redial_.detach();
}

base::Status GatewayLink::Connect() {
  auto dialed = gateway::DialClient(opts_.endpoint, opts_.mode);
  if (!dialed) return std::unexpected(dialed.error());
  Install(*dialed);
  if (opts_.replayOnConnect) SendReplayRequest(*dialed);
  {
    std::lock_guard lock(mu_);
    online_ = true;
  }
  redial_ = std::thread([self = shared_from_this()] { self->RedialLoop(); });
  return {};
}

void GatewayLink::Install(const std::shared_ptr<ws::Conn>& conn) {
  std::weak_ptr<GatewayLink> weak = weak_from_this();
  conn->OnMessage([weak](const std::string& text) {
    if (auto self = weak.lock()) self->OnMessage(text);
  });
  conn->OnClose([weak, raw = conn.get()] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->mu_);
      // A connection that was already replaced says nothing about the current one.
      if (self->conn_.get() != raw) return;
      self->lost_ = true;
      self->online_ = false;
    }
    self->cv_.notify_all();
  });
  {
    std::lock_guard lock(mu_);
    conn_ = conn;
    online_ = false;
    lost_ = false;
  }
  // Reading starts once the connection is in place, so its loss is noticed.
  conn->StartReadLoop();
}

void GatewayLink::OnMessage(const std::string& text) {
  auto env = protocol::ParseEnvelope(text);
  if (!env) return;
  // A replay may repeat what arrived just before the loss: the gateway's numbers only grow,
  // so anything at or below the highest seen has been shown already. Unnumbered envelopes
  // (seq 0) cannot be told apart and always pass.
  if (env->seq > 0) {
    int64_t seen = lastSeq_.load();
    if (env->seq <= seen) return;
    lastSeq_.store(env->seq);
  }
  if (opts_.onEnvelope) opts_.onEnvelope(*env);
}

bool GatewayLink::SendOn(const std::shared_ptr<ws::Conn>& conn, std::string_view type,
                         const base::OrderedJson& payload) {
  if (!conn || !conn->IsOpen()) return false;
  const int64_t n = seq_.fetch_add(1) + 1;
  auto env = protocol::NewEnvelopeFromJson(opts_.endpoint.sessionId, n, std::string(type), payload,
                                           protocol::EnvelopeClockNow());
  if (!env) return false;
  return conn->SendText(protocol::EncodeEnvelope(*env)).has_value();
}

void GatewayLink::SendReplayRequest(const std::shared_ptr<ws::Conn>& conn) {
  (void)SendOn(conn, protocol::msg::kReplayRequest, protocol::ToJson(protocol::ReplayRequestPayload{lastSeq_.load()}));
}

bool GatewayLink::Send(std::string_view type, const base::OrderedJson& payload) {
  std::shared_ptr<ws::Conn> conn;
  {
    std::lock_guard lock(mu_);
    conn = conn_;
  }
  return SendOn(conn, type, payload);
}

bool GatewayLink::SendOrQueue(std::string_view type, const base::OrderedJson& payload) {
  const size_t size = base::Dump(payload).size();
  {
    std::lock_guard lock(mu_);
    if (stopped_ || end_ != LinkEnd::kNone) return false;
    if (queued_ + size > kQueueLimit) return false;
    queue_.push_back({std::string(type), payload, size});
    queued_ += size;
  }
  Drain();
  return true;
}

void GatewayLink::Drain() {
  for (;;) {
    Queued item;
    std::shared_ptr<ws::Conn> conn;
    {
      std::lock_guard lock(mu_);
      if (draining_ || !online_ || queue_.empty()) return;
      draining_ = true;
      item = queue_.front();
      conn = conn_;
    }
    const bool sent = SendOn(conn, item.type, item.payload);
    std::lock_guard lock(mu_);
    draining_ = false;
    // Unsent stays first in line: the connection is going down and its successor drains.
    if (!sent) return;
    queue_.pop_front();
    queued_ -= item.size;
  }
}

void GatewayLink::RedialLoop() {
  for (;;) {
    std::shared_ptr<ws::Conn> dead;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopped_ || lost_; });
      if (stopped_) return;
      lost_ = false;
      dead = conn_;
    }
    // A gateway that said goodbye means it; one that is restarting (1001) or vanished is
    // dialled again.
    const uint16_t code = dead ? dead->PeerCloseCode() : 0;
    if (code == ws::close_code::kNormal || code == ws::close_code::kNoStatus) {
      Finish(LinkEnd::kClosedByGateway);
      return;
    }
    if (opts_.onLost) opts_.onLost();
    if (!Redial()) return;
  }
}

bool GatewayLink::Redial() {
  const auto deadline = std::chrono::steady_clock::now() + opts_.redialLimit;
  auto delay = gateway::kFirstRedialDelay;
  for (;;) {
    if (WaitStopped(delay)) return false;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return false;
      dialling_ = true;
    }
    auto dialed = gateway::DialClient(opts_.endpoint, opts_.mode);
    {
      std::lock_guard lock(mu_);
      dialling_ = false;
      if (stopped_) {
        if (dialed) (void)(*dialed)->Close(ws::close_code::kNormal, "");
        return false;
      }
    }
    if (dialed) {
      Install(*dialed);
      SendReplayRequest(*dialed);
      if (opts_.onReconnected) opts_.onReconnected();
      {
        std::lock_guard lock(mu_);
        online_ = !lost_ && !stopped_;
      }
      Drain();
      return true;
    }
    if (IsRefusal(dialed.error())) {
      Finish(LinkEnd::kRefused);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      Finish(LinkEnd::kGaveUp);
      return false;
    }
    delay = gateway::NextRedialDelay(delay);
  }
}

bool GatewayLink::WaitStopped(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, delay, [&] { return stopped_; });
}

void GatewayLink::Finish(LinkEnd end) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    end_ = end;
    online_ = false;
    queue_.clear();
    queued_ = 0;
  }
  if (opts_.onEnded) opts_.onEnded(end);
}

void GatewayLink::Stop(uint16_t code, std::string_view reason) {
  std::shared_ptr<ws::Conn> conn;
  bool dialling = false;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    online_ = false;
    queue_.clear();
    queued_ = 0;
    conn = conn_;
    dialling = dialling_;
  }
  cv_.notify_all();
  if (conn) (void)conn->Close(code, reason);
  if (!redial_.joinable()) return;
  if (dialling || redial_.get_id() == std::this_thread::get_id()) {
    // A dial in progress may take its whole time-out; the user who left must not wait for
    // it. The thread holds the link and closes what it dials once it sees the stop.
    redial_.detach();
  } else {
    redial_.join();
  }
}

int64_t GatewayLink::LastSeq() const { return lastSeq_.load(); }

LinkEnd GatewayLink::End() const {
  std::lock_guard lock(mu_);
  return end_;
}

}  // namespace zu::client
