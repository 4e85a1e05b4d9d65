#pragma once
// The user's configuration file and the gateway's own file (read only to discover a
// gateway on this machine), with the paths where each is found.

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace zu::config {

struct ClientConfig {
  std::string gateway;
  std::string token;
  std::string auth_url;
};

struct SandboxConfig {
  std::string driver;
  std::string bwrap_bin;
  int64_t memory_mb = 0;
  int64_t pids_limit = 0;
  bool allow_unsafe_no_sandbox = false;
};

struct ServerConfig {
  std::string host;
  int64_t port = 0;
  std::string jwt_secret;
  std::string claude_bin;
  bool restricted = false;
  std::string auth_service_url;
  std::string auth_service_secret;
  std::string accounts_file;
  std::string secrets_file;
  std::string secret_key;
  int64_t session_ttl_hours = 0;
  std::string runtime_dir;
  std::string public_ws_url;
  std::string platform_url;
  std::string platform_secret;
  std::string admin_addr;
  std::string admin_token;
  std::optional<bool> allow_tty;
  std::optional<bool> require_egress_proxy;
  int64_t session_idle_minutes = 0;
  int64_t permission_timeout_seconds = 0;
  SandboxConfig sandbox;
};

// Where the user file is written: ZU_CONFIG, DREL_CONFIG, ZU_HOME/config.json,
// DREL_HOME/config.json, else ~/.zu/config.json.
std::string DefaultWriteClientConfigPath();
// Where the user file is read: the write path, or the legacy ~/.drel/config.json when only it exists.
std::string DefaultClientConfigPath();
// VOST_SERVER_CONFIG, else ~/.vost-saas/server.json.
std::string DefaultServerConfigPath();

// An empty path means DefaultClientConfigPath(). Read and decode errors come back unchanged.
base::Result<ClientConfig> LoadClientConfig(const std::string& path);
// Owner-only directory and file; two-blank indentation, keys in order, final line break.
base::Status SaveClientConfig(const ClientConfig& config, const std::string& path);
// An empty path means DefaultServerConfigPath(). Defaults for host, port and claude_bin applied.
base::Result<ServerConfig> LoadServerConfig(const std::string& path);

// The first value that is not blank, trimmed; "" when all are blank.
std::string firstNonEmpty(std::initializer_list<std::string> values);

// A set environment variable's value made absolute against the current directory.
std::string envPath(const char* name);

}  // namespace zu::config
