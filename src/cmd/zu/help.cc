#include "cmd/zu/help.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/strings.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/command_check.h"
#include "cmd/zu/command_table.h"
#include "cmd/zu/output.h"
#include "cmd/zu/suggest.h"
#include "cmd/zu/usage.h"

namespace zu::cmd {
namespace {

// Where the help texts break their paragraphs: narrower than any terminal people use.
constexpr size_t kWrapColumn = 88;
// The usage text's column for the description of an option; a longer spelling pushes it.
constexpr size_t kMinSpellingColumn = 24;

std::string OperandSynopsis(Operand operand) {
  switch (operand) {
    case Operand::kSessionId:
      return " [session-id]";
    case Operand::kShell:
      return " bash|zsh|fish";
    case Operand::kCommand:
      return " [command]";
    case Operand::kNone:
      break;
  }
  return "";
}

// `text` broken at blanks into lines of at most kWrapColumn, each after `indent`.
std::string Wrapped(std::string_view text, std::string_view indent) {
  std::string out;
  std::string line;
  for (const std::string& word : base::Split(text, " ")) {
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > kWrapColumn) {
      out += std::string(indent) + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += std::string(indent) + line + "\n";
  return out;
}

// Rows of "  <left><padding><right>", the right column lined up.
std::string Columns(const std::vector<std::pair<std::string, std::string_view>>& rows) {
  size_t width = kMinSpellingColumn;
  for (const auto& [left, right] : rows) width = std::max(width, left.size() + 2);
  std::string out;
  for (const auto& [left, right] : rows) out += fmt::format("  {:<{}}{}\n", left, width, right);
  return out;
}

std::string OptionRows(const std::vector<const Option*>& options) {
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const Option* o : options) rows.emplace_back(Spelling(*o), o->summary);
  return Columns(rows);
}

// "ls, sessions"; "(none), tty" for the command zu runs without a word.
std::string Names(const Command& command) {
  std::vector<std::string> names;
  for (std::string_view w : command.words) {
    if (w.empty()) {
      names.insert(names.begin(), "(none)");
    } else {
      names.emplace_back(w);
    }
  }
  return base::Join(names, ", ");
}

}  // namespace

std::string HelpPage(const Command& command) {
  const std::string_view name = command.words.front();
  std::string page = fmt::format("zu {} — {}\n\nUsage:\n", name, command.summary);
  for (std::string_view w : command.words) {
    page += fmt::format("  zu{}{} [options]{}\n", w.empty() ? "" : " ", w, OperandSynopsis(command.operand));
  }
  if (!command.details.empty()) page += "\n" + Wrapped(command.details, "");
  page += "\nOptions:\n" + OptionRows(OptionsOf(command));
  if (!command.example.empty()) page += fmt::format("\nExample:\n  {}\n", command.example);
  return page;
}

std::string HelpOverview() {
  std::string page =
      fmt::format("zu v{} — Native Claude Code Client\n\nUsage: zu [command] [options] [arguments]\n\n", kVersion);
  page += "Commands:\n";
  std::vector<std::pair<std::string, std::string_view>> rows;
  for (const Command& c : Commands()) {
    if (IsListed(c)) rows.emplace_back(Names(c) + OperandSynopsis(c.operand), c.summary);
  }
  page += Columns(rows);
  std::vector<const Option*> everywhere;
  for (const Option& o : Options()) {
    if (IsEverywhere(o)) everywhere.push_back(&o);
  }
  page += "\nOptions of every command:\n" + OptionRows(everywhere);
  page += "\nOptions may stand before or after the command word.\n";
  page += "\"zu help <command>\" or \"zu <command> --help\" shows what a command does, its options\n";
  page += "and an example; \"man zu\" has it all.\n";
  return page;
}

base::Status HandleHelp(const Invocation& inv) {
  const std::string& word = inv.line.args;
  if (word.empty()) {
    Print(stdout, HelpOverview());
    return {};
  }
  const Command* command = FindCommand(word);
  if (command == nullptr || !IsListed(*command)) {
    std::vector<std::string> words;
    for (std::string_view w : CommandWords()) words.emplace_back(w);
    std::string text = "unknown command " + base::Quote(word);
    if (std::string hint = DidYouMean(word, words); !hint.empty()) text += "; " + hint;
    return base::Fail(NewCodedError(kExitUsage, text + "\nSee \"zu help\" for the commands."));
  }
  Print(stdout, HelpPage(*command));
  return {};
}

}  // namespace zu::cmd
