/*
 * Builds the upgrade request and judges the server's answer to it. The key from NewHandshakeKey
 * goes into the request and again into ReadHandshakeResponse, which compares the server's accept
 * value with the one computed from that same key. On success the reader stands right behind the
 * blank line, where the first frame begins.
 */
#include "ws/handshake.h"

#include <charconv>

#include "base/crypto.h"
#include "base/strings.h"
#include "ws/buffered_reader.h"
#include "ws/conn.h"

namespace zu::ws {
namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool HasCrlf(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// The second white-space separated field as a decimal number, 0 when there is none.
int StatusCode(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size() && fields.size() < 2) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    const size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  if (fields.size() < 2) return 0;
  int code = 0;
  const auto f = fields[1];
  auto [ptr, ec] = std::from_chars(f.data(), f.data() + f.size(), code);
  // The whole field must be a number: "403" gives 403, while "403x" gives 0.
  if (ec != std::errc() || ptr != f.data() + f.size()) return 0;
  return code;
}

// ReadLine keeps the line ending, so an empty line arrives as one of these two and never as an
// empty string.
bool IsBlankLine(const std::string& line) { return line == "\r\n" || line == "\n"; }

}  // namespace

std::string HandshakeError::Text() const {
  std::string detail = statusLine;
  // Leaves out the separator when either part is missing: "HTTP/1.1 403 Forbidden" and "denied"
  // become "HTTP/1.1 403 Forbidden: denied".
  if (!body.empty()) detail = detail.empty() ? body : detail + ": " + body;
  return "websocket handshake rejected (" + detail + ")";
}

std::string NewHandshakeKey() {
  char raw[16];
  base::RandomBytes(raw, sizeof raw);
  return base::Base64Encode(std::string_view(raw, sizeof raw));
}

std::string ExpectedAccept(std::string_view key) {
  const auto digest = base::Sha1(std::string(key) + std::string(kAcceptGuid));
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

base::Result<std::string> BuildHandshakeRequest(const DialTarget& target, std::string_view key,
                                                const HeaderList& headers) {
  // Checked before anything is written: a line break inside a name or value would end that header
  // early and let the rest pass as further request lines.
  for (const auto& [name, value] : headers) {
    if (HasCrlf(name) || HasCrlf(value)) return base::Fail("ws: invalid header containing CR or LF");
  }
  std::string req;
  req += "GET " + target.requestTarget + " HTTP/1.1\r\n";
  req += "Host: " + target.hostHeader + "\r\n";
  req += "Upgrade: websocket\r\n";
  req += "Connection: Upgrade\r\n";
  req += "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
  req += "Sec-WebSocket-Version: 13\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  req += "\r\n";
  return req;
}

base::Status ReadHandshakeResponse(BufferedReader& reader, std::string_view key) {
  auto status = reader.ReadLine(kMaxResponseLine);
  if (!status) return base::Fail(base::Error::Wrap("handshake failed: ", status.error()));

  if (status->find(" 101 ") == std::string::npos) {
    // Skips the headers to reach the body. A failed read ends the loop too, because the status
    // line alone is enough to report the refusal.
    while (true) {
      auto line = reader.ReadLine(kMaxResponseLine);
      if (!line || IsBlankLine(*line)) break;
    }
    std::string body(kMaxRefusalBody, '\0');
    // A single read, so the body may be cut short; waiting for all 4096 bytes could last until the
    // deadline when the server sends fewer and keeps the connection open. A failed read leaves the
    // body empty.
    auto n = reader.ReadSome(body.data(), body.size());
    body.resize(n ? *n : 0);
    HandshakeError he{StatusCode(*status), std::string(base::TrimSpace(*status)), std::string(base::TrimSpace(body))};
    std::string text = he.Text();
    return base::Fail(base::Error::Typed(std::move(he), std::move(text)));
  }

  // RFC 6455 makes the client check the accept value: it proves the answer comes from a
  // WebSocket server that read this request, not from a cache or a plain HTTP server.
  bool acceptOk = false;
  while (true) {
    auto line = reader.ReadLine(kMaxResponseLine);
    if (!line) return base::Fail(line.error());
    if (IsBlankLine(*line)) break;
    const size_t colon = line->find(':');
    if (colon == std::string::npos) continue;
    // Header names compare without regard to case, but the value must match exactly, since Base64
    // is case-sensitive.
    if (base::EqualFold(base::TrimSpace(std::string_view(*line).substr(0, colon)), "Sec-WebSocket-Accept")) {
      acceptOk = base::TrimSpace(std::string_view(*line).substr(colon + 1)) == ExpectedAccept(key);
    }
  }
  if (!acceptOk) return base::Fail("ws: handshake answer lacks the expected Sec-WebSocket-Accept");
  return {};
}

}  // namespace zu::ws
