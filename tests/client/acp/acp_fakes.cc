/*
 * Stands in for the gateway connection, the runner, the session store and the output stream, so
 * that tests can run the real adapter in memory. Harness puts the fakes into AcpOptions and builds
 * the adapter; the adapter's sends and writes are recorded, and tests push gateway messages back
 * through the handlers it registered. The recorded state is guarded by each object's mutex, and
 * the getters return copies. FakeConn calls its handlers and hook after releasing the lock, so
 * they may call back into it. Destroying the Harness stops the adapter and then checks what it
 * wrote.
 */
#include "acp_fakes.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace zu::client::acptest {

void FakeConn::OnMessage(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(mu_);
  onMessage_.push_back(std::move(handler));
}

// A handler added after the close handlers have run is not called, because Teardown runs them
// once.
void FakeConn::OnClose(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  onClose_.push_back(std::move(handler));
}

base::Status FakeConn::SendText(std::string_view text) {
  // A send on a closed connection fails and is not recorded, so Sent() shows only what went out
  // while it was open.
  if (!open_.load()) return base::Fail("websocket closed");
  std::function<void(const protocol::Envelope&)> hook;
  {
    std::lock_guard lock(mu_);
    sent_.emplace_back(text);
    // Copied under the lock and called outside it: the hook may call Push, whose delivery takes
    // mu_ again.
    hook = onSent_;
  }
  // Text that is not an envelope skips the hook but stays recorded, and Sent() later reports it as
  // a test failure.
  if (auto env = protocol::ParseEnvelope(text); env && hook) hook(*env);
  return {};
}

void FakeConn::OnSent(std::function<void(const protocol::Envelope&)> hook) {
  std::lock_guard lock(mu_);
  onSent_ = std::move(hook);
}

base::Status FakeConn::Close(uint16_t code, std::string_view reason) {
  {
    std::lock_guard lock(mu_);
    // Every call is counted, but only the first one's code and reason are kept. Closing with 1000
    // and then 1001 leaves a count of 2 and the code 1000.
    if (++closeCalls_ == 1) {
      closeCode_ = code;
      closeReason_ = std::string(reason);
    }
  }
  // Outside the locked block, because Teardown takes mu_ itself.
  Teardown();
  return {};
}

// Runs the handlers on the caller's thread, in the order they were added, so their work is
// finished when this returns. It does not look at open_, so a test can deliver a message after the
// close.
void FakeConn::Deliver(const std::string& text) {
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(mu_);
    handlers = onMessage_;
  }
  for (auto& h : handlers) h(text);
}

// Encodes a full envelope, so the adapter has to parse it as it would a real message. The caller
// picks seq and is responsible for its order.
void FakeConn::Push(std::string_view type, const base::Json& payload, int64_t seq) {
  protocol::Envelope env;
  env.sessionId = "s";
  env.seq = seq;
  env.timestamp = "2026-01-01T00:00:00Z";
  env.type = std::string(type);
  env.payload = base::Dump(payload);
  Deliver(protocol::EncodeEnvelope(env));
}

// Ends the connection without recording a close call, so CloseCalls() tells a lost connection from
// one the adapter closed.
void FakeConn::Drop() { Teardown(); }

void FakeConn::Teardown() {
  // Cleared before the handlers run, so a close handler that tries to send already gets the
  // failure.
  open_ = false;
  // The exchange lets just the first caller through, so Close followed by Drop, or two threads at
  // once, runs the handlers one time.
  if (closeHandlersRan_.exchange(true)) return;
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mu_);
    handlers = onClose_;
  }
  for (auto& h : handlers) h();
}

// An entry that does not parse fails the test and is left out, so the later ones move up by one
// index.
std::vector<protocol::Envelope> FakeConn::Sent() const {
  std::lock_guard lock(mu_);
  std::vector<protocol::Envelope> out;
  for (const std::string& text : sent_) {
    auto env = protocol::ParseEnvelope(text);
    EXPECT_TRUE(env.has_value()) << "unparsable envelope sent: " << text;
    if (env) out.push_back(*env);
  }
  return out;
}

int FakeConn::CloseCalls() const {
  std::lock_guard lock(mu_);
  return closeCalls_;
}

uint16_t FakeConn::CloseCode() const {
  std::lock_guard lock(mu_);
  return closeCode_;
}

std::string FakeConn::CloseReason() const {
  std::lock_guard lock(mu_);
  return closeReason_;
}

base::Status CaptureWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  // One entry per call, which lets IsJsonRpcLine check that each write is a single whole line.
  writes_.emplace_back(data);
  return {};
}

std::vector<std::string> CaptureWriter::Writes() const {
  std::lock_guard lock(mu_);
  return writes_;
}

::testing::AssertionResult IsJsonRpcLine(const std::string& write, bool exactEncoding) {
  // The first newline must also be the last character. "a\nb\n" fails: its first newline is at 1,
  // not at 3.
  if (write.empty() || write.back() != '\n' || write.find('\n') != write.size() - 1) {
    return ::testing::AssertionFailure() << "not exactly one LF-terminated line: " << write;
  }
  const std::string text = write.substr(0, write.size() - 1);
  auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return ::testing::AssertionFailure() << "not a JSON object: " << text;
  const base::Json& j = *parsed;
  if (j.value("jsonrpc", "") != "2.0") return ::testing::AssertionFailure() << "no \"jsonrpc\": \"2.0\": " << text;
  const bool hasMethod = j.contains("method");
  const bool isAnswer = j.contains("result") || j.contains("error");
  // Equal means both or neither, and both are wrong: a message either has a method or is an
  // answer.
  if (hasMethod == isAnswer) return ::testing::AssertionFailure() << "neither a call nor an answer: " << text;
  if (isAnswer && (!j.contains("id") || (j.contains("result") && j.contains("error")))) {
    return ::testing::AssertionFailure() << "malformed answer: " << text;
  }
  if (hasMethod && !j["method"].is_string()) return ::testing::AssertionFailure() << "method not a string: " << text;
  // Encoding the parsed value again must give the same bytes, so even an extra space after a colon
  // fails.
  if (exactEncoding && base::DumpHtmlEscaped(j) != text) {
    return ::testing::AssertionFailure() << "not compact, ordered and escaped: " << text;
  }
  return ::testing::AssertionSuccess();
}

base::Status FakeSessions::Authenticate() {
  if (!signedIn)
    return base::Fail(base::Error::WrapAs("sign in with zu login", base::Error::From(kErrAcpAuthRequired)));
  return {};
}

base::Result<AcpSessionGrant> FakeSessions::Create(const std::string& workspace) {
  if (auto st = Authenticate(); !st) return std::unexpected(st.error());
  if (createError) return std::unexpected(*createError);
  std::lock_guard lock(mu_);
  // Taken before the push, so the first session has n = 0 and gets ids[0], or "sess-1" if ids is
  // empty. With one entry in ids, the second session is "sess-2".
  const size_t n = created_.size();
  created_.push_back(workspace);
  AcpSessionGrant g;
  g.endpoint = {wsUrl, n < ids.size() ? ids[n] : "sess-" + std::to_string(n + 1), token};
  createdIds_.push_back(g.endpoint.sessionId);
  g.runnerToken = runnerToken;
  return g;
}

base::Result<AcpSessionGrant> FakeSessions::Find(const std::string& sessionId) {
  std::lock_guard lock(mu_);
  // Looks only in what the test put into stored; a session made by Create is not found here.
  auto it = stored.find(sessionId);
  if (it == stored.end()) {
    return base::Fail(base::Error::WrapAs("no such session " + sessionId, base::Error::From(kErrAcpSessionGone)));
  }
  return it->second;
}

base::Result<std::vector<AcpSessionInfo>> FakeSessions::List() {
  std::lock_guard lock(mu_);
  return listed;
}

void FakeSessions::Progress(const std::string& sessionId, int64_t lastSeq) {
  std::lock_guard lock(mu_);
  progressed_[sessionId] = lastSeq;
}

void FakeSessions::Title(const std::string& sessionId, const std::string& title) {
  std::lock_guard lock(mu_);
  // try_emplace keeps the first title, so later ones for the same session are ignored.
  titles_.try_emplace(sessionId, title);
}

void FakeSessions::Record(const std::string& sessionId, const base::Json& entry) {
  std::lock_guard lock(mu_);
  history_[sessionId].push_back(entry);
}

base::Result<std::vector<base::Json>> FakeSessions::History(const std::string& sessionId) {
  std::lock_guard lock(mu_);
  auto it = history_.find(sessionId);
  // A session without history gives an empty list, not an error.
  return it == history_.end() ? std::vector<base::Json>{} : it->second;
}

void FakeSessions::Forget(const std::string& sessionId) {
  std::lock_guard lock(mu_);
  forgotten_.push_back(sessionId);
}

void FakeSessions::Discard(const AcpSessionGrant& grant) {
  std::lock_guard lock(mu_);
  discarded_.push_back(grant.endpoint.sessionId);
}

base::Status FakeSessions::Close(const std::string& sessionId) {
  std::lock_guard lock(mu_);
  // Unlike Find, this also accepts sessions made by Create. An unknown id is reported before
  // closeError is considered.
  const bool known =
      stored.contains(sessionId) || std::find(createdIds_.begin(), createdIds_.end(), sessionId) != createdIds_.end();
  if (!known)
    return base::Fail(base::Error::WrapAs("no such session " + sessionId, base::Error::From(kErrAcpSessionGone)));
  // Returns before anything changes, so after a failed close the history is still there and
  // Closed() does not list the session.
  if (closeError) return base::Fail(*closeError);
  closed_.push_back(sessionId);
  history_.erase(sessionId);
  return {};
}

std::vector<std::string> FakeSessions::Created() const {
  std::lock_guard lock(mu_);
  return created_;
}

std::vector<std::string> FakeSessions::Discarded() const {
  std::lock_guard lock(mu_);
  return discarded_;
}

std::vector<std::string> FakeSessions::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::vector<std::string> FakeSessions::Forgotten() const {
  std::lock_guard lock(mu_);
  return forgotten_;
}

std::map<std::string, int64_t> FakeSessions::Progressed() const {
  std::lock_guard lock(mu_);
  return progressed_;
}

std::map<std::string, std::string> FakeSessions::Titles() const {
  std::lock_guard lock(mu_);
  return titles_;
}

std::vector<base::Json> FakeSessions::Recorded(const std::string& sessionId) const {
  std::lock_guard lock(mu_);
  auto it = history_.find(sessionId);
  return it == history_.end() ? std::vector<base::Json>{} : it->second;
}

void FakeSessions::SetHistory(const std::string& sessionId, std::vector<base::Json> entries) {
  std::lock_guard lock(mu_);
  // Replaces the whole history, where Record adds one entry to its end.
  history_[sessionId] = std::move(entries);
}

Harness::Harness(AcpOptions opts) : out_(std::make_shared<CaptureWriter>()) {
  opts.output = out_;
  // If the caller brings its own sessions, sessions_ is left unset. The output, dial and
  // startRunner options are replaced in either case.
  if (!opts.sessions) {
    sessions_ = std::make_shared<FakeSessions>();
    opts.sessions = sessions_;
  }
  opts.dial = [this](const std::string& url, const AcpHeaders& headers,
                     std::chrono::milliseconds timeout) -> base::Result<std::shared_ptr<AcpGatewayConn>> {
    std::lock_guard lock(mu_);
    // Recorded before the error is returned, so Dials() counts failed attempts too, while conns_
    // holds only the successful ones.
    dials_.push_back(DialCall{url, headers, timeout});
    if (dialError) return std::unexpected(*dialError);
    auto c = std::make_shared<FakeConn>();
    if (dialClosed) c->MarkClosed();
    // Called with mu_ held and before the connection is in conns_, so the hook must work on the
    // connection it is given and not ask the Harness for it.
    if (onDial) onDial(c);
    conns_.push_back(c);
    return c;
  };
  opts.startRunner = [this](const AcpRunnerSpec& spec) -> base::Result<std::shared_ptr<AcpRunner>> {
    std::lock_guard lock(mu_);
    // Kept even when the start fails. Tests call the callbacks in this copy to act as the runner.
    runnerSpecs_.push_back(spec);
    if (runnerError) return std::unexpected(*runnerError);
    auto r = std::make_shared<FakeRunner>();
    runners_.push_back(r);
    return r;
  };
  adapter_ = NewAcpAdapter(std::move(opts));
}

Harness::~Harness() {
  // Every line written during the test, the final Stop's included, must be JSON-RPC.
  adapter_->Stop();
  // Reads the writer directly, so lines hidden by SkipOutput are checked as well. The exact
  // encoding is not required here.
  for (const std::string& w : out_->Writes()) EXPECT_TRUE(IsJsonRpcLine(w, false));
}

std::vector<base::Json> Harness::Output(bool exactEncoding) const { return OutputSinceImpl(0, exactEncoding); }

std::vector<base::Json> Harness::OutputSince(size_t from) const { return OutputSinceImpl(from, true); }

std::vector<std::string> Harness::RawOutput() const {
  std::vector<std::string> writes = out_->Writes();
  // The min keeps the erase within range if skip_ is larger than the number of writes.
  writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(std::min(skip_, writes.size())));
  return writes;
}

std::vector<base::Json> Harness::OutputSinceImpl(size_t from, bool exactEncoding) const {
  std::vector<base::Json> lines;
  const std::vector<std::string> writes = RawOutput();
  for (size_t i = from; i < writes.size(); ++i) {
    EXPECT_TRUE(IsJsonRpcLine(writes[i], exactEncoding));
    auto parsed = base::ParseJson(writes[i]);
    // A line that does not parse becomes a null value instead of being dropped, so the indexes
    // still match the writes.
    lines.push_back(parsed ? *parsed : base::Json());
  }
  return lines;
}

std::shared_ptr<FakeConn> Harness::Conn(size_t i) const {
  std::lock_guard lock(mu_);
  // Gives null for a connection that was never made, whereas Dial(i) throws for an index out of
  // range.
  return i < conns_.size() ? conns_[i] : nullptr;
}

std::shared_ptr<FakeConn> Harness::LastConn() const {
  std::lock_guard lock(mu_);
  return conns_.empty() ? nullptr : conns_.back();
}

size_t Harness::Dials() const {
  std::lock_guard lock(mu_);
  return dials_.size();
}

DialCall Harness::Dial(size_t i) const {
  std::lock_guard lock(mu_);
  return dials_.at(i);
}

std::vector<AcpRunnerSpec> Harness::RunnerSpecs() const {
  std::lock_guard lock(mu_);
  return runnerSpecs_;
}

std::shared_ptr<FakeRunner> Harness::Runner(size_t i) const {
  std::lock_guard lock(mu_);
  return i < runners_.size() ? runners_[i] : nullptr;
}

// The payload travels as JSON text inside the envelope. If it does not parse, the result is null,
// which fails a comparison with an expected object.
base::Json PayloadOf(const protocol::Envelope& env) {
  auto parsed = base::ParseJson(env.payload);
  return parsed ? *parsed : base::Json();
}

}  // namespace zu::client::acptest
