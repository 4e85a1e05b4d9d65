#include "base/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace zu::base {
namespace {

TEST(Wipe, ZeroesEveryByteOfTheBufferItWasGiven) {
  std::array<char, 40> bytes{};
  bytes.fill('t');
  Wipe(std::span<char>(bytes.data() + 8, 24));
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.begin() + 8, [](char c) { return c == 't'; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + 8, bytes.begin() + 32, [](char c) { return c == 0; }));
  EXPECT_TRUE(std::all_of(bytes.begin() + 32, bytes.end(), [](char c) { return c == 't'; }));
}

TEST(Wipe, OverwritesAStringInItsOwnStorageAndEmptiesIt) {
  // Long enough to live on the heap, where a freed token would wait for the next allocation.
  std::string token(200, 'x');
  const char* storage = token.data();
  const size_t capacity = token.capacity();
  Wipe(token);
  EXPECT_TRUE(token.empty());
  // clear() keeps the allocation, so the bytes that held the token can still be looked at.
  ASSERT_EQ(token.data(), storage);
  ASSERT_GE(capacity, 200u);
  EXPECT_TRUE(std::all_of(storage, storage + 200, [](char c) { return c == 0; }));
}

}  // namespace
}  // namespace zu::base
