// Commands whose machinery has not landed yet. Each says so plainly instead of pretending.
#include "cmd/zu/commands.h"

namespace zu::cmd {
namespace {
base::Status NotYet(const char* what) {
  return base::Fail(std::string(what) + " is not available in this build yet");
}
}  // namespace

base::Status handleInteractive(const std::string&, base::OptionMap&, const config::ResolvedClientConfig&) {
  return NotYet("the interactive session");
}
base::Status handleACP(const std::string&, const base::OptionMap&, const config::ResolvedClientConfig&) {
  return NotYet("the IDE adapter (zu acp)");
}
base::Status handleStatus(const base::OptionMap&, bool, const config::ResolvedClientConfig&) {
  return NotYet("zu status / zu ls");
}
base::Status handleKill(const base::OptionMap&, const config::ResolvedClientConfig&) {
  return NotYet("zu kill");
}
base::Status handleDeviceLogin(const base::OptionMap&) { return NotYet("zu login"); }
base::Status handleLogout(const base::OptionMap&) { return NotYet("zu logout"); }

}  // namespace zu::cmd
