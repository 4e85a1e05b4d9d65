/*
 * Hashes a prefix fixed at build time and the normalised user code with SHA-256, then reduces the
 * first four digest bytes to six decimal digits.
 */
#include "login/verifycode.h"

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/strings.h"

namespace zu::login {
namespace {

#ifndef ZU_VERIFY_CODE_PREFIX
#error "ZU_VERIFY_CODE_PREFIX must be defined by the build"
#endif
// Shared with the authorization service's approval page; both sides must hash the same bytes.
constexpr std::string_view kPrefix = ZU_VERIFY_CODE_PREFIX;
static_assert(kPrefix.size() == 22, "the check-code prefix must be exactly 22 bytes");

}  // namespace

std::string VerificationCode(std::string_view userCode) {
  std::string code(base::TrimSpace(userCode));
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const auto digest = base::Sha256(std::string(kPrefix) + code);
  const uint32_t n =
      (uint32_t{digest[0]} << 24) | (uint32_t{digest[1]} << 16) | (uint32_t{digest[2]} << 8) | uint32_t{digest[3]};
  // Zero-padded to keep six digits: digest bytes 00 0F 42 47 make n = 1000007, which gives
  // "000007".
  return fmt::format("{:06d}", n % 1000000);
}

}  // namespace zu::login
