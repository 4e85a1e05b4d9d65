#pragma once
// Reading the members of a request's "params" (an object, or absent).

#include <optional>
#include <string>

#include "base/json.h"

namespace zu::client {

// The member `key` of `params` when it is a string; null otherwise.
inline const base::Json* StringParam(const std::optional<base::Json>& params, const char* key) {
  if (!params || !params->is_object()) return nullptr;
  auto it = params->find(key);
  if (it == params->end() || !it->is_string()) return nullptr;
  return &*it;
}

// The string member `key`, or `fallback` when it is missing, not a string or empty.
inline std::string StringParamOr(const std::optional<base::Json>& params, const char* key, std::string fallback) {
  const base::Json* v = StringParam(params, key);
  return v != nullptr && !v->get_ref<const std::string&>().empty() ? v->get<std::string>() : std::move(fallback);
}

}  // namespace zu::client
