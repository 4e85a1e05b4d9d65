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

}  // namespace zu::cmd
