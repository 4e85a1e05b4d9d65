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

}  // namespace zu::login
