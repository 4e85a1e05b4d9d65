#include "ws/conn.h"

#include "base/crypto.h"
#include "ws/buffered_reader.h"
#include "ws/frame.h"
#include "ws/transport.h"

namespace zu::ws {
namespace {

constexpr auto kWriteTimeout = std::chrono::seconds(15);
const base::Sentinel kWebsocketClosed{"websocket closed"};

// Joins `t` unless it is the calling thread, which cannot join itself: then it is detached,
// and it ends as soon as the destructor running on it returns.
void JoinOrDetach(std::thread& t) {
  if (!t.joinable()) return;
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

}  // namespace

// Outlives the connection for as long as one of its threads runs: a thread lets go of the
// connection first and reports itself gone here last, so Done cannot fire while a thread
// still holds the connection or runs its code.
struct Conn::Lifetime {
  std::mutex mu;  // guards running and tornDown
  int running = 0;
  bool tornDown = false;  // the teardown and its close handlers have run
  base::Signal done;

  // Counts a thread about to start; false once torn down, when Done may already have fired
  // and a new thread would run behind the back of whoever waited for it.
  bool Enter() {
    std::lock_guard lock(mu);
    if (tornDown) return false;
    ++running;
    return true;
  }
  void Leave() {
    bool last = false;
    {
      std::lock_guard lock(mu);
      last = --running == 0 && tornDown;
    }
    if (last) done.Fire();
  }
  void MarkTornDown() {
    bool idle = false;
    {
      std::lock_guard lock(mu);
      tornDown = true;
      idle = running == 0;
    }
    if (idle) done.Fire();
  }
};

Conn::Conn(Key, std::unique_ptr<Transport> transport, std::unique_ptr<BufferedReader> reader, bool isClient)
    : transport_(std::move(transport)),
      reader_(std::move(reader)),
      isClient_(isClient),
      lifetime_(std::make_shared<Lifetime>()) {}

Conn::~Conn() {
  // The threads let go of this connection before they report themselves gone, so by now they
  // have; joining waits only for that report. A thread that dropped the last reference itself
  // runs this destructor and is detached instead: Done has not fired yet, it fires as that
  // thread reports itself gone once the destructor has returned.
  JoinOrDetach(readThread_);
  JoinOrDetach(teardownThread_);
  if (!closed_.exchange(true)) (void)transport_->Close();
}

void Conn::OnMessage(std::function<void(const std::string&)> handler) {
  std::unique_lock lock(handlerMu_);
  msgHandlers_.push_back(std::move(handler));
}

void Conn::OnClose(std::function<void()> handler) {
  std::unique_lock lock(handlerMu_);
  closeHandlers_.push_back(std::move(handler));
}

const base::Signal& Conn::Done() const { return lifetime_->done; }

void Conn::StartReadLoop() {
  auto self = shared_from_this();
  std::lock_guard lock(threadMu_);
  if (readThread_.joinable() || !lifetime_->Enter()) return;
  try {
    readThread_ = std::thread([self = std::move(self), lifetime = lifetime_]() mutable {
      self->ReadLoop();
      // May run ~Conn on this thread; only the lifetime block is touched after it.
      self.reset();
      lifetime->Leave();
    });
  } catch (...) {
    lifetime_->Leave();
    throw;
  }
}

void Conn::ReadLoop() {
  std::string fragments;
  bool inFragment = false;
  while (true) {
    // Closed by Close on another thread: it tears down after its close frame is out, and a
    // teardown from here could cut the transport under that frame.
    if (closed_.load()) return;
    auto frame = ReadFrame(*reader_);
    if (!frame) {
      if (const auto* re = frame.error().As<ReadError>()) (void)Close(re->code, re->message);
      break;
    }
    const uint8_t op = frame->opcode;
    if (op == opcode::kText || op == opcode::kBinary) {
      if (inFragment) {
        (void)Close(close_code::kProtocolError, "expected continuation frame");
        break;
      }
      if (frame->fin) {
        DispatchMessage(frame->payload);
      } else {
        fragments = std::move(frame->payload);
        inFragment = true;
      }
    } else if (op == opcode::kContinuation) {
      if (!inFragment) {
        (void)Close(close_code::kProtocolError, "unexpected continuation");
        break;
      }
      if (fragments.size() + frame->payload.size() > kMaxMessageSize) {
        (void)Close(close_code::kMessageTooBig, "message exceeds 4MB");
        break;
      }
      fragments += frame->payload;
      if (frame->fin) {
        std::string whole = std::move(fragments);
        fragments.clear();
        inFragment = false;
        DispatchMessage(whole);
      }
    } else if (op == opcode::kClose) {
      const std::string& p = frame->payload;
      peerCloseCode_.store(p.size() >= 2
                               ? static_cast<uint16_t>((static_cast<uint8_t>(p[0]) << 8) | static_cast<uint8_t>(p[1]))
                               : close_code::kNoStatus);
      (void)Close(close_code::kNormal, "");
      break;
    } else if (op == opcode::kPing) {
      (void)WriteFrame(opcode::kPong, frame->payload);
    }
    // Pongs and reserved opcodes are ignored.
  }
  TriggerClose();
}

void Conn::DispatchMessage(const std::string& text) {
  std::vector<std::function<void(const std::string&)>> snapshot;
  {
    std::shared_lock lock(handlerMu_);
    snapshot = msgHandlers_;
  }
  for (const auto& h : snapshot) h(text);
}

void Conn::TriggerClose() {
  closed_.store(true);
  // Keeps the connection alive while close handlers run, should one drop the last reference.
  // A flag and not std::call_once: a second caller must not block behind close handlers
  // that may be waiting for it.
  if (tornDown_.exchange(true)) return;
  auto self = weak_from_this().lock();
  (void)transport_->Close();
  closeCh_.Fire();
  std::vector<std::function<void()>> snapshot;
  {
    std::shared_lock lock(handlerMu_);
    snapshot = closeHandlers_;
  }
  for (const auto& h : snapshot) h();
  // Fired from a copy: when `self` is empty, a waiter that Done wakes may destroy the
  // connection while Fire is still on its way out.
  const std::shared_ptr<Lifetime> lifetime = lifetime_;
  lifetime->MarkTornDown();
}

base::Status Conn::SendText(std::string_view text) { return WriteFrame(opcode::kText, text); }

base::Status Conn::SendJson(const base::OrderedJson& value) {
  std::string text;
  try {
    text = base::Dump(value);
  } catch (const std::exception& e) {
    return base::Fail(std::string("ws: encoding JSON: ") + e.what());
  }
  return SendText(text);
}

base::Status Conn::Ping() { return WriteFrame(opcode::kPing, {}); }

base::Status Conn::Close(uint16_t code, std::string_view reason) {
  if (closed_.exchange(true)) return {};
  auto self = weak_from_this().lock();
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  payload.append(reason);
  (void)WriteRawFrame(opcode::kClose, payload, false);
  auto closed = transport_->Close();
  // The read loop may have shut the transport first, on the peer's answer to our close
  // frame: closed either way, and not a failure of this call.
  if (!closed && closed.error().Is(kClosedConnection)) closed = {};
  TriggerClose();
  return closed;
}

base::Status Conn::WriteFrame(uint8_t op, std::string_view payload) {
  if (closed_.load()) return base::Fail(base::Error::From(kWebsocketClosed));
  return WriteRawFrame(op, payload, true);
}

base::Status Conn::WriteRawFrame(uint8_t op, std::string_view payload, bool teardownOnError) {
  base::Status written;
  {
    std::lock_guard lock(writeMu_);
    std::string frame;
    frame.reserve(payload.size() + 14);
    if (isClient_) {
      uint8_t key[4];
      base::RandomBytes(key, sizeof key);
      AppendFrame(frame, op, payload, key);
    } else {
      AppendFrame(frame, op, payload, nullptr);
    }
    written = transport_->Write(frame, Clock::now() + kWriteTimeout);
  }
  if (!written && teardownOnError) StartTeardownThread();
  return written;
}

void Conn::StartTeardownThread() {
  auto self = weak_from_this().lock();
  if (!self) {
    TriggerClose();
    return;
  }
  std::lock_guard lock(threadMu_);
  // Torn down already: there is nothing left for the thread to do.
  if (teardownThread_.joinable() || !lifetime_->Enter()) return;
  // The sender may hold its own locks that a close handler wants: run the handlers elsewhere.
  try {
    teardownThread_ = std::thread([self = std::move(self), lifetime = lifetime_]() mutable {
      self->TriggerClose();
      self.reset();
      lifetime->Leave();
    });
  } catch (...) {
    lifetime_->Leave();
    throw;
  }
}

}  // namespace zu::ws
