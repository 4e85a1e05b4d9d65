#pragma once
// A GoogleTest fixture for a front-end against the fake gateway.

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "tests/client/common/gateway_control.h"

namespace zu::client::testing {

// One fake gateway per test suite (it takes a moment to start) and a fresh session of
// `Mode` for every test, whose client side the test runs.
template <const char* kMode>
class GatewayTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { gw = new GatewayControl(); }
  static void TearDownTestSuite() {
    delete gw;
    gw = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(gw->Ok());
    base::Json tokens = gw->NewSession(kMode);
    sid = tokens["session_id"].get<std::string>();
    wsUrl = tokens["ws_url"].get<std::string>();
    token = tokens["client_jwt"].get<std::string>();
  }

  static inline GatewayControl* gw = nullptr;
  std::string sid, wsUrl, token;
};

}  // namespace zu::client::testing
