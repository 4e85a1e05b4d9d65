#pragma once
// The user's configuration file and the gateway's own file (read only to discover a
// gateway on this machine), with the paths where each is found.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zu::config {

struct ClientConfig {
  std::string gateway;
  std::string token;
  std::string authUrl;
  // Where the Bash tool runs commands; read from the user's own file only, never from a
  // project's. "" when unset, else "auto", "strict" or "off" as written.
  std::string sandbox;
  std::optional<bool> sandboxNetwork;                       // "sandbox_network"
  std::optional<std::vector<std::string>> sandboxWritable;  // "sandbox_writable"
  std::optional<std::vector<std::string>> sandboxHidden;    // "sandbox_hidden"
  std::optional<std::vector<std::string>> sandboxEnvAllow;  // "sandbox_env_allow"
  std::optional<bool> sandboxGitWritable;                   // "sandbox_git_writable"
};

struct SandboxConfig {
  std::string driver;
  std::string bwrapBin;
  int64_t memoryMb = 0;
  int64_t pidsLimit = 0;
  bool allowUnsafeNoSandbox = false;
};

struct ServerConfig {
  std::string host;
  int64_t port = 0;
  std::string jwtSecret;
  std::string claudeBin;
  bool restricted = false;
  std::string authServiceUrl;
  std::string authServiceSecret;
  std::string accountsFile;
  std::string secretsFile;
  std::string secretKey;
  int64_t sessionTtlHours = 0;
  std::string runtimeDir;
  std::string publicWsUrl;
  std::string platformUrl;
  std::string platformSecret;
  std::string adminAddr;
  std::string adminToken;
  std::optional<bool> allowTty;
  std::optional<bool> requireEgressProxy;
  int64_t sessionIdleMinutes = 0;
  int64_t permissionTimeoutSeconds = 0;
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
// The file is replaced whole (temporary file and rename), so a failed save keeps the old one.
base::Status SaveClientConfig(const ClientConfig& config, const std::string& path);
// An empty path means DefaultServerConfigPath(). Defaults for host, port and claude_bin applied.
base::Result<ServerConfig> LoadServerConfig(const std::string& path);

// The first value that is not blank, trimmed; "" when all are blank.
std::string FirstNonEmpty(std::initializer_list<std::string> values);

// A set environment variable's value made absolute against the current directory.
std::string EnvPath(const char* name);

}  // namespace zu::config
