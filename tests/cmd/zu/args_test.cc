#include "cmd/zu/args.h"

#include <gtest/gtest.h>

#include <map>

namespace zu::cmd {
namespace {

struct Case {
  std::vector<std::string> args;
  std::string command;
  std::map<std::string, std::string> options;
};

TEST(ParseArgs, Grammar) {
  const Case cases[] = {
      {{}, "", {}},
      {{"tty"}, "tty", {}},
      {{"--simple"}, "", {{"simple", "true"}}},
      {{"-w", "dir", "ls"}, "", {{"workspace", "dir"}, {"args", "ls"}}},
      {{"ls", "--help"}, "ls", {{"help", "true"}}},
      {{"foo", "-h"}, "foo", {{"help", "true"}}},
      {{"--help", "foo"}, "", {{"help", "true"}, {"args", "foo"}}},
      {{"--help=1"}, "", {{"help", "1"}}},
      {{"--help=yes", "--version"}, "", {{"help", "yes"}, {"version", "true"}}},
      {{"--gateway", "wss://h/ws"}, "", {{"gateway", "wss://h/ws"}}},
      {{"--gateway=wss://h/ws"}, "", {{"gateway", "wss://h/ws"}}},
      {{"--gateway=a=b="}, "", {{"gateway", "a=b="}}},
      {{"--gateway="}, "", {{"gateway", ""}}},
      {{"--gateway", "-x"}, "", {{"gateway", "true"}}},
      {{"--workspace"}, "", {{"workspace", "true"}}},
      {{"--config"}, "", {{"config", "true"}}},
      {{"-w"}, "", {}},
      {{"-c"}, "", {}},
      {{"-w", "-x"}, "", {{"workspace", "-x"}}},
      {{"-s", ""}, "", {{"session", ""}}},
      {{"kill", "a", "b"}, "kill", {{"args", "a b"}}},
      {{"kill", "-s", "abc"}, "kill", {{"session", "abc"}}},
      {{"--foo", "bar"}, "", {{"foo", "bar"}}},
      {{"--foo", "--bar"}, "", {{"foo", "true"}, {"bar", "true"}}},
      {{"--foo", ""}, "", {{"foo", ""}}},
      {{"--yes", "value"}, "", {{"yes", "true"}, {"args", "value"}}},
      {{"-x", "-", "-abc", "pos"}, "", {{"args", "pos"}}},
      {{"LS"}, "LS", {}},
      {{""}, "", {}},
      {{"", "ls"}, "", {{"args", "ls"}}},
      {{"x", "--workspace", "a", "--workspace", "b"}, "x", {{"workspace", "b"}}},
      {{"kill", "", "x"}, "kill", {{"args", "x"}}},
  };
  for (const auto& c : cases) {
    auto [command, opts] = ParseArgs(c.args);
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(command, c.command) << label;
    EXPECT_EQ(opts.All(), c.options) << label;
  }
}

TEST(ParseArgs, OnOffNeedsExactlyTrue) {
  for (const char* v : {"1", "yes", "TRUE", "True", ""}) {
    auto [cmd, opts] = ParseArgs({std::string("--no-runner=") + v});
    EXPECT_FALSE(opts.On("no-runner")) << v;
  }
  auto [cmd, opts] = ParseArgs({"--no-runner=true"});
  EXPECT_TRUE(opts.On("no-runner"));
}

}  // namespace
}  // namespace zu::cmd
