#include "base/error.h"

#include <gtest/gtest.h>

namespace zu::base {
namespace {

const Sentinel kNoAuth{"no saved auth"};
const Sentinel kOther{"no saved auth"};  // same text, different identity

struct HttpFailure {
  int status;
};

TEST(Error, WrapKeepsTextAndChain) {
  Error root = Error::From(kNoAuth);
  Error mid = Error::Wrap("login: ", root);
  Error top = Error::WrapAs("could not start: " + mid.Text(), mid);
  EXPECT_EQ(top.Text(), "could not start: login: no saved auth");
  EXPECT_TRUE(top.Is(kNoAuth));
  EXPECT_FALSE(top.Is(kOther)) << "identity, not text, decides";
  EXPECT_FALSE(Error::New("no saved auth").Is(kNoAuth));
  ASSERT_NE(top.Unwrap(), nullptr);
  EXPECT_EQ(top.Unwrap()->Text(), "login: no saved auth");
  EXPECT_EQ(root.Unwrap(), nullptr);
}

TEST(Error, TypedPartFoundAtAnyDepth) {
  Error typed = Error::Typed(HttpFailure{502}, "vostapi: Bad Gateway");
  Error wrapped = Error::Wrap("a: ", Error::Wrap("b: ", typed));
  ASSERT_NE(wrapped.As<HttpFailure>(), nullptr);
  EXPECT_EQ(wrapped.As<HttpFailure>()->status, 502);
  EXPECT_EQ(Error::New("x").As<HttpFailure>(), nullptr);
  // The nearest typed part wins.
  Error outer = Error::TypedWrap(HttpFailure{401}, "outer", wrapped);
  EXPECT_EQ(outer.As<HttpFailure>()->status, 401);
  EXPECT_TRUE(Error::TypedWrap(HttpFailure{1}, "t", Error::From(kNoAuth)).Is(kNoAuth));
}

TEST(Error, ResultCarriesEitherSide) {
  auto f = [](bool ok) -> Result<int> {
    if (ok) return 7;
    return Fail("broken");
  };
  EXPECT_EQ(*f(true), 7);
  EXPECT_EQ(f(false).error().Text(), "broken");
}

TEST(ErrorDeathTest, PanicStopsWithMessage) { EXPECT_DEATH(Panic("BUG: invariant broken"), "BUG: invariant broken"); }

}  // namespace
}  // namespace zu::base
