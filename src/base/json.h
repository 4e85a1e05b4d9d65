#pragma once
// JSON text helpers over nlohmann::json. `Json` keeps object keys in ascending byte order
// (maps); `OrderedJson` keeps insertion order (records written in their listed key order).
// Every dump replaces invalid UTF-8 with U+FFFD instead of throwing.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Compact text, no HTML escaping (what a WebSocket peer gets).
std::string Dump(const Json& j);
std::string Dump(const OrderedJson& j);
// Two-blank indentation and a final line break (the client's own files).
std::string DumpIndented(const Json& j);
std::string DumpIndented(const OrderedJson& j);
// Compact text with <, > and & written as \u003c, \u003e, \u0026, and U+2028/U+2029 escaped.
std::string DumpHtmlEscaped(const Json& j);
std::string DumpHtmlEscaped(const OrderedJson& j);

// Parses text; a syntax error becomes an error value whose text names the cause.
Result<Json> ParseJson(std::string_view text);
Result<OrderedJson> ParseOrderedJson(std::string_view text);

}  // namespace zu::base
