// The main of the test programs that run Bash commands in a sandbox: the sandbox starts its
// commands through the program that made it, so this one must be able to serve as its host.

#include <gtest/gtest.h>

#include "runner/tools/sandbox.h"

int main(int argc, char** argv) {
  if (auto code = zu::runner::SandboxHostMain(argc, argv)) return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
