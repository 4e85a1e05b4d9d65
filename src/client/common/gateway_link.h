#pragma once
// A front-end's connection to its session that survives the network: when it is lost
// without the gateway saying goodbye it is dialled again with back-off, the gateway is asked
// to replay what was missed, and what the user sent meanwhile goes out once, in order.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/json.h"
#include "gateway/endpoint.h"
#include "protocol/envelope.h"

namespace zu::ws {
class Conn;
}

namespace zu::client {

// Why a link ended for good on its own (the front-end's Stop is not counted).
enum class LinkEnd {
  kNone,
  kClosedByGateway,  // a close frame with 1000, or with no code
  kGaveUp,           // the connection did not come back within the time limit
  kRefused,          // a redial was refused: the tokens, or the session, are no longer good
};

// The give-up limit: 10 minutes, or ZU_RECONNECT_LIMIT_MS (a testing knob) when that is a
// positive number.
std::chrono::milliseconds RedialLimit();

struct LinkOptions {
  gateway::SessionEndpoint endpoint;
  std::string mode;  // "tty" or "chat"
  std::chrono::milliseconds redialLimit = RedialLimit();
  // The highest sequence number already received from the gateway (a session returned to).
  int64_t lastSeq = 0;
  // Ask for a replay right after the first connection too (returning to a session).
  bool replayOnConnect = false;
  // Each envelope not seen before, in arrival order, on a connection's read thread.
  std::function<void(const protocol::Envelope&)> onEnvelope;
  // The connection was lost and is being dialled again; on the redial thread.
  std::function<void()> onLost;
  // A new connection is up and the replay was asked for, before anything queued goes out;
  // on the redial thread.
  std::function<void()> onReconnected;
  // Once, when no connection will come back; on the redial thread.
  std::function<void(LinkEnd)> onEnded;
};

class GatewayLink : public std::enable_shared_from_this<GatewayLink> {
 public:
  // Offline sends are kept up to this many bytes of payload; later ones are dropped, so
  // what does go out is never a gap in the middle.
  static constexpr size_t kQueueLimit = 64 * 1024;

  explicit GatewayLink(LinkOptions options);
  ~GatewayLink();
  GatewayLink(const GatewayLink&) = delete;
  GatewayLink& operator=(const GatewayLink&) = delete;

  // The first dial. Its error is returned unchanged (a ws::HandshakeError stays findable);
  // on success reading starts and the link redials whenever the connection is lost.
  base::Status Connect();
  // Numbers and sends one envelope now; false when there is no open connection or the send
  // failed. For what is only worth sending now (a window size).
  bool Send(std::string_view type, const base::OrderedJson& payload);
  // Sends now when connected and nothing is waiting, else keeps it for the next connection.
  // Returns false only when the link has ended or the queue is full (then it is dropped).
  bool SendOrQueue(std::string_view type, const base::OrderedJson& payload);
  // The front-end's own end: closes with `code` and `reason`, stops redialling, drops the
  // queue. No onEnded follows. Safe to call more than once and from any thread.
  void Stop(uint16_t code, std::string_view reason);

  int64_t LastSeq() const;
  LinkEnd End() const;

 private:
  struct Queued {
    std::string type;
    base::OrderedJson payload;
    size_t size = 0;
  };

  void Install(const std::shared_ptr<ws::Conn>& conn);
  void OnMessage(const std::string& text);
  void RedialLoop();
  // Redials until a connection is up (true), or the link is stopped or ends (false).
  bool Redial();
  bool WaitStopped(std::chrono::milliseconds delay);
  void Finish(LinkEnd end);
  void Drain();
  bool SendOn(const std::shared_ptr<ws::Conn>& conn, std::string_view type, const base::OrderedJson& payload);
  void SendReplayRequest(const std::shared_ptr<ws::Conn>& conn);

  const LinkOptions opts_;
  std::atomic<int64_t> seq_{0};      // last sequence number used by this front-end
  std::atomic<int64_t> lastSeq_{0};  // highest received from the gateway

  mutable std::mutex mu_;
  std::condition_variable cv_;  // wakes the redial thread: lost_ or stopped_
  // Guarded by mu_:
  std::shared_ptr<ws::Conn> conn_;
  bool online_ = false;    // conn_ is up and its replay was asked for
  bool lost_ = false;      // conn_ went down; the redial thread has not taken it yet
  bool stopped_ = false;   // Stop was called
  bool dialling_ = false;  // the redial thread is inside a dial
  bool draining_ = false;  // one thread is sending the queue; others leave it to it
  LinkEnd end_ = LinkEnd::kNone;
  std::deque<Queued> queue_;
  size_t queued_ = 0;  // payload bytes in queue_
  std::thread redial_;
};

}  // namespace zu::client
