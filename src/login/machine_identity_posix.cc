#include <unistd.h>

#include <climits>

#include "login/fingerprint.h"
#include "login/machine_identity.h"

namespace zu::login {

std::string MachineId() { return MachineIdFrom({"/etc/machine-id", "/var/lib/dbus/machine-id"}); }

std::optional<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::string_view OsName() { return "linux"; }

std::string_view ArchName() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
#error "unsupported processor"
#endif
}

}  // namespace zu::login
