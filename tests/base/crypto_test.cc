#include "base/crypto.h"

#include <gtest/gtest.h>

namespace zu::base {
namespace {

TEST(Crypto, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto s1 = Sha1("abc");
  EXPECT_EQ(HexLower(s1.data(), s1.size()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Crypto, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\x00\x10", 3), "/wAQ"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Base64Encode(in), want);
}

TEST(Crypto, RandomBytesDiffer) {
  uint8_t a[16], b[16];
  RandomBytes(a, sizeof a);
  RandomBytes(b, sizeof b);
  EXPECT_NE(HexLower(a, 16), HexLower(b, 16));
}

}  // namespace
}  // namespace zu::base
