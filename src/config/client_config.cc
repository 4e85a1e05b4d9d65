#include "config/client_config.h"

#include <filesystem>

#include "base/atomic_file.h"
#include "base/env.h"
#include "base/fs.h"
#include "base/fs_path.h"
#include "base/json.h"
#include "base/path.h"
#include "base/scope_guard.h"
#include "base/secret.h"
#include "base/strings.h"

namespace zu::config {
namespace {

// Reads a key of a decoded object into `out` when present and not null; a value of the
// wrong JSON type makes the whole file unusable, as a strict decoder would.
class Reader {
 public:
  explicit Reader(const base::Json& obj) : obj_(obj) {}

  void Text(const char* key, std::string& out) {
    if (auto v = Get(key); v && !v->is_null()) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        Bad(key, "string", *v);
    }
  }
  void Int(const char* key, int64_t& out) {
    if (auto v = Get(key); v && !v->is_null()) {
      if (v->is_number_integer())
        out = v->get<int64_t>();
      else
        Bad(key, "int", *v);
    }
  }
  void Bool(const char* key, bool& out) {
    if (auto v = Get(key); v && !v->is_null()) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        Bad(key, "bool", *v);
    }
  }
  void OptBool(const char* key, std::optional<bool>& out) {
    if (auto v = Get(key); v && !v->is_null()) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        Bad(key, "bool", *v);
    }
  }
  void TextList(const char* key, std::optional<std::vector<std::string>>& out) {
    if (auto v = Get(key); v && !v->is_null()) {
      if (!v->is_array()) return Bad(key, "[]string", *v);
      std::vector<std::string> items;
      for (const base::Json& item : *v) {
        if (!item.is_string()) return Bad(key, "[]string", *v);
        items.push_back(item.get<std::string>());
      }
      out = std::move(items);
    }
  }
  const base::Json* Object(const char* key) {
    if (auto v = Get(key); v && !v->is_null()) {
      if (v->is_object()) return v;
      Bad(key, "object", *v);
    }
    return nullptr;
  }
  const std::optional<base::Error>& Err() const { return err_; }

 private:
  const base::Json* Get(const char* key) {
    auto it = obj_.find(key);
    return it == obj_.end() ? nullptr : &*it;
  }
  void Bad(const char* key, const char* want, const base::Json& got) {
    if (!err_) {
      err_ = base::Error::New(std::string("json: cannot unmarshal ") + got.type_name() + " into field \"" + key +
                              "\" of type " + want);
    }
  }
  const base::Json& obj_;
  std::optional<base::Error> err_;
};

base::Result<base::Json> ReadObject(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  auto j = base::ParseJson(*text);
  if (!j) return base::Fail(base::Error::Wrap(path + ": ", j.error()));
  if (!j->is_object()) return base::Fail(path + ": json: cannot unmarshal " + j->type_name() + " into an object");
  return j;
}

// Anything at `path`, a dangling link included.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(base::FsPath(path), ec));
}

std::string FirstSetEnv(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    std::string p = EnvPath(n);
    if (!p.empty()) return p;
  }
  return "";
}

}  // namespace

std::string FirstNonEmpty(std::initializer_list<std::string> values) {
  for (const auto& v : values) {
    auto t = base::TrimSpace(v);
    if (!t.empty()) return std::string(t);
  }
  return "";
}

std::string EnvPath(const char* name) {
  std::string v(base::TrimSpace(base::Getenv(name)));
  if (v.empty()) return "";
  return base::AbsPath(v);
}

std::string DefaultWriteClientConfigPath() {
  if (std::string p = FirstSetEnv({"ZU_CONFIG", "DREL_CONFIG"}); !p.empty()) return p;
  if (std::string dir = FirstSetEnv({"ZU_HOME", "DREL_HOME"}); !dir.empty()) return base::JoinPath(dir, "config.json");
  return base::JoinPath(base::JoinPath(base::HomeDir(), ".zu"), "config.json");
}

std::string DefaultClientConfigPath() {
  const std::string write = DefaultWriteClientConfigPath();
  for (const char* n : {"ZU_CONFIG", "DREL_CONFIG", "ZU_HOME", "DREL_HOME"}) {
    if (!base::Getenv(n).empty()) return write;
  }
  if (Exists(write)) return write;
  const std::string home = base::HomeDir();
  if (!home.empty()) {
    std::string legacy = base::JoinPath(base::JoinPath(home, ".drel"), "config.json");
    if (Exists(legacy)) return legacy;
  }
  return write;
}

std::string DefaultServerConfigPath() {
  if (std::string p = EnvPath("VOST_SERVER_CONFIG"); !p.empty()) return p;
  return base::JoinPath(base::JoinPath(base::HomeDir(), ".vost-saas"), "server.json");
}

base::Result<ClientConfig> LoadClientConfig(const std::string& pathIn) {
  const std::string path = pathIn.empty() ? DefaultClientConfigPath() : pathIn;
  auto obj = ReadObject(path);
  if (!obj) return base::Fail(obj.error());
  ClientConfig c;
  Reader r(*obj);
  r.Text("gateway", c.gateway);
  r.Text("token", c.token);
  r.Text("auth_url", c.authUrl);
  r.Text("sandbox", c.sandbox);
  r.OptBool("sandbox_network", c.sandboxNetwork);
  r.TextList("sandbox_writable", c.sandboxWritable);
  r.TextList("sandbox_hidden", c.sandboxHidden);
  r.TextList("sandbox_env_allow", c.sandboxEnvAllow);
  r.OptBool("sandbox_git_writable", c.sandboxGitWritable);
  if (r.Err()) return base::Fail(*r.Err());
  return c;
}

base::Status SaveClientConfig(const ClientConfig& config, const std::string& pathIn) {
  const std::string path = pathIn.empty() ? DefaultClientConfigPath() : pathIn;
  std::error_code ec;
  const std::string dir = base::DirName(path);
  std::filesystem::create_directories(base::FsPath(dir), ec);
  if (ec) return base::Fail("mkdir " + dir + ": " + ec.message());
  // Owner only, like the credential folder; a folder that refuses keeps its mode.
  std::filesystem::permissions(base::FsPath(dir), std::filesystem::perms::owner_all, ec);

  base::OrderedJson j;
  j["gateway"] = config.gateway;
  if (!config.token.empty()) j["token"] = config.token;
  if (!config.authUrl.empty()) j["auth_url"] = config.authUrl;
  // Signing in rewrites this file: the user's own sandbox choices must come through it.
  if (!config.sandbox.empty()) j["sandbox"] = config.sandbox;
  if (config.sandboxNetwork) j["sandbox_network"] = *config.sandboxNetwork;
  if (config.sandboxWritable) j["sandbox_writable"] = *config.sandboxWritable;
  if (config.sandboxHidden) j["sandbox_hidden"] = *config.sandboxHidden;
  if (config.sandboxEnvAllow) j["sandbox_env_allow"] = *config.sandboxEnvAllow;
  if (config.sandboxGitWritable) j["sandbox_git_writable"] = *config.sandboxGitWritable;
  // Replaced whole, never rewritten in place: a crash or a full disk mid-write leaves the
  // user's previous configuration as it was.
  std::string text = base::DumpIndented(j);
  base::ScopeGuard wipe([&] { base::Wipe(text); });
  return base::WriteFileAtomic(path, text, 0600);
}

base::Result<ServerConfig> LoadServerConfig(const std::string& pathIn) {
  const std::string path = pathIn.empty() ? DefaultServerConfigPath() : pathIn;
  auto obj = ReadObject(path);
  if (!obj) return base::Fail(obj.error());
  ServerConfig c;
  Reader r(*obj);
  r.Text("host", c.host);
  r.Int("port", c.port);
  r.Text("jwt_secret", c.jwtSecret);
  r.Text("claude_bin", c.claudeBin);
  r.Bool("restricted", c.restricted);
  r.Text("auth_service_url", c.authServiceUrl);
  r.Text("auth_service_secret", c.authServiceSecret);
  r.Text("accounts_file", c.accountsFile);
  r.Text("secrets_file", c.secretsFile);
  r.Text("secret_key", c.secretKey);
  r.Int("session_ttl_hours", c.sessionTtlHours);
  r.Text("runtime_dir", c.runtimeDir);
  r.Text("public_ws_url", c.publicWsUrl);
  r.Text("platform_url", c.platformUrl);
  r.Text("platform_secret", c.platformSecret);
  r.Text("admin_addr", c.adminAddr);
  r.Text("admin_token", c.adminToken);
  r.OptBool("allow_tty", c.allowTty);
  r.OptBool("require_egress_proxy", c.requireEgressProxy);
  r.Int("session_idle_minutes", c.sessionIdleMinutes);
  r.Int("permission_timeout_seconds", c.permissionTimeoutSeconds);
  if (const base::Json* sb = r.Object("sandbox")) {
    Reader s(*sb);
    s.Text("driver", c.sandbox.driver);
    s.Text("bwrap_bin", c.sandbox.bwrapBin);
    s.Int("memory_mb", c.sandbox.memoryMb);
    s.Int("pids_limit", c.sandbox.pidsLimit);
    s.Bool("allow_unsafe_no_sandbox", c.sandbox.allowUnsafeNoSandbox);
    if (s.Err()) return base::Fail(*s.Err());
  }
  if (r.Err()) return base::Fail(*r.Err());
  if (c.host.empty()) c.host = "127.0.0.1";
  if (c.port < 1) c.port = 8080;
  if (c.claudeBin.empty()) c.claudeBin = "claude";
  return c;
}

}  // namespace zu::config
