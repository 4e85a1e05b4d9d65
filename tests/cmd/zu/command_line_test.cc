// The command line: how arguments are parsed, and how each command's check words what it
// does not take.
#include "cmd/zu/command_line.h"

#include <gtest/gtest.h>

#include <map>

#include "cmd/zu/coded_error.h"
#include "cmd/zu/command_check.h"
#include "cmd/zu/command_table.h"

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
      {"workspace", &line.workspace}, {"config", &line.config},   {"gateway", &line.gateway},
      {"auth-url", &line.authUrl},    {"sandbox", &line.sandbox}, {"json-fields", &line.jsonFields},
      {"args", &line.args},
  };
  for (auto [name, value] : texts) {
    if (!value->empty()) out[name] = *value;
  }
  const std::pair<const char*, bool> flags[] = {
      {"help", line.help},     {"version", line.version},    {"insecure", line.insecure},
      {"simple", line.simple}, {"no-runner", line.noRunner}, {"no-qr", line.noQr},
      {"yes", line.yes},       {"json", line.json},          {"all", line.all},
  };
  for (auto [name, on] : flags) {
    if (on) out[name] = "true";
  }
  return out;
}

std::string Label(const std::vector<std::string>& args) {
  std::string label;
  for (const auto& a : args) label += "[" + a + "]";
  return label;
}

TEST(ParseCommandLine, Grammar) {
  const Case cases[] = {
      {{}, "", {}},
      {{"tty"}, "tty", {}},
      {{"--simple"}, "", {{"simple", "true"}}},
      // Options may stand before the command word.
      {{"-w", "dir", "ls"}, "ls", {{"workspace", "dir"}}},
      {{"-w", ".", "chat"}, "chat", {{"workspace", "."}}},
      {{"--gateway", "wss://h/ws", "ls"}, "ls", {{"gateway", "wss://h/ws"}}},
      {{"--insecure", "status", "--json"}, "status", {{"insecure", "true"}, {"json", "true"}}},
      {{"ls", "--help"}, "ls", {{"help", "true"}}},
      {{"foo", "-h"}, "foo", {{"help", "true"}}},
      {{"--help", "foo"}, "foo", {{"help", "true"}}},
      {{"--help=1"}, "", {}},
      {{"--help=yes", "--version"}, "", {{"version", "true"}}},
      {{"--help", "--help=1"}, "", {}},
      // --json takes a following word as its fields, but only after the command word.
      {{"ls", "--json", "session_id,mode"}, "ls", {{"json", "true"}, {"json-fields", "session_id,mode"}}},
      {{"ls", "--json=mode"}, "ls", {{"json", "true"}, {"json-fields", "mode"}}},
      {{"ls", "--json", "--insecure"}, "ls", {{"json", "true"}, {"insecure", "true"}}},
      {{"--json", "ls"}, "ls", {{"json", "true"}}},
      {{"status", "--json=true"}, "status", {{"json", "true"}}},
      {{"--gateway", "wss://h/ws"}, "", {{"gateway", "wss://h/ws"}}},
      {{"--gateway=wss://h/ws"}, "", {{"gateway", "wss://h/ws"}}},
      {{"--gateway=a=b="}, "", {{"gateway", "a=b="}}},
      {{"--gateway="}, "", {}},
      {{"--gateway", ""}, "", {}},
      {{"--auth-url", "https://a/auth", "login"}, "login", {{"auth-url", "https://a/auth"}}},
      // An option with a short form takes the next argument whatever it looks like.
      {{"-w", "-x"}, "", {{"workspace", "-x"}}},
      {{"--config", "--help"}, "", {{"config", "--help"}}},
      {{"kill", "a", "b"}, "kill", {{"args", "a b"}}},
      {{"kill", "-s", "abc"}, "kill", {{"args", "abc"}}},
      {{"kill", "--session=abc", "--all"}, "kill", {{"args", "abc"}, {"all", "true"}}},
      {{"kill", "", "x"}, "kill", {{"args", "x"}}},
      {{"kill", "--", "-odd-id"}, "kill", {{"args", "-odd-id"}}},
      {{"--yes", "value"}, "value", {{"yes", "true"}}},
      {{"--simple=true", "--no-qr=true", "--no-runner", "--insecure"},
       "",
       {{"simple", "true"}, {"no-qr", "true"}, {"no-runner", "true"}, {"insecure", "true"}}},
      {{"LS"}, "LS", {}},
      {{""}, "", {}},
      {{"", "ls"}, "", {{"args", "ls"}}},
      {{"x", "--workspace", "a", "--workspace", "b"}, "x", {{"workspace", "b"}}},
  };
  for (const auto& c : cases) {
    const CommandLine line = ParseCommandLine(c.args);
    EXPECT_EQ(line.command, c.command) << Label(c.args);
    EXPECT_EQ(Fields(line), c.options) << Label(c.args);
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

// The verdict of the check for one command line: "" when it passes, else exit code and text.
// Without `suggestions`, a "; did you mean ...?" is left out (the table below does not know
// which names are near one another; Messages checks them).
std::string Verdict(const std::vector<std::string>& args, bool suggestions = true) {
  const CommandLine line = ParseCommandLine(args);
  const Command* command = FindCommand(line.command);
  if (command == nullptr) return "no command";
  auto st = CheckCommandLine(line, *command);
  if (st) return "";
  std::string text = st.error().Text();
  if (size_t at = text.find("; did you mean "); !suggestions && at != std::string::npos) {
    text.erase(at, text.find('\n', at) - at);
  }
  return std::to_string(ExitCodeFor(st.error())) + " " + text;
}

std::string UsageVerdict(std::string_view word, std::string_view message) {
  return "2 " + std::string(message) + "\n" + HelpHint(word);
}

// A value that suits the option: a folder, a file or a text.
std::string SomeValue(const Option& o) { return o.kind == ValueKind::kDirectory ? "dir" : "value"; }

// Every command, spelled every way, against the same four mistakes and the forms kept.
TEST(CheckCommandLine, EveryCommand) {
  for (const Command& c : Commands()) {
    for (std::string_view w : c.words) {
      const std::string word(w);
      std::vector<std::string> head;
      if (!word.empty()) head.push_back(word);
      auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> args = head;
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
      };
      auto verdict = [](const std::vector<std::string>& args) { return Verdict(args, false); };
      const std::string quoted = word.empty() ? "" : " for \"" + word + "\"";
      SCOPED_TRACE("command \"" + word + "\"");

      EXPECT_EQ(verdict(head), "");
      EXPECT_EQ(verdict(with({"--bogus-option"})), UsageVerdict(word, "unknown option \"--bogus-option\"" + quoted));
      EXPECT_EQ(verdict(with({"-q"})), UsageVerdict(word, "unknown option \"-q\"" + quoted));
      for (const Option& o : Options()) {
        const std::string longForm = "--" + std::string(o.name);
        if (!Takes(c, o)) {
          // An option of another command is refused, whatever follows it.
          std::vector<std::string> rest = {longForm};
          if (!word.empty()) rest.emplace_back("x");
          EXPECT_EQ(verdict(with(rest)), UsageVerdict(word, "unknown option \"" + longForm + "\"" + quoted)) << o.name;
          continue;
        }
        if (!TakesValue(o)) {
          EXPECT_EQ(verdict(with({longForm})), "") << o.name;
          EXPECT_EQ(verdict(with({longForm + "=true"})), "") << o.name;
          continue;
        }
        const std::string value = SomeValue(o);
        EXPECT_EQ(verdict(with({longForm + "=" + value})), "") << o.name;
        if (o.flag != nullptr) continue;  // an optional value: never missing
        EXPECT_EQ(verdict(with({longForm})),
                  UsageVerdict(word, "option \"" + longForm + "\" needs a value (" + Spelling(o) + ")"))
            << o.name;
        EXPECT_EQ(verdict(with({longForm, value})), "") << o.name;
        if (!o.shortForm.empty()) {
          // The short form takes a value that looks like an option.
          EXPECT_EQ(verdict(with({std::string(o.shortForm), "-x"})), "") << o.name;
          EXPECT_EQ(
              verdict(with({std::string(o.shortForm)})),
              UsageVerdict(word, "option \"" + std::string(o.shortForm) + "\" needs a value (" + Spelling(o) + ")"))
              << o.name;
        } else {
          EXPECT_EQ(verdict(with({longForm, "-x"})),
                    UsageVerdict(word, "option \"" + longForm + "\" needs a value (" + Spelling(o) + ")"))
              << o.name;
        }
        if (!word.empty()) {
          // Before the command word as well.
          std::vector<std::string> before = {longForm, value, word};
          EXPECT_EQ(ParseCommandLine(before).command, word) << o.name;
          EXPECT_EQ(verdict(before), "") << o.name;
        }
      }
      if (word.empty()) continue;  // without a command word, the first word is the command
      if (c.operand == Operand::kNone) {
        EXPECT_EQ(verdict(with({"extra"})), UsageVerdict(word, "unexpected argument \"extra\"" + quoted));
      } else {
        EXPECT_EQ(verdict(with({"extra"})), "");
      }
    }
  }
}

TEST(CheckCommandLine, Messages) {
  struct MessageCase {
    std::vector<std::string> args;
    std::string verdict;
  };
  const MessageCase cases[] = {
      {{"kill", "--force", "dev-0af0dddcf8fd"}, "2 unknown option \"--force\" for \"kill\"\nSee \"zu kill --help\"."},
      {{"stop", "--json"}, "2 unknown option \"--json\" for \"stop\"\nSee \"zu stop --help\"."},
      {{"--verbose", "ls"}, "2 unknown option \"--verbose\" for \"ls\"\nSee \"zu ls --help\"."},
      {{"ls", "--jsn"}, "2 unknown option \"--jsn\" for \"ls\"; did you mean \"--json\"?\nSee \"zu ls --help\"."},
      {{"ls", "--jsno=mode"},
       "2 unknown option \"--jsno\" for \"ls\"; did you mean \"--json\"?\nSee \"zu ls --help\"."},
      {{"login", "-yes"}, "2 unknown option \"-yes\" for \"login\"; did you mean \"--yes\"?\nSee \"zu login --help\"."},
      {{"--workspace"}, "2 option \"--workspace\" needs a value (-w, --workspace <dir>)\nSee \"zu --help\"."},
      {{"login", "--auth-url"}, "2 option \"--auth-url\" needs a value (--auth-url <url>)\nSee \"zu login --help\"."},
      {{"--gateway", "-x", "ls"},
       "2 option \"--gateway\" needs a value (--gateway <wss://...>)\nSee \"zu ls --help\"."},
      {{"chat", "hello"}, "2 unexpected argument \"hello\" for \"chat\"\nSee \"zu chat --help\"."},
      {{"ls", "--json", "mode", "x"}, "2 unexpected argument \"x\" for \"ls\"\nSee \"zu ls --help\"."},
      {{"-w", ".", "chat"}, ""},
      {{"kill", "a", "b"}, ""},  // the id "a b" is refused by kill itself, as before
      {{"completion", "bash"}, ""},
      {{"help", "kill"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Verdict(c.args), c.verdict) << Label(c.args);
}

}  // namespace
}  // namespace zu::cmd
