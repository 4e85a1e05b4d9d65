#include "login/fingerprint.h"

#include <unistd.h>

#include <climits>
#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/strings.h"
#include "login/json_file.h"

namespace zu::login {
namespace {

std::optional<std::string> hostName() {
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

std::string_view osName() { return "linux"; }

std::string_view archName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
#error "unsupported processor"
#endif
}

std::string currentUser() { return base::CurrentUserName(); }

std::string randomHex(size_t n) {
  std::vector<uint8_t> bytes(n);
  base::RandomBytes(bytes.data(), n);
  return base::HexLower(bytes.data(), n);
}

std::string deviceNameFrom(const std::optional<std::string>& host) {
  if (host) {
    const std::string_view trimmed = base::TrimSpace(*host);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(osName()) + "-" + std::string(archName());
}

std::string DeviceName() { return deviceNameFrom(hostName()); }

std::string machineIDFrom(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (auto text = base::ReadFile(p)) {
      const std::string_view id = base::TrimSpace(*text);
      if (!id.empty()) return std::string(id);
    }
  }
  return "fallback:" + DeviceName() + ":" + currentUser();
}

std::string MachineID() { return machineIDFrom({"/etc/machine-id", "/var/lib/dbus/machine-id"}); }

std::string ComputeFingerprint(std::string_view machineID, std::string_view deviceName, std::string_view os,
                               std::string_view arch, std::string_view user, std::string_view salt) {
  std::string text;
  for (std::string_view part : {machineID, std::string_view("|"), deviceName, std::string_view("|"), os,
                                std::string_view("/"), arch, std::string_view("|"), user, std::string_view("|"), salt}) {
    text += part;
  }
  const auto digest = base::Sha256(text);
  return base::HexLower(digest.data(), 16);
}

std::string Fingerprint(std::string_view salt) {
  return ComputeFingerprint(MachineID(), DeviceName(), osName(), archName(), currentUser(), salt);
}

std::string ShortFingerprint(std::string_view fingerprint) {
  std::string s(base::TrimSpace(fingerprint));
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (s.size() > 6) s.resize(6);
  return s;
}

base::Result<Identity> LoadOrCreateIdentity(const std::string& dir) {
  if (dir.empty()) return base::Fail("login: identity dir is empty");
  if (auto s = mkdirAll(dir); !s) return base::Fail(s.error());
  const std::string path = base::JoinPath(dir, "device.json");
  Identity id;
  // A missing, unreadable or damaged file starts a new identity rather than failing sign-in.
  if (auto j = readJSON(path)) {
    if (auto decoded = decodeIdentity(*j)) id = *decoded;
  }
  if (id.Salt.empty()) id.Salt = randomHex(16);
  if (id.Name.empty()) id.Name = DeviceName();
  id.Fingerprint = Fingerprint(id.Salt);
  if (auto s = writeJSON(path, encodeIdentity(id)); !s) {
    return base::Fail(base::Error::Wrap("login: persist device identity: ", s.error()));
  }
  return id;
}

}  // namespace zu::login
