/*
 * Starts a Python script as a child process, learns its port from the first line it prints, and
 * then drives it over HTTP on the loopback address. The control methods put their arguments into a
 * JSON body or a query and go through Request, which performs one libcurl transfer. They reduce
 * the answer to a bool, a JSON value or a list of records. The destructor stops the child and
 * reaps it.
 */
#include "support/fake_gateway.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

extern char** environ;

namespace zu::testsupport {
namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning anything but the
// full size would abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Reads the first line of the child's output: its port (0 when it does not come in time).
int ReadPort(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  // One deadline covers the whole line, so output that arrives in small pieces does not extend the
  // wait.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means the write end is closed, as when the child exits before printing a port; the wait
    // ends at once instead of running to the deadline.
    if (n <= 0) return 0;
    line.append(buf, static_cast<size_t>(n));
  }
  // atoi stops at the newline and gives 0 for text that is not a number, which Ok() reports as
  // failure.
  return std::atoi(line.c_str());
}

// Percent-encodes each byte outside the unreserved URL characters: "a b&c" becomes "a%20b%26c".
std::string QueryEscape(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    // As a signed char, a byte from 0x80 up would be negative: undefined for isalnum and a bad
    // index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

base::Json HttpAnswer::Json() const {
  auto j = base::ParseJson(body);
  return j ? *j : base::Json();
}

FakeGateway::FakeGateway() {
  int fds[2];
  // Both ends close on exec, but the copy made on stdout by adddup2 does not. The child thus holds
  // one write end, and once the parent closes its own below, the child's exit shows up as end of
  // file. If the pipe fails, port_ stays 0 and Ok() is false.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string script = std::string(ZU_SOURCE_DIR) + "/tests/e2e/fakes/fake_gateway.py";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string python = "/usr/bin/python3";
  char* argv[] = {python.data(), const_cast<char*>(script.c_str()), nullptr};
  // posix_spawn returns an error number and leaves the pid unspecified on failure, so -1 is set
  // for the destructor to recognise.
  if (::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // aiohttp takes a while to import on a busy machine.
  if (pid_ > 0) port_ = ReadPort(fds[0], std::chrono::seconds(30));
  ::close(fds[0]);
}

FakeGateway::~FakeGateway() {
  // kill with -1 would signal every process the user may signal, and with 0 the test's own process
  // group.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Allows 200 waits of 10 ms, about two seconds, for a normal exit before SIGKILL. waitpid also
  // reaps the child, so no zombie remains.
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    ::usleep(10000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string FakeGateway::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
std::string FakeGateway::WsUrl() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }

std::string FakeGateway::RoleUrl(std::string_view sessionId, std::string_view role, std::string_view mode) const {
  std::string url = WsUrl() + "?session_id=" + QueryEscape(sessionId) + "&role=" + QueryEscape(role);
  if (!mode.empty()) url += "&mode=" + QueryEscape(mode);
  return url;
}

HttpAnswer FakeGateway::Request(std::string_view method, std::string_view path, const base::Json& body,
                                const std::vector<std::string>& headers) const {
  // The status stays 0 if curl cannot start or the transfer fails, so comparisons with 200 come
  // out false.
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return answer;
  const std::string url = BaseUrl() + std::string(path);
  const std::string m(method);
  // libcurl keeps only a pointer to POSTFIELDS data, so this string has to live until the transfer
  // is done.
  const std::string payload = body.is_null() ? "" : base::Dump(body);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  if (!body.is_null()) list = curl_slist_append(list, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Replaces only the method word; the body is sent because POSTFIELDS is set below, for whichever
  // method is named.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, m.c_str());
  // "*" turns proxies off for every host, so proxy variables in the environment cannot divert
  // loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Also caps the waiting calls, which keep their request open: a WaitFor timeout longer than 120
  // seconds would end here first, with status 0.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 120000L);
  if (!body.is_null()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  // HTTP errors still count as CURLE_OK because FAILONERROR is not set, so a 404 arrives as status
  // 404 with its body.
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // The header list is used by pointer during the transfer and may be freed only now.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

base::Json FakeGateway::CreateSession(std::string_view mode) const {
  return Request("POST", "/_control/session", base::Json{{"mode", mode}}).Json();
}

bool FakeGateway::Configure(const base::Json& config) const {
  return Request("POST", "/_control/config", config).status == 200;
}

bool FakeGateway::Script(const base::Json& script) const {
  return Request("POST", "/_control/script", script).status == 200;
}

void FakeGateway::ClearScripts() const { Request("DELETE", "/_control/script"); }

std::optional<base::Json> FakeGateway::Push(std::string_view sessionId, std::string_view role, std::string_view type,
                                            const base::Json& payload) const {
  auto a = Request("POST", "/_control/push",
                   base::Json{{"session_id", sessionId}, {"role", role}, {"type", type}, {"payload", payload}});
  if (a.status != 200) return std::nullopt;
  return a.Json()["envelope"];
}

bool FakeGateway::PushRaw(std::string_view sessionId, std::string_view role, std::string_view text) const {
  // "raw" takes the place of the type and payload that Push sends to the same path.
  return Request("POST", "/_control/push", base::Json{{"session_id", sessionId}, {"role", role}, {"raw", text}})
             .status == 200;
}

std::vector<base::Json> FakeGateway::Received(std::string_view type, std::string_view sessionId,
                                              std::string_view role) const {
  // Filters left empty are still sent, as "type=&session_id=&role="; WaitFor leaves its empty ones
  // out.
  std::string q = "/_control/received?type=" + QueryEscape(type) + "&session_id=" + QueryEscape(sessionId) +
                  "&role=" + QueryEscape(role);
  auto j = Request("GET", q).Json();
  std::vector<base::Json> out;
  if (j.contains("received")) {
    for (const auto& r : j["received"]) out.push_back(r);
  }
  return out;
}

base::Result<std::vector<base::Json>> FakeGateway::WaitFor(std::string_view type, size_t count, Ms timeout,
                                                           std::string_view sessionId, std::string_view role) const {
  base::Json body{{"type", type}, {"count", count}, {"timeout_ms", timeout.count()}};
  if (!sessionId.empty()) body["session_id"] = sessionId;
  if (!role.empty()) body["role"] = role;
  auto a = Request("POST", "/_control/wait", body);
  auto j = a.Json();
  std::vector<base::Json> got;
  // Read before the status is checked, so that a failed wait can still report how many messages
  // did arrive.
  if (j.contains("received")) {
    for (const auto& r : j["received"]) got.push_back(r);
  }
  if (a.status != 200) {
    return base::Fail("fake gateway: waited for " + std::to_string(count) + " \"" + std::string(type) + "\", got " +
                      std::to_string(got.size()) + ": " + a.body);
  }
  return got;
}

bool FakeGateway::WaitConnected(std::string_view sessionId, std::string_view role, Ms timeout, bool connected) const {
  return Request(
             "POST", "/_control/wait_connected",
             base::Json{
                 {"session_id", sessionId}, {"role", role}, {"timeout_ms", timeout.count()}, {"connected", connected}})
             .status == 200;
}

std::vector<base::Json> FakeGateway::Requests() const {
  auto j = Request("GET", "/_control/requests").Json();
  std::vector<base::Json> out;
  if (j.contains("requests")) {
    for (const auto& r : j["requests"]) out.push_back(r);
  }
  return out;
}

bool FakeGateway::Drop(std::string_view sessionId, std::string_view role, bool closeFrame, int code,
                       std::string_view reason) const {
  // The code and reason are sent even when closeFrame is false.
  return Request("POST", "/_control/drop",
                 base::Json{{"session_id", sessionId},
                            {"role", role},
                            {"close_frame", closeFrame},
                            {"code", code},
                            {"reason", reason}})
             .status == 200;
}

base::Json FakeGateway::State() const { return Request("GET", "/_control/state").Json(); }

}  // namespace zu::testsupport
