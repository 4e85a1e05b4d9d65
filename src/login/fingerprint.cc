#include "login/fingerprint.h"

#include <vector>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/strings.h"
#include "login/json_file.h"

namespace zu::login {

std::string CurrentUser() { return base::CurrentUserName(); }

std::string RandomHex(size_t n) {
  std::vector<uint8_t> bytes(n);
  base::RandomBytes(bytes.data(), n);
  return base::HexLower(bytes.data(), n);
}

std::string DeviceNameFrom(const std::optional<std::string>& host) {
  if (host) {
    const std::string_view trimmed = base::TrimSpace(*host);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(OsName()) + "-" + std::string(ArchName());
}

std::string DeviceName() { return DeviceNameFrom(HostName()); }

std::string MachineIdFrom(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (auto text = base::ReadFile(p)) {
      const std::string_view id = base::TrimSpace(*text);
      if (!id.empty()) return std::string(id);
    }
  }
  return MachineIdFallback();
}

std::string MachineIdFallback() { return "fallback:" + DeviceName() + ":" + CurrentUser(); }

std::string ComputeFingerprint(std::string_view machineId, std::string_view deviceName, std::string_view os,
                               std::string_view arch, std::string_view user, std::string_view salt) {
  std::string text;
  for (std::string_view part :
       {machineId, std::string_view("|"), deviceName, std::string_view("|"), os, std::string_view("/"), arch,
        std::string_view("|"), user, std::string_view("|"), salt}) {
    text += part;
  }
  const auto digest = base::Sha256(text);
  return base::HexLower(digest.data(), 16);
}

std::string Fingerprint(std::string_view salt) {
  return ComputeFingerprint(MachineId(), DeviceName(), OsName(), ArchName(), CurrentUser(), salt);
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
  if (auto s = MkdirAll(dir); !s) return base::Fail(s.error());
  const std::string path = base::JoinPath(dir, "device.json");
  Identity id;
  // A missing, unreadable or damaged file starts a new identity rather than failing sign-in.
  if (auto j = ReadJson(path)) {
    if (auto decoded = DecodeIdentity(*j)) id = *decoded;
  }
  if (id.salt.empty()) id.salt = RandomHex(16);
  if (id.name.empty()) id.name = DeviceName();
  id.fingerprint = Fingerprint(id.salt);
  if (auto s = WriteJson(path, EncodeIdentity(id)); !s) {
    return base::Fail(base::Error::Wrap("login: persist device identity: ", s.error()));
  }
  return id;
}

}  // namespace zu::login
