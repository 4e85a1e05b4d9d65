/*
 * Turns one line of JSON-RPC text into an envelope and a JSON value back into one line, carrying
 * request ids as raw text rather than as parsed values. Decoding parses the line first, then scans
 * the same text again to cut out the id, so the small scanners here rely on the parser having
 * accepted the text already. Encoding takes the raw id back and splices it among the other
 * members. No state is shared between calls. Views returned by the scanners point into the
 * caller's text and must not outlive it.
 */
#include "client/acp/jsonrpc.h"

#include <limits>

namespace zu::client {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Gives s.size() when nothing but white space is left, so callers check the bound before they
// index.
size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size() && IsJsonSpace(s[i])) ++i;
  return i;
}

// `i` is at an opening quote; returns the index after the closing one.
size_t SkipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// `i` is at the first character of a value; returns the index just after it. Numbers, true, false
// and null have no closing mark, so they run until a comma, a closing bracket, white space or the
// end.
size_t SkipValue(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return SkipString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // One counter serves both kinds of bracket, since valid JSON always pairs them correctly. For
    // {"a":[1,2]} it goes 1, 2, 1, 0 and the scan stops after the last brace.
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        // Strings are jumped whole, so a bracket inside one, as in {"a":"}"}, does not change the
        // depth.
        i = SkipString(s, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !IsJsonSpace(s[i])) ++i;
  return i;
}

std::string_view TrimJsonSpace(std::string_view s) {
  const size_t start = SkipSpace(s, 0);
  size_t end = s.size();
  while (end > start && IsJsonSpace(s[end - 1])) --end;
  return s.substr(start, end - start);
}

// `raw` includes its quotes. Without a backslash the content is exactly what lies between them, so
// it is copied without a parse; otherwise the parser resolves the escapes, and nullopt means it
// could not.
std::optional<std::string> DecodeJsonString(std::string_view raw) {
  if (raw.find('\\') == std::string_view::npos && raw.size() >= 2) {
    return std::string(raw.substr(1, raw.size() - 2));
  }
  auto parsed = base::ParseJson(raw);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  return parsed->get<std::string>();
}

// Absent and null members count as missing, as they would for an optional field.
const base::Json* Member(const base::Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string_view> RawJsonMember(std::string_view s, std::string_view key) {
  size_t i = SkipSpace(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  ++i;
  for (;;) {
    i = SkipSpace(s, i);
    if (i >= s.size() || s[i] != '"') break;
    const size_t keyEnd = SkipString(s, i);
    const std::optional<std::string> name = DecodeJsonString(s.substr(i, keyEnd - i));
    i = SkipSpace(s, keyEnd);
    if (i >= s.size() || s[i] != ':') break;
    i = SkipSpace(s, i + 1);
    const size_t valueEnd = SkipValue(s, i);
    // The scan goes on after a match, so a later duplicate replaces an earlier one. Only top-level
    // members are seen, because nested values are skipped whole.
    if (name && *name == key) found = s.substr(i, valueEnd - i);
    i = SkipSpace(s, valueEnd);
    if (i >= s.size() || s[i] != ',') break;
    ++i;
  }
  return found;
}

std::string CompactRawJson(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool inString = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (!inString) {
      if (IsJsonSpace(c)) continue;
      out += c;
      inString = c == '"';
      continue;
    }
    // An escape is copied as a pair, so the quote in \" is not taken for the end of the string and
    // existing escapes are not escaped again.
    if (c == '\\' && i + 1 < raw.size()) {
      out += c;
      out += raw[++i];
    } else if (c == '"') {
      out += c;
      inString = false;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' &&
               (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The id 7 becomes "r:7" and "7" becomes "s:7". String ids are decoded, so two spellings of one
// string give the same key, while numbers compare by their text: 1 and 1.0 stay different.
std::string NormalizeJsonIdKey(std::string_view rawId) {
  const std::string_view trimmed = TrimJsonSpace(rawId);
  if (!trimmed.empty() && trimmed.front() == '"') {
    if (std::optional<std::string> value = DecodeJsonString(trimmed)) return "s:" + *value;
  }
  return "r:" + std::string(trimmed);
}

base::Result<JsonRpcEnvelope> DecodeJsonRpcLine(std::string_view line) {
  // Builds the failure with its typed part. Leaving out `id` means no id is known to answer to.
  auto fault = [](int64_t code, std::string text, std::optional<std::string> id = std::nullopt) {
    return base::Fail(base::Error::Typed(JsonRpcLineFault{code, std::move(id)}, std::move(text)));
  };
  auto parsed = base::ParseJson(line);
  if (!parsed) return fault(kJsonRpcParseError, parsed.error().Text());
  const base::Json& obj = *parsed;
  // The raw id is cut out of the text itself, so the text must start where the object
  // does (the parser would also skip a byte-order mark, which the cutting would not).
  const size_t start = SkipSpace(line, 0);
  if (!obj.is_object() || start >= line.size() || line[start] != '{') {
    return fault(kJsonRpcInvalidRequest, "not a JSON object");
  }

  JsonRpcEnvelope env;
  if (obj.contains("id")) {
    // A null id is still an id: the answer echoes it.
    std::optional<std::string_view> raw = RawJsonMember(line, "id");
    if (!raw) return fault(kJsonRpcInvalidRequest, "id: unreadable");
    env.id = std::string(*raw);
  }
  if (const base::Json* v = Member(obj, "jsonrpc"); v && !v->is_string()) {
    return fault(kJsonRpcInvalidRequest, "jsonrpc: not a string", env.id);
  }
  if (const base::Json* v = Member(obj, "method")) {
    if (!v->is_string()) return fault(kJsonRpcInvalidRequest, "method: not a string", env.id);
    env.method = v->get<std::string>();
  }
  // A line holding only a result or an error ends here too, since without an id it cannot be
  // matched to a request.
  if (!env.method && !env.id) return fault(kJsonRpcInvalidRequest, "neither a method nor an id");
  if (env.method) {
    if (const base::Json* v = Member(obj, "params")) {
      // Only a request can be told; a notification is never answered.
      if (!v->is_object()) return fault(env.id ? kJsonRpcInvalidParams : 0, "params: not an object", env.id);
      env.params = *v;
    }
    return env;
  }
  // A response to one of our requests: a malformed one is dropped, never answered.
  if (const base::Json* v = Member(obj, "result")) env.result = *v;
  if (const base::Json* v = Member(obj, "error")) {
    if (!v->is_object()) return fault(0, "error: not an object");
    JsonRpcError err;
    if (const base::Json* code = Member(*v, "code")) {
      if (!code->is_number_integer()) return fault(0, "error.code: not an integer");
      // An unsigned value above the int64_t maximum, such as 9223372036854775808, is refused
      // before the conversion below, which could not represent it.
      if (code->is_number_unsigned() &&
          code->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return fault(0, "error.code: out of range");
      }
      err.code = code->get<int64_t>();
    }
    if (const base::Json* message = Member(*v, "message")) {
      if (!message->is_string()) return fault(0, "error.message: not a string");
      err.message = message->get<std::string>();
    }
    env.error = std::move(err);
  }
  return env;
}

std::string EncodeRpcLine(const base::Json& value, std::optional<std::string_view> rawId) {
  // Without a raw id, or for a value that is not an object and so has no place for one, the value
  // is written as it is.
  if (!rawId || !value.is_object()) return base::DumpHtmlEscaped(value) + "\n";
  // Keys are written in ascending order; the raw id is spliced in at its place so that
  // numbers such as 1.50 or 10000000000000000000001 go back exactly as they came.
  const std::string idMember = "\"id\":" + CompactRawJson(*rawId);
  std::string out = "{";
  bool idWritten = false;
  bool first = true;
  auto append = [&](const std::string& text) {
    if (!first) out += ',';
    out += text;
    first = false;
  };
  for (const auto& [key, member] : value.items()) {
    // An "id" already in the value gives way to the raw one, so the line never carries two.
    if (key == "id") continue;
    // The id goes in before the first key that sorts after it. For {"jsonrpc","result"} that is
    // ahead of "jsonrpc"; for {"error","jsonrpc"} it lands between the two.
    if (!idWritten && key > std::string_view("id")) {
      append(idMember);
      idWritten = true;
    }
    append(base::DumpHtmlEscaped(base::Json(key)) + ":" + base::DumpHtmlEscaped(member));
  }
  // Reached when no key sorts after "id", as with an empty object.
  if (!idWritten) append(idMember);
  out += "}\n";
  return out;
}

}  // namespace zu::client
