#include "cmd/zu/command_line.h"

#include <string_view>

#include "cmd/zu/command_table.h"

namespace zu::cmd {
namespace {

bool LooksLikeOption(std::string_view arg) { return !arg.empty() && arg[0] == '-'; }

// "-w" or "--workspace"; nullptr for a spelling no option has.
const Option* FindSpelled(std::string_view spelled) {
  for (const Option& o : Options()) {
    if (spelled.starts_with("--") ? spelled.substr(2) == o.name : spelled == o.shortForm) return &o;
  }
  return nullptr;
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  CommandLine Run() {
    bool optionsEnded = false;
    for (i_ = 0; i_ < args_.size(); ++i_) {
      const std::string& a = args_[i_];
      if (!optionsEnded && a == "--") {
        optionsEnded = true;
      } else if (!optionsEnded && LooksLikeOption(a)) {
        TakeOption(a);
      } else if (!commandSeen_) {
        line_.command = a;
        commandSeen_ = true;
      } else {
        AddWord(a);
      }
    }
    return std::move(line_);
  }

 private:
  void TakeOption(const std::string& a) {
    const size_t eq = a.starts_with("--") ? a.find('=') : std::string::npos;
    const std::string spelled = a.substr(0, eq);
    const Option* o = FindSpelled(spelled);
    line_.given.push_back({spelled, o, false});
    if (o == nullptr) return;
    if (eq != std::string::npos) {
      Store(*o, a.substr(eq + 1), true);
      return;
    }
    if (!TakesValue(*o)) {
      line_.*(o->flag) = true;
      return;
    }
    const bool hasNext = i_ + 1 < args_.size();
    const std::string_view next = hasNext ? std::string_view(args_[i_ + 1]) : std::string_view();
    if (o->text != nullptr && o->flag != nullptr) {
      // An optional value: only after the command word, which it could otherwise swallow.
      if (commandSeen_ && hasNext && !next.empty() && !LooksLikeOption(next)) {
        Store(*o, args_[++i_], false);
      } else {
        line_.*(o->flag) = true;
      }
      return;
    }
    // The options with a short form take the next argument whatever it looks like
    // ("-w -x" names the folder "-x"); the others only a next argument that is no option.
    if (hasNext && (!o->shortForm.empty() || next.empty() || !LooksLikeOption(next))) {
      Store(*o, args_[++i_], false);
      return;
    }
    line_.given.back().missingValue = true;
  }

  void Store(const Option& o, std::string value, bool joined) {
    if (o.valueIsOperand) {
      AddWord(value);
    } else if (o.text == nullptr) {
      line_.*(o.flag) = value == "true";
    } else {
      if (o.flag != nullptr) {
        line_.*(o.flag) = true;
        // "--json=true" was the switch's way of saying on: every field.
        if (joined && value == "true") value.clear();
      }
      line_.*(o.text) = std::move(value);
    }
  }

  // An empty word (a script's unset variable) adds nothing.
  void AddWord(const std::string& word) {
    if (word.empty()) return;
    line_.words.push_back(word);
    line_.args = line_.args.empty() ? word : line_.args + " " + word;
  }

  const std::vector<std::string>& args_;
  size_t i_ = 0;
  bool commandSeen_ = false;
  CommandLine line_;
};

}  // namespace

bool TakesValue(const Option& option) { return option.text != nullptr || option.valueIsOperand; }

CommandLine ParseCommandLine(const std::vector<std::string>& args) { return Parser(args).Run(); }

}  // namespace zu::cmd
