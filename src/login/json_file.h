#pragma once
// Whole-file JSON reads and atomic JSON writes for the credential directory.

#include <string>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace zu::login {

// "login: no saved authentication": no usable credential (no file, or an empty token).
extern const base::Sentinel kErrNoSavedAuth;

// Creates `dir` and missing parents with owner-only permissions (0700).
[[nodiscard]] base::Status MkdirAll(const std::string& dir);

// Writes `record` with two-blank indentation and a final line break through a ".tmp-*"
// file in the same directory (0600, flushed to disk, renamed over `path`). A failure
// leaves the old file as it was and no temporary file behind.
[[nodiscard]] base::Status WriteJson(const std::string& path, const base::OrderedJson& record);

// Reads and parses `path`: ErrNoSavedAuth when it does not exist, "login: parse PATH: ..."
// when it is not JSON.
[[nodiscard]] base::Result<base::Json> ReadJson(const std::string& path);

// ReadJson, then `decode`; a record that does not decode fails with "login: parse PATH: ...".
template <class Decode>
auto ReadRecord(const std::string& path, Decode decode) -> decltype(decode(std::declval<const base::Json&>())) {
  auto j = ReadJson(path);
  if (!j) return base::Fail(j.error());
  auto record = decode(*j);
  if (!record) return base::Fail(base::Error::Wrap("login: parse " + path + ": ", record.error()));
  return record;
}

}  // namespace zu::login
