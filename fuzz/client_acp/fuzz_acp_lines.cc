// Arbitrary input lines for the IDE adapter, against a connection that accepts everything:
// nothing may crash, and every byte written must be a whole JSON-RPC 2.0 line.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "client/acp/acp_adapter.h"
#include "protocol/envelope.h"
#include "protocol/json_scan.h"

namespace zu::client {

struct AcpAdapterProbe {
  static void Line(AcpAdapter& a, std::string_view line) { a.HandleStdioLine(line); }
  static void Gateway(AcpAdapter& a, const std::string& sessionId, const std::string& text) {
    std::shared_ptr<AcpSession> s;
    {
      std::lock_guard lock(a.mu_);
      auto it = a.sessions_.find(sessionId);
      if (it == a.sessions_.end()) return;
      s = it->second;
    }
    a.HandleGatewayMsg(s, text);
  }
};

namespace {

[[noreturn]] void Fail(const char* why, std::string_view line) {
  std::fprintf(stderr, "%s: %.*s\n", why, static_cast<int>(line.size()), line.data());
  std::abort();
}

// Every line is read with the envelope's scanner, which checks the syntax without building a
// document: each input writes a whole conversation, and parsing every line into a document
// took a third of the time of an input.
class CheckingWriter final : public ByteWriter {
 public:
  base::Status Write(std::string_view data) override {
    if (data.empty() || data.back() != '\n' || data.find('\n') != data.size() - 1) Fail("not one line", data);
    // The scanner takes any bytes inside strings; an IDE's JSON parser does not.
    if (!base::ValidUtf8(data)) Fail("not UTF-8", data);
    protocol::JsonScanner s(data.substr(0, data.size() - 1));
    if (!s.Consume('{')) Fail("not a JSON object", data);
    bool version = false, call = false, answer = false, id = false;
    if (!s.Consume('}')) {
      do {
        auto key = s.ReadString();
        if (!key || !s.Consume(':')) Fail("not a JSON object", data);
        if (*key == "jsonrpc") {
          auto v = s.ReadString();
          if (!v || *v != "2.0") Fail("no jsonrpc 2.0", data);
          version = true;
          continue;
        }
        call |= *key == "method";
        answer |= *key == "result" || *key == "error";
        id |= *key == "id";
        if (!s.SkipValue()) Fail("not a JSON object", data);
      } while (s.Consume(','));
      if (!s.Consume('}')) Fail("not a JSON object", data);
    }
    s.SkipSpace();
    if (!s.AtEnd()) Fail("not a JSON object", data);
    if (!version) Fail("no jsonrpc 2.0", data);
    if (call == answer) Fail("neither call nor answer", data);
    if (answer && !id) Fail("answer without id", data);
    if (data.find_first_of("<>&") != std::string_view::npos) Fail("unescaped HTML character", data);
    return {};
  }
};

class NullConn final : public AcpGatewayConn {
 public:
  void OnMessage(std::function<void(const std::string&)>) override {}
  void OnClose(std::function<void()> handler) override { onClose_ = std::move(handler); }
  void StartReadLoop() override {}
  base::Status SendText(std::string_view text) override {
    if (!protocol::ParseEnvelope(text)) Fail("bad envelope sent", text);
    return {};
  }
  base::Status Close(uint16_t, std::string_view) override {
    if (open_) {
      open_ = false;
      if (onClose_) onClose_();
    }
    return {};
  }
  bool IsOpen() const override { return open_; }

 private:
  bool open_ = true;
  std::function<void()> onClose_;
};

// Every new session is "s"; nothing is kept or deleted anywhere.
class FuzzSessions final : public AcpSessionSource {
 public:
  base::Status Authenticate() override { return {}; }
  base::Result<AcpSessionGrant> Create(const std::string&) override {
    AcpSessionGrant g;
    g.endpoint = {"ws://127.0.0.1:1", "s", ""};
    return g;
  }
  base::Result<AcpSessionGrant> Find(const std::string& id) override {
    return base::Fail(base::Error::WrapAs("unknown " + id, base::Error::From(kErrAcpSessionGone)));
  }
  base::Result<std::vector<AcpSessionInfo>> List() override { return std::vector<AcpSessionInfo>{}; }
  void Progress(const std::string&, int64_t) override {}
  void Title(const std::string&, const std::string&) override {}
  void Record(const std::string&, const base::Json&) override {}
  base::Result<std::vector<base::Json>> History(const std::string&) override { return std::vector<base::Json>{}; }
  void Forget(const std::string&) override {}
  void Discard(const AcpSessionGrant&) override {}
  base::Status Close(const std::string&) override { return {}; }
};

std::string Envelope(std::string_view type, const std::string& payload, int64_t seq) {
  protocol::Envelope env{"s", seq, "2026-01-01T00:00:00Z", std::string(type), payload};
  return protocol::EncodeEnvelope(env);
}

}  // namespace
}  // namespace zu::client

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zu::client;
  AcpOptions o;
  o.sessions = std::make_shared<FuzzSessions>();
  o.output = std::make_shared<CheckingWriter>();
  o.dial = [](const std::string&, const AcpHeaders&,
              std::chrono::milliseconds) -> zu::base::Result<std::shared_ptr<AcpGatewayConn>> {
    return std::make_shared<NullConn>();
  };
  o.startRunner = [](const AcpRunnerSpec&) -> zu::base::Result<std::shared_ptr<AcpRunner>> {
    return zu::base::Fail("no runner");
  };
  auto adapter = NewAcpAdapter(o);
  // Connected, with a turn open and two permission requests waiting, so answers and cancels
  // have something to act on.
  AcpAdapterProbe::Line(*adapter, R"({"jsonrpc":"2.0","id":"n","method":"session/new","params":{"cwd":"/"}})");
  AcpAdapterProbe::Line(
      *adapter, R"({"jsonrpc":"2.0","id":0,"method":"session/prompt","params":{"sessionId":"s","prompt":"p"}})");
  AcpAdapterProbe::Gateway(*adapter, "s",
                           Envelope("permission_request", R"({"call_id":"c1","tool":"Bash","description":""})", 1));
  AcpAdapterProbe::Gateway(*adapter, "s",
                           Envelope("permission_request", R"({"call_id":"c2","tool":"Read","description":"r"})", 2));

  std::string_view in(reinterpret_cast<const char*>(data), size);
  while (!in.empty()) {
    const size_t lf = in.find('\n');
    AcpAdapterProbe::Line(*adapter, in.substr(0, lf));
    if (lf == std::string_view::npos) break;
    in.remove_prefix(lf + 1);
  }
  AcpAdapterProbe::Gateway(*adapter, "s", Envelope("session_status", R"({"status":"error"})", 3));
  adapter->Stop();
  return 0;
}
