#pragma once
// The fake gateway seen from one front-end's side: every call is about the "client" role of
// a session, and answers are envelopes rather than the fake's raw records. Used by the
// front-ends' tests and benchmarks.

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/fake_gateway.h"

namespace zu::client::testing {

class GatewayControl {
 public:
  using Ms = std::chrono::milliseconds;

  bool Ok() const { return fake_.Ok(); }
  // The Tokens record of a fresh session ("session_id", "ws_url", "client_jwt", ...).
  base::Json NewSession(const std::string& mode) { return fake_.CreateSession(mode); }

  bool WaitConnected(const std::string& sid, bool connected = true, Ms timeout = Ms(5000)) {
    return fake_.WaitConnected(sid, "client", timeout, connected);
  }
  // The client's envelopes of `type` once there are at least `count`; on time-out, those that came.
  std::vector<base::Json> WaitReceived(const std::string& sid, const std::string& type, size_t count,
                                       Ms timeout = Ms(5000)) {
    auto records = WaitReceivedRecords(sid, type, count, timeout);
    return Envelopes(records);
  }
  // As WaitReceived, but the fake's records: "envelope", "raw" and "time" (arrival, seconds
  // since the epoch on the wall clock).
  std::vector<base::Json> WaitReceivedRecords(const std::string& sid, const std::string& type, size_t count,
                                              Ms timeout = Ms(5000)) {
    auto got = fake_.WaitFor(type, count, timeout, sid, "client");
    return got ? *got : fake_.Received(type, sid, "client");
  }
  // Every envelope the client sent so far (of `type` when not empty), oldest first.
  std::vector<base::Json> Received(const std::string& sid, const std::string& type = "") {
    return Envelopes(fake_.Received(type, sid, "client"));
  }
  // Sends the client an envelope built by the fake; false when the client is not connected.
  bool Push(const std::string& sid, const std::string& type, const base::Json& payload) {
    return fake_.Push(sid, "client", type, payload).has_value();
  }
  // As Push, but returns the envelope as sent (its "timestamp" is when the fake built it).
  base::Json PushEnvelope(const std::string& sid, const std::string& type, const base::Json& payload) {
    auto env = fake_.Push(sid, "client", type, payload);
    return env ? *env : base::Json();
  }
  bool PushRaw(const std::string& sid, const std::string& raw) { return fake_.PushRaw(sid, "client", raw); }
  // Ends the client's connection: with a close frame, or by cutting the TCP connection.
  bool Drop(const std::string& sid, bool closeFrame) { return fake_.Drop(sid, "client", closeFrame); }
  // As Drop, with the close frame's code.
  bool DropWithCode(const std::string& sid, bool closeFrame, int code) {
    return fake_.Drop(sid, "client", closeFrame, code);
  }
  bool Config(const base::Json& settings) { return fake_.Configure(settings); }
  // Connect and disconnect events, with headers and query of each connect and the close code.
  std::vector<base::Json> Events() {
    base::Json state = fake_.State();
    std::vector<base::Json> out;
    if (state.contains("events")) out.assign(state["events"].begin(), state["events"].end());
    return out;
  }

 private:
  static std::vector<base::Json> Envelopes(const std::vector<base::Json>& records) {
    std::vector<base::Json> out;
    for (const auto& r : records) out.push_back(r["envelope"]);
    return out;
  }

  zu::testsupport::FakeGateway fake_;
};

}  // namespace zu::client::testing
