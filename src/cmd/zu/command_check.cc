#include "cmd/zu/command_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/suggest.h"
#include "cmd/zu/usage.h"

namespace zu::cmd {
namespace {

// ` for "kill"`, or nothing for the bare command.
std::string ForCommand(std::string_view word) { return word.empty() ? "" : " for " + base::Quote(word); }

base::Error UsageError(std::string_view word, std::string text) {
  return NewCodedError(kExitUsage, text + "\n" + HelpHint(word));
}

base::Error UnknownOption(const GivenOption& given, std::string_view word, const Command& command) {
  std::vector<std::string> names;
  for (const Option* o : OptionsOf(command)) names.emplace_back(o->name);
  std::string_view typed = given.spelled;
  while (typed.starts_with('-')) typed.remove_prefix(1);
  std::string text = "unknown option " + base::Quote(given.spelled) + ForCommand(word);
  // "-yes" is "--yes" with a dash too few.
  std::string hint = std::ranges::find(names, typed) != names.end()
                         ? "did you mean " + base::Quote("--" + std::string(typed)) + "?"
                         : DidYouMean(typed, names, "--");
  if (!hint.empty()) text += "; " + hint;
  return UsageError(word, text);
}

}  // namespace

std::string HelpHint(std::string_view word) {
  return fmt::format("See \"zu {}--help\".", word.empty() ? "" : std::string(word) + " ");
}

base::Status CheckCommandLine(const CommandLine& line, const Command& command) {
  const std::string& word = line.command;
  for (const GivenOption& g : line.given) {
    if (g.option == nullptr || !Takes(command, *g.option)) return base::Fail(UnknownOption(g, word, command));
    if (g.missingValue) {
      return base::Fail(
          UsageError(word, fmt::format("option {} needs a value ({})", base::Quote(g.spelled), Spelling(*g.option))));
    }
  }
  if (command.operand == Operand::kNone && !line.words.empty()) {
    return base::Fail(UsageError(word, "unexpected argument " + base::Quote(line.words.front()) + ForCommand(word)));
  }
  return {};
}

base::Error UnknownCommandError(std::string_view word) {
  std::string text = "unknown command " + base::Quote(word) + "\n\n" + UsageText();
  std::vector<std::string> words;
  for (std::string_view w : CommandWords()) words.emplace_back(w);
  if (std::string hint = DidYouMean(word, words); !hint.empty()) text += "\n" + hint;
  return base::Error::New(text);
}

}  // namespace zu::cmd
