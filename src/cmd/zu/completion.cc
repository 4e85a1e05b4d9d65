#include "cmd/zu/completion.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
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

// The words a user may type for the listed commands; the empty word (no command) is not one.
std::vector<std::string_view> CommandWords(const Command& c) {
  std::vector<std::string_view> out;
  for (std::string_view w : c.words) {
    if (!w.empty()) out.push_back(w);
  }
  return out;
}

std::string JoinWords(const std::vector<std::string_view>& words, std::string_view sep) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// The words of every listed command whose operand is `operand`, as one list.
std::vector<std::string_view> WordsWithOperand(Operand operand) {
  std::vector<std::string_view> out;
  for (const Command& c : Commands()) {
    if (!IsListed(c) || c.operand != operand) continue;
    for (std::string_view w : CommandWords(c)) out.push_back(w);
  }
  return out;
}

// Every spelling of the value options of one kind ("-w", "--workspace").
std::vector<std::string> ValueSpellings(ValueKind kind) {
  std::vector<std::string> out;
  for (const Option& o : Options()) {
    if (o.text == nullptr || o.kind != kind) continue;
    if (!o.shortForm.empty()) out.emplace_back(o.shortForm);
    out.push_back("--" + std::string(o.name));
  }
  return out;
}

std::string BashScript() {
  std::vector<std::string_view> commands;
  for (const Command& c : Commands()) {
    if (!IsListed(c)) continue;
    for (std::string_view w : CommandWords(c)) commands.push_back(w);
  }
  std::vector<std::string> offered;
  for (const Option& o : Options()) {
    if (o.summary.empty()) continue;
    offered.push_back("--" + std::string(o.name));
    if (!o.shortForm.empty()) offered.emplace_back(o.shortForm);
  }
  // Value options no user is meant to type still take the next word.
  std::vector<std::string> plainValues = ValueSpellings(ValueKind::kText);
  for (const Option& o : Options()) {
    if (o.text != nullptr && o.kind == ValueKind::kNone) {
      if (!o.shortForm.empty()) plainValues.emplace_back(o.shortForm);
      plainValues.push_back("--" + std::string(o.name));
    }
  }
  std::string s = "# bash completion for zu; written by `zu completion bash`.\n";
  s += "_zu() {\n";
  s += "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n";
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
  s += "    if [[ $cur == -* ]]; then\n";
  s += fmt::format("        mapfile -t COMPREPLY < <(compgen -W '{}' -- \"$cur\")\n", base::Join(offered, " "));
  s += "        return\n    fi\n";
  // Only the first argument can be the command word.
  s += "    if (( COMP_CWORD == 1 )); then\n";
  s += fmt::format("        mapfile -t COMPREPLY < <(compgen -W '{}' -- \"$cur\")\n", JoinWords(commands, " "));
  s += "        return\n    fi\n";
  s += "    case ${COMP_WORDS[1]} in\n";
  if (auto words = WordsWithOperand(Operand::kSessionId); !words.empty()) {
    s += fmt::format(
        "        {})\n            mapfile -t COMPREPLY < <(compgen -W \"$(\"${{COMP_WORDS[0]}}\" __complete-sessions "
        "2>/dev/null)\" -- \"$cur\") ;;\n",
        JoinWords(words, "|"));
  }
  if (auto words = WordsWithOperand(Operand::kShell); !words.empty()) {
    s += fmt::format("        {}) mapfile -t COMPREPLY < <(compgen -W '{}' -- \"$cur\") ;;\n", JoinWords(words, "|"),
                     kShells);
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

// The message of an option's value: its placeholder without the angle brackets, with the
// colons that would end the message escaped.
std::string ZshMessage(std::string_view placeholder) {
  if (placeholder.starts_with('<') && placeholder.ends_with('>')) {
    placeholder = placeholder.substr(1, placeholder.size() - 2);
  }
  std::string out;
  for (char c : placeholder.empty() ? std::string_view("value") : placeholder) {
    if (c == ':') out += '\\';
    out += c;
  }
  return ZshQuoted(out);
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
  s += "  local -a opts commands\n";
  s += "  opts=(\n";
  for (const Option& o : Options()) {
    if (o.summary.empty()) continue;
    const std::string longForm = "--" + std::string(o.name);
    std::string names;
    std::string exclusion;
    if (o.shortForm.empty()) {
      names = longForm + (o.text != nullptr ? "=" : "");
    } else {
      exclusion = fmt::format("'({} {})'", o.shortForm, longForm);
      names = fmt::format("{{{},{}{}}}", o.shortForm, longForm, o.text != nullptr ? "=" : "");
    }
    std::string action;
    if (o.text != nullptr) {
      const std::string_view what =
          o.kind == ValueKind::kDirectory ? "_files -/" : (o.kind == ValueKind::kFile ? "_files" : " ");
      action = fmt::format(":{}:{}", ZshMessage(o.placeholder), what);
    }
    s += fmt::format("    {}{}'[{}]{}'\n", exclusion, names, ZshExplanation(o.summary), action);
  }
  s += "  )\n";
  s += "  _arguments -C $opts '1: :->command' '*:: :->operand' && return\n";
  s += "  case $state in\n";
  s += "    command)\n";
  s += "      commands=(\n";
  for (const Command& c : Commands()) {
    if (!IsListed(c)) continue;
    for (std::string_view w : CommandWords(c)) s += fmt::format("        '{}:{}'\n", w, ZshQuoted(c.summary));
  }
  s += "      )\n";
  s += "      _describe -t commands 'zu command' commands ;;\n";
  s += "    operand)\n";
  s += "      case $words[1] in\n";
  if (auto words = WordsWithOperand(Operand::kSessionId); !words.empty()) {
    s += fmt::format("        {}) _arguments $opts '1:session id:_zu_sessions' ;;\n", JoinWords(words, "|"));
  }
  if (auto words = WordsWithOperand(Operand::kShell); !words.empty()) {
    s += fmt::format("        {}) _arguments $opts '1:shell:({})' ;;\n", JoinWords(words, "|"), kShells);
  }
  s += "        *) _arguments $opts ;;\n";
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
  s += "function __zu_needs_command\n    test (count (commandline -opc)) -eq 1\nend\n";
  s += "function __zu_command_in\n    set -l tokens (commandline -opc)\n";
  s += "    set -q tokens[2]; and contains -- $tokens[2] $argv\nend\n";
  s += "function __zu_sessions\n    set -l tokens (commandline -opc)\n";
  s += "    command $tokens[1] __complete-sessions 2>/dev/null\nend\n";
  s += "complete -c zu -f\n";
  for (const Command& c : Commands()) {
    if (!IsListed(c)) continue;
    for (std::string_view w : CommandWords(c)) {
      s += fmt::format("complete -c zu -n __zu_needs_command -a {} -d {}\n", w, FishQuoted(c.summary));
    }
  }
  if (auto words = WordsWithOperand(Operand::kSessionId); !words.empty()) {
    s += fmt::format("complete -c zu -n '__zu_command_in {}' -a '(__zu_sessions)'\n", JoinWords(words, " "));
  }
  if (auto words = WordsWithOperand(Operand::kShell); !words.empty()) {
    s += fmt::format("complete -c zu -n '__zu_command_in {}' -a '{}'\n", JoinWords(words, " "), kShells);
  }
  for (const Option& o : Options()) {
    if (o.summary.empty()) continue;
    std::string line = "complete -c zu";
    if (!o.shortForm.empty()) line += fmt::format(" -s {}", o.shortForm.substr(1));
    line += fmt::format(" -l {}", o.name);
    if (o.text != nullptr) {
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
