#include "cmd/zu/completion.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "cmd/zu/command_table.h"
#include "cmd/zu/output.h"
#include "config/resolve.h"
#include "config/transport.h"
#include "gateway/client.h"
#include "login/store.h"

namespace zu::cmd {
namespace {

// A Tab that hangs is worse than one that offers nothing.
constexpr std::chrono::milliseconds kSessionListDeadline{1500};

constexpr std::string_view kShells = "bash zsh fish";

// The words a user may type for one command; the empty word (no command) is not one.
std::vector<std::string> WordsOf(const Command& c) {
  std::vector<std::string> out;
  for (std::string_view w : c.words) {
    if (!w.empty()) out.emplace_back(w);
  }
  return out;
}

std::vector<std::string> AllCommandWords() {
  std::vector<std::string> out;
  for (std::string_view w : CommandWords()) out.emplace_back(w);
  return out;
}

// The words of every listed command whose operand is `operand`, as one list.
std::vector<std::string> WordsWithOperand(Operand operand) {
  std::vector<std::string> out;
  for (const Command& c : Commands()) {
    if (!IsListed(c) || c.operand != operand) continue;
    for (std::string& w : WordsOf(c)) out.push_back(std::move(w));
  }
  return out;
}

// Every spelling of `o` ("-w", "--workspace").
std::vector<std::string> SpellingsOf(const Option& o) {
  std::vector<std::string> out;
  if (!o.shortForm.empty()) out.emplace_back(o.shortForm);
  out.push_back("--" + std::string(o.name));
  return out;
}

// The spellings of the options that take the next word as their value, whether or not a
// user is meant to type them: the word after them is never a command.
std::vector<std::string> ValueSpellings(std::optional<ValueKind> kind = std::nullopt) {
  std::vector<std::string> out;
  for (const Option& o : Options()) {
    if (!TakesValue(o) || o.flag != nullptr || (kind && o.kind != *kind)) continue;
    for (std::string& s : SpellingsOf(o)) out.push_back(std::move(s));
  }
  return out;
}

// The spellings offered for `options` (those with a summary).
std::vector<std::string> Offered(const std::vector<const Option*>& options) {
  std::vector<std::string> out;
  for (const Option* o : options) {
    if (o->summary.empty()) continue;
    for (std::string& s : SpellingsOf(*o)) out.push_back(std::move(s));
  }
  return out;
}

std::vector<const Option*> AllOptions() {
  std::vector<const Option*> out;
  for (const Option& o : Options()) out.push_back(&o);
  return out;
}

std::string BashScript() {
  std::vector<std::string> plainValues = ValueSpellings(ValueKind::kText);
  std::string s = "# bash completion for zu; written by `zu completion bash`.\n";
  s += "_zu() {\n";
  s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev= cmd= i opts\n";
  s += "    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}\n";
  s += "    COMPREPLY=()\n";
  s += "    case $prev in\n";
  if (auto dirs = ValueSpellings(ValueKind::kDirectory); !dirs.empty()) {
    s += fmt::format(
        "        {})\n            compopt -o filenames 2>/dev/null\n"
        "            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n            return ;;\n",
        base::Join(dirs, "|"));
  }
  if (auto files = ValueSpellings(ValueKind::kFile); !files.empty()) {
    s += fmt::format(
        "        {})\n            compopt -o filenames 2>/dev/null\n"
        "            mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n            return ;;\n",
        base::Join(files, "|"));
  }
  if (!plainValues.empty()) s += fmt::format("        {}) return ;;\n", base::Join(plainValues, "|"));
  s += "    esac\n";
  // Options may come before the command word, so it is the first word that is neither an
  // option nor an option's value.
  s += "    for (( i = 1; i < COMP_CWORD; i++ )); do\n";
  s += "        case ${COMP_WORDS[i]} in\n";
  s += fmt::format("            {}) (( i++ )) ;;\n", base::Join(ValueSpellings(), "|"));
  s += "            -*) ;;\n";
  s += "            *) cmd=${COMP_WORDS[i]}; break ;;\n";
  s += "        esac\n";
  s += "    done\n";
  s += "    if [[ $cur == -* ]]; then\n";
  s += "        case $cmd in\n";
  for (const Command& c : Commands()) {
    if (!IsListed(c) || WordsOf(c).empty()) continue;
    s += fmt::format("            {}) opts='{}' ;;\n", base::Join(WordsOf(c), "|"),
                     base::Join(Offered(OptionsOf(c)), " "));
  }
  // Before the command word any option may stand.
  s += fmt::format("            *) opts='{}' ;;\n", base::Join(Offered(AllOptions()), " "));
  s += "        esac\n";
  s += "        mapfile -t COMPREPLY < <(compgen -W \"$opts\" -- \"$cur\")\n";
  s += "        return\n    fi\n";
  s += "    if [[ -z $cmd ]]; then\n";
  s += fmt::format("        mapfile -t COMPREPLY < <(compgen -W '{}' -- \"$cur\")\n",
                   base::Join(AllCommandWords(), " "));
  s += "        return\n    fi\n";
  s += "    case $cmd in\n";
  if (auto words = WordsWithOperand(Operand::kSessionId); !words.empty()) {
    s += fmt::format(
        "        {})\n            mapfile -t COMPREPLY < <(compgen -W \"$(\"${{COMP_WORDS[0]}}\" __complete-sessions "
        "2>/dev/null)\" -- \"$cur\") ;;\n",
        base::Join(words, "|"));
  }
  if (auto words = WordsWithOperand(Operand::kShell); !words.empty()) {
    s += fmt::format("        {}) mapfile -t COMPREPLY < <(compgen -W '{}' -- \"$cur\") ;;\n", base::Join(words, "|"),
                     kShells);
  }
  if (auto words = WordsWithOperand(Operand::kCommand); !words.empty()) {
    s += fmt::format("        {}) mapfile -t COMPREPLY < <(compgen -W '{}' -- \"$cur\") ;;\n", base::Join(words, "|"),
                     base::Join(AllCommandWords(), " "));
  }
  s += "    esac\n";
  s += "}\n";
  s += "complete -F _zu zu\n";
  return s;
}

// Inside a single-quoted zsh word.
std::string ZshQuoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out;
}

// An explanation inside the brackets of an _arguments spec.
std::string ZshExplanation(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return ZshQuoted(out);
}

// The message of an option's value: its placeholder without its brackets, with the
// colons that would end the message escaped.
std::string ZshMessage(std::string_view placeholder) {
  if ((placeholder.starts_with('<') && placeholder.ends_with('>')) ||
      (placeholder.starts_with('[') && placeholder.ends_with(']'))) {
    placeholder = placeholder.substr(1, placeholder.size() - 2);
  }
  std::string out;
  for (char c : placeholder.empty() ? std::string_view("value") : placeholder) {
    if (c == ':') out += '\\';
    out += c;
  }
  return ZshQuoted(out);
}

// One option as an _arguments spec: its spellings, its explanation and its value.
std::string ZshOptionSpec(const Option& o) {
  const std::string longForm = "--" + std::string(o.name);
  // An optional value goes in the next word or after "="; a required one may go either way.
  const bool required = TakesValue(o) && o.flag == nullptr;
  const std::string_view joined = required ? "=" : "";
  std::string names;
  std::string exclusion;
  if (o.shortForm.empty()) {
    names = longForm + std::string(joined);
  } else {
    exclusion = fmt::format("'({} {})'", o.shortForm, longForm);
    names = fmt::format("{{{},{}{}}}", o.shortForm, longForm, joined);
  }
  std::string action;
  if (TakesValue(o)) {
    const std::string_view what = o.valueIsOperand                  ? "_zu_sessions"
                                  : o.kind == ValueKind::kDirectory ? "_files -/"
                                  : o.kind == ValueKind::kFile      ? "_files"
                                                                    : " ";
    action = fmt::format("{}{}:{}", required ? ":" : "::", ZshMessage(o.placeholder), what);
  }
  return fmt::format("{}{}'[{}]{}'", exclusion, names, ZshExplanation(o.summary), action);
}

std::string ZshSpecs(const std::vector<const Option*>& options, std::string_view indent) {
  std::string s;
  for (const Option* o : options) {
    if (!o->summary.empty()) s += fmt::format(" \\\n{}{}", indent, ZshOptionSpec(*o));
  }
  return s;
}

std::string ZshOperandSpec(Operand operand) {
  switch (operand) {
    case Operand::kSessionId:
      return " '1:session id:_zu_sessions'";
    case Operand::kShell:
      return fmt::format(" '1:shell:({})'", kShells);
    case Operand::kCommand:
      return fmt::format(" '1:command:({})'", base::Join(AllCommandWords(), " "));
    case Operand::kNone:
      break;
  }
  return "";
}

std::string ZshScript() {
  std::string s = "#compdef zu\n# zsh completion for zu; written by `zu completion zsh`.\n\n";
  s += "_zu_sessions() {\n";
  s += "  local -a ids\n";
  s += "  ids=(${(f)\"$($zu_bin __complete-sessions 2>/dev/null)\"})\n";
  s += "  compadd -a ids\n";
  s += "}\n\n";
  s += "_zu() {\n";
  // _arguments shifts $words for the operands; the helper is asked through the zu typed.
  s += "  local zu_bin=$words[1] curcontext=$curcontext state line\n";
  s += "  local -a commands\n";
  // Before the command word any option may stand; after it, those the command takes.
  s += "  _arguments -C" + ZshSpecs(AllOptions(), "    ") + " \\\n    '1: :->command' '*:: :->operand' && return\n";
  s += "  case $state in\n";
  s += "    command)\n";
  s += "      commands=(\n";
  for (const Command& c : Commands()) {
    if (!IsListed(c)) continue;
    for (const std::string& w : WordsOf(c)) s += fmt::format("        '{}:{}'\n", w, ZshQuoted(c.summary));
  }
  s += "      )\n";
  s += "      _describe -t commands 'zu command' commands ;;\n";
  s += "    operand)\n";
  s += "      case $words[1] in\n";
  for (const Command& c : Commands()) {
    if (!IsListed(c) || WordsOf(c).empty()) continue;
    s += fmt::format("        {}) _arguments{}{} ;;\n", base::Join(WordsOf(c), "|"),
                     ZshSpecs(OptionsOf(c), "            "), ZshOperandSpec(c.operand));
  }
  s += "      esac ;;\n";
  s += "  esac\n";
  s += "}\n\n";
  // Autoloaded from $fpath the file is the function's body; sourced, it registers itself.
  s += "if [[ $funcstack[1] == _zu ]]; then\n  _zu \"$@\"\nelse\n  compdef _zu zu\nfi\n";
  return s;
}

std::string FishQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string FishScript() {
  std::string s = "# fish completion for zu; written by `zu completion fish`.\n";
  // The command word is the first word that is neither an option nor an option's value.
  s += "function __zu_command\n    set -l tokens (commandline -opc)\n    set -e tokens[1]\n    set -l skip 0\n";
  s += "    for t in $tokens\n        if test $skip = 1\n            set skip 0\n            continue\n        end\n";
  s += fmt::format("        switch $t\n            case {}\n                set skip 1\n",
                   base::Join(ValueSpellings(), " "));
  s += "            case '-*'\n            case '*'\n                echo $t\n                return 0\n";
  s += "        end\n    end\n    return 1\nend\n";
  s += "function __zu_needs_command\n    not __zu_command >/dev/null\nend\n";
  s += "function __zu_command_in\n    set -l c (__zu_command); or return 1\n    contains -- $c $argv\nend\n";
  // Before the command word any option may stand.
  s += "function __zu_option_for\n    set -l c (__zu_command); or return 0\n    contains -- $c $argv\nend\n";
  s += "function __zu_sessions\n    set -l tokens (commandline -opc)\n";
  s += "    command $tokens[1] __complete-sessions 2>/dev/null\nend\n";
  s += "complete -c zu -f\n";
  for (const Command& c : Commands()) {
    if (!IsListed(c)) continue;
    for (const std::string& w : WordsOf(c)) {
      s += fmt::format("complete -c zu -n __zu_needs_command -a {} -d {}\n", w, FishQuoted(c.summary));
    }
  }
  if (auto words = WordsWithOperand(Operand::kSessionId); !words.empty()) {
    s += fmt::format("complete -c zu -n '__zu_command_in {}' -a '(__zu_sessions)'\n", base::Join(words, " "));
  }
  if (auto words = WordsWithOperand(Operand::kShell); !words.empty()) {
    s += fmt::format("complete -c zu -n '__zu_command_in {}' -a '{}'\n", base::Join(words, " "), kShells);
  }
  if (auto words = WordsWithOperand(Operand::kCommand); !words.empty()) {
    s += fmt::format("complete -c zu -n '__zu_command_in {}' -a '{}'\n", base::Join(words, " "),
                     base::Join(AllCommandWords(), " "));
  }
  for (const Option& o : Options()) {
    if (o.summary.empty()) continue;
    std::string line = "complete -c zu";
    if (!IsEverywhere(o)) {
      std::vector<std::string> takers;
      for (const Command& c : Commands()) {
        if (!IsListed(c) || !Takes(c, o)) continue;
        for (std::string& w : WordsOf(c)) takers.push_back(std::move(w));
      }
      line += fmt::format(" -n '__zu_option_for {}'", base::Join(takers, " "));
    }
    if (!o.shortForm.empty()) line += fmt::format(" -s {}", o.shortForm.substr(1));
    line += fmt::format(" -l {}", o.name);
    if (o.valueIsOperand) {
      line += " -x -a '(__zu_sessions)'";
    } else if (TakesValue(o) && o.flag == nullptr) {
      switch (o.kind) {
        case ValueKind::kDirectory:
          line += " -x -a '(__fish_complete_directories (commandline -ct))'";
          break;
        case ValueKind::kFile:
          line += " -r -F";
          break;
        case ValueKind::kText:
        case ValueKind::kNone:
          line += " -x";
          break;
      }
    }
    s += line + " -d " + FishQuoted(o.summary) + "\n";
  }
  return s;
}

}  // namespace

base::Result<std::string> CompletionScript(std::string_view shell) {
  if (shell == "bash") return BashScript();
  if (shell == "zsh") return ZshScript();
  if (shell == "fish") return FishScript();
  if (shell.empty()) return base::Fail("which shell? zu completion bash|zsh|fish");
  return base::Fail(fmt::format("unsupported shell {} (want bash, zsh or fish)", base::Quote(shell)));
}

base::Status HandleCompletion(const Invocation& inv) {
  auto script = CompletionScript(base::TrimSpace(inv.line.args));
  if (!script) return base::Fail(script.error());
  Print(stdout, *script);
  return {};
}

base::Status HandleCompleteSessions(const Invocation& inv) {
  // Resolved here rather than by the dispatcher, whose warning about a project file would
  // land in the middle of the user's command line.
  const config::ResolvedClientConfig cfg =
      config::ResolveClientConfig(inv.line.gateway, inv.line.config, inv.workspace);
  if (base::TrimSpace(cfg.gateway).empty()) return {};
  if (!config::CheckTransport(cfg.gateway, config::AllowInsecure(inv.line.insecure))) return {};
  auto api = gateway::NewForWsUrl(cfg.gateway);
  if (!api) return {};
  auto auth = login::SignedInAuth(std::chrono::system_clock::now());
  if (!auth || !*auth) return {};
  const base::Context ctx = base::Context::Background().WithTimeout(kSessionListDeadline);
  auto sessions = api->ListSessions(ctx, (*auth)->sessionToken);
  if (!sessions) return {};
  std::string out;
  for (const auto& s : *sessions) {
    // "kill" refuses these, and a shell would split them.
    if (s.sessionId.empty() || s.sessionId.find_first_of("/?# \t\r\n") != std::string::npos) continue;
    out += s.sessionId + "\n";
  }
  Print(stdout, out);
  return {};
}

}  // namespace zu::cmd
