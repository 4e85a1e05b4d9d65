#pragma once
// A test fixture for clients talking to fake peers: a temporary HOME, no proxy settings
// from the machine, and standard output and error captured so the test can prove that a
// secret it handed to the client never reached either.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "../../support/env_sandbox.h"

namespace zu::testing {

class PeerTest : public ::testing::Test {
 protected:
  explicit PeerTest(std::string secret) : secret_(std::move(secret)) {}

  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY", "all_proxy",
                          "ALL_PROXY", "REQUEST_METHOD"}) {
      env_.Set(v, "");
      unsetenv(v);
    }
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }

  void TearDown() override {
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Give the output back so failures stay readable, then check it.
    std::cout << out;
    std::cerr << err;
    EXPECT_EQ((out + err).find(secret_), std::string::npos) << "a secret reached the output";
  }

  // A fresh log file for one fake peer.
  std::string Log(const std::string& name) const { return env_.Root() + "/" + name + ".jsonl"; }

  EnvSandbox env_;

 private:
  std::string secret_;
};

}  // namespace zu::testing
