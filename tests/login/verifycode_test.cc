/*
 * Checks that VerificationCode turns a user code into six decimal digits regardless of letter case
 * or surrounding whitespace, comparing it with a separate computation from the SHA-256 digest.
 * Reference does no normalising of its own, so it must be given text that is already trimmed and
 * upper case.
 */
#include "login/verifycode.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "base/crypto.h"

namespace zu::login {
namespace {

// The check code recomputed from its definition, to catch byte-order or modulo slips.
std::string Reference(const std::string& normalised) {
  const auto d = base::Sha256(std::string(ZU_VERIFY_CODE_PREFIX) + normalised);
  // The first four digest bytes are read as a big-endian number: 00 0F 42 47 is 1000007, which
  // modulo 1000000 becomes 000007.
  const unsigned long n = (static_cast<unsigned long>(d[0]) << 24) | (static_cast<unsigned long>(d[1]) << 16) |
                          (static_cast<unsigned long>(d[2]) << 8) | d[3];
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06lu", n % 1000000);
  return buf;
}

TEST(VerificationCodeTest, NormalisesTheUserCode) {
  const std::string want = VerificationCode("ABCD-EFGH");
  EXPECT_EQ(want, Reference("ABCD-EFGH"));
  for (const char* same : {" abcd-efgh ", "abcd-efgh", "\tAbCd-EfGh\n"}) {
    EXPECT_EQ(VerificationCode(same), want) << same;
  }
  EXPECT_NE(VerificationCode("ABCD-EFGI"), want);
}

TEST(VerificationCodeTest, AlwaysSixDigitsWithLeadingZeros) {
  const std::regex six("[0-9]{6}");
  bool sawLeadingZero = false;
  for (int i = 0; i < 2000; ++i) {
    // U followed by digits is already in normalised form, so the same string can go to Reference
    // unchanged.
    const std::string code = "U" + std::to_string(i);
    const std::string got = VerificationCode(code);
    ASSERT_TRUE(std::regex_match(got, six)) << code << " -> " << got;
    ASSERT_EQ(got, Reference(code));
    sawLeadingZero = sawLeadingZero || got[0] == '0';
  }
  EXPECT_TRUE(sawLeadingZero);
}

}  // namespace
}  // namespace zu::login
