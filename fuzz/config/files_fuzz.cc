// The files zu reads from disk, each given arbitrary bytes: the user's configuration file, the
// gateway's configuration file, the credential and device records and a stored session.
// Nothing may crash, and whatever reads back must survive being written and read again
// unchanged: a value that changes on its way through a save is a value a sign-in or an
// attach would silently corrupt.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "config/client_config.h"
#include "login/json_file.h"
#include "login/records.h"
#include "login/session_store.h"

namespace {

namespace fs = std::filesystem;

std::string home;

// Every run, replay and parallel job makes a folder of its own: it goes when the process
// ends, on a finding too (libFuzzer leaves through _Exit after a crash, past atexit).
void RemoveHome() {
  std::error_code ec;
  fs::remove_all(home, ec);
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  RemoveHome();
  std::abort();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write the fixture file");
}

void ClientConfigRoundTrip(const std::string& path) {
  auto first = zu::config::LoadClientConfig(path);
  if (!first) return;
  const std::string again = home + "/again.json";
  if (!zu::config::SaveClientConfig(*first, again)) Fail("a configuration that loaded did not save");
  auto second = zu::config::LoadClientConfig(again);
  if (!second) Fail("a saved configuration did not load");
  if (second->gateway != first->gateway || second->token != first->token || second->authUrl != first->authUrl) {
    Fail("the configuration changed through a save");
  }
}

// Encoding what decoded, then decoding and encoding again, must give the same text.
template <class Decode, class Encode>
void RecordRoundTrip(const std::string& path, Decode decode, Encode encode) {
  auto first = zu::login::ReadRecord(path, decode);
  if (!first) return;
  const std::string text = zu::base::Dump(encode(*first));
  auto parsed = zu::base::ParseJson(text);
  if (!parsed) Fail("an encoded record is not JSON");
  auto second = decode(*parsed);
  if (!second) Fail("an encoded record does not decode");
  if (zu::base::Dump(encode(*second)) != text) Fail("a record changed through a save");
}

void SessionRoundTrip() {
  auto listed = zu::login::ListStoredSessions();
  if (!listed) return;
  for (const auto& r : *listed) {
    if (!zu::login::SaveSession(r)) Fail("a stored session that loaded did not save");
    auto back = zu::login::LoadSession(r.sessionId);
    if (!back) Fail("a saved session did not load by its identifier");
    if (back->sessionId != r.sessionId || back->wsUrl != r.wsUrl || back->gatewayUrl != r.gatewayUrl ||
        back->clientToken != r.clientToken || back->runnerToken != r.runnerToken || back->expiresAt != r.expiresAt ||
        back->mode != r.mode || back->workspace != r.workspace || back->lastSeq != r.lastSeq ||
        back->createdAt != r.createdAt) {
      Fail("a stored session changed through a save");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Memory-backed when the machine has it: every input is written and renamed several times.
  std::string tmpl = fs::is_directory("/dev/shm") ? "/dev/shm/zu-fuzz-files-XXXXXX" : "/tmp/zu-fuzz-files-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) Fail("mkdtemp");
  home = tmpl;
  std::atexit(RemoveHome);
  setenv("ZU_HOME", home.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string file = home + "/input.json";
  WriteFile(file, bytes);

  ClientConfigRoundTrip(file);
  (void)zu::config::LoadServerConfig(file);
  RecordRoundTrip(file, zu::login::DecodeAuthFile, zu::login::EncodeAuthFile);
  RecordRoundTrip(file, zu::login::DecodeIdentity, zu::login::EncodeIdentity);

  std::error_code ec;
  fs::remove_all(home + "/sessions", ec);
  fs::create_directories(home + "/sessions", ec);
  WriteFile(home + "/sessions/input.json", bytes);
  SessionRoundTrip();
  return 0;
}
