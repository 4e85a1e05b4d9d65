#include "base/json.h"

namespace zu::base {
namespace {

template <class J>
std::string DumpWith(const J& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string EscapeHtml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

template <class J>
Result<J> ParseWith(std::string_view text) {
  J j = J::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return Fail("invalid JSON");
  return j;
}

}  // namespace

std::string Dump(const Json& j) { return DumpWith(j, -1); }
std::string Dump(const OrderedJson& j) { return DumpWith(j, -1); }
std::string DumpIndented(const Json& j) { return DumpWith(j, 2) + "\n"; }
std::string DumpIndented(const OrderedJson& j) { return DumpWith(j, 2) + "\n"; }
// The characters to escape never occur inside JSON syntax outside strings, so escaping
// the finished text is the same as escaping every string in it.
std::string DumpHtmlEscaped(const Json& j) { return EscapeHtml(Dump(j)); }
std::string DumpHtmlEscaped(const OrderedJson& j) { return EscapeHtml(Dump(j)); }

Result<Json> ParseJson(std::string_view text) { return ParseWith<Json>(text); }
Result<OrderedJson> ParseOrderedJson(std::string_view text) { return ParseWith<OrderedJson>(text); }

}  // namespace zu::base
