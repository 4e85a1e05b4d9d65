#pragma once
// The parsed command line: option names without dashes mapped to text values, positional
// arguments under "args". A missing key reads as "".

#include <map>
#include <string>

namespace zu::base {

class OptionMap {
 public:
  const std::string& Get(const std::string& key) const {
    static const std::string kEmpty;
    auto it = values_.find(key);
    return it == values_.end() ? kEmpty : it->second;
  }
  // An on/off option is on only when its value is exactly "true".
  bool On(const std::string& key) const { return Get(key) == "true"; }
  void Set(const std::string& key, std::string value) { values_[key] = std::move(value); }
  const std::map<std::string, std::string>& All() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace zu::base
