#include "login/machine_identity.h"

namespace zu::login {

// The processor is the compiler's target, whatever the operating system.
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
