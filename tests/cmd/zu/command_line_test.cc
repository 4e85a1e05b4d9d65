#include "cmd/zu/command_line.h"

#include <gtest/gtest.h>

#include <map>

namespace zu::cmd {
namespace {

struct Case {
  std::vector<std::string> args;
  std::string command;
  // The fields set, by option name: texts that are not empty, and switches that are on
  // (as "true").
  std::map<std::string, std::string> options;
};

std::map<std::string, std::string> Fields(const CommandLine& line) {
  std::map<std::string, std::string> out;
  const std::pair<const char*, const std::string*> texts[] = {
      {"workspace", &line.workspace}, {"config", &line.config},    {"session", &line.session},
      {"gateway", &line.gateway},     {"auth-url", &line.authUrl}, {"args", &line.args},
  };
  for (auto [name, value] : texts) {
    if (!value->empty()) out[name] = *value;
  }
  const std::pair<const char*, bool> flags[] = {
      {"help", line.help},          {"version", line.version}, {"insecure", line.insecure}, {"simple", line.simple},
      {"no-runner", line.noRunner}, {"no-qr", line.noQr},      {"yes", line.yes},           {"json", line.json},
  };
  for (auto [name, on] : flags) {
    if (on) out[name] = "true";
  }
  return out;
}

TEST(ParseCommandLine, Grammar) {
  const Case cases[] = {
      {{}, "", {}},
      {{"tty"}, "tty", {}},
      {{"--simple"}, "", {{"simple", "true"}}},
      {{"-w", "dir", "ls"}, "", {{"workspace", "dir"}, {"args", "ls"}}},
      {{"ls", "--help"}, "ls", {{"help", "true"}}},
      {{"foo", "-h"}, "foo", {{"help", "true"}}},
      {{"--help", "foo"}, "", {{"help", "true"}, {"args", "foo"}}},
      {{"--help=1"}, "", {}},
      {{"--help=yes", "--version"}, "", {{"version", "true"}}},
      {{"--help", "--help=1"}, "", {}},
      // A switch never takes the next argument as its value.
      {{"ls", "--json", "x"}, "ls", {{"json", "true"}, {"args", "x"}}},
      {{"status", "--json=1"}, "status", {}},
      {{"--gateway", "wss://h/ws"}, "", {{"gateway", "wss://h/ws"}}},
      {{"--gateway=wss://h/ws"}, "", {{"gateway", "wss://h/ws"}}},
      {{"--gateway=a=b="}, "", {{"gateway", "a=b="}}},
      {{"--gateway="}, "", {}},
      {{"--gateway", "-x"}, "", {{"gateway", "true"}}},
      {{"--auth-url", "https://a/auth", "login"}, "", {{"auth-url", "https://a/auth"}, {"args", "login"}}},
      {{"--workspace"}, "", {{"workspace", "true"}}},
      {{"--config"}, "", {{"config", "true"}}},
      {{"-w"}, "", {}},
      {{"-c"}, "", {}},
      {{"-w", "-x"}, "", {{"workspace", "-x"}}},
      {{"-s", ""}, "", {}},
      {{"-s", "pos"}, "", {{"session", "pos"}}},
      {{"kill", "a", "b"}, "kill", {{"args", "a b"}}},
      {{"kill", "-s", "abc"}, "kill", {{"session", "abc"}}},
      {{"--foo", "bar"}, "", {}},
      {{"--foo", "--bar"}, "", {}},
      {{"--foo", ""}, "", {}},
      {{"--foo", "bar", "baz"}, "", {{"args", "baz"}}},
      {{"--yes", "value"}, "", {{"yes", "true"}, {"args", "value"}}},
      {{"--simple=true", "--no-qr=true", "--no-runner", "--insecure"},
       "",
       {{"simple", "true"}, {"no-qr", "true"}, {"no-runner", "true"}, {"insecure", "true"}}},
      {{"-x", "-", "-abc", "pos"}, "", {{"args", "pos"}}},
      {{"LS"}, "LS", {}},
      {{""}, "", {}},
      {{"", "ls"}, "", {{"args", "ls"}}},
      {{"x", "--workspace", "a", "--workspace", "b"}, "x", {{"workspace", "b"}}},
      {{"kill", "", "x"}, "kill", {{"args", "x"}}},
      {{"kill", "--args=id-1"}, "kill", {{"args", "id-1"}}},
      {{"kill", "--args", "id-1", "id-2"}, "kill", {{"args", "id-2"}}},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    std::string label;
    for (const auto& a : c.args) label += "[" + a + "]";
    EXPECT_EQ(line.command, c.command) << label;
    EXPECT_EQ(Fields(line), c.options) << label;
  }
}

TEST(ParseCommandLine, OnOffNeedsExactlyTrue) {
  for (const char* v : {"1", "yes", "TRUE", "True", ""}) {
    EXPECT_FALSE(ParseCommandLine({std::string("--no-runner=") + v}).noRunner) << v;
    EXPECT_FALSE(ParseCommandLine({std::string("--insecure=") + v}).insecure) << v;
  }
  EXPECT_TRUE(ParseCommandLine({"--no-runner=true"}).noRunner);
  EXPECT_TRUE(ParseCommandLine({"--insecure=true"}).insecure);
}

}  // namespace
}  // namespace zu::cmd
