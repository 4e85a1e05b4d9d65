#include "login/session_store.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/fs_path.h"
#include "base/json.h"
#include "base/path.h"
#include "base/strings.h"
#include "login/json_file.h"
#include "login/session_history.h"
#include "login/store.h"

namespace zu::login {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordSuffix = ".json";
// A file name may have 255 bytes on Linux and 255 UTF-16 units on Windows (the same for our
// ASCII names), but Windows also refuses a whole path of 260 characters or more: a record's
// name stays well below both, leaving the folder above it room.
constexpr size_t kMaxRecordName = 128;
// Between the readable start of a long identifier and the hash of all of it. Never part of
// an escaped identifier ('~' is escaped), so no identifier's own name looks like a hashed one.
constexpr char kHashMark = '~';
// Names longer than this could never be created, so no record was ever stored under one.
constexpr size_t kMaxLegacyName = 255;

std::string FormatTime(base::SysTime t) { return t == base::ZeroTime() ? "" : base::FormatRfc3339Nano(t); }

base::Result<base::SysTime> ParseTime(const base::Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return base::ZeroTime();
  return base::ParseRfc3339(it->get<std::string>());
}

std::string StringField(const base::Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

base::OrderedJson Encode(const SessionRecord& r) {
  base::OrderedJson j = base::OrderedJson::object();
  j["session_id"] = r.sessionId;
  j["ws_url"] = r.wsUrl;
  j["gateway_url"] = r.gatewayUrl;
  j["client_token"] = r.clientToken;
  j["runner_token"] = r.runnerToken;
  j["expires_at"] = FormatTime(r.expiresAt);
  j["mode"] = r.mode;
  j["workspace"] = r.workspace;
  j["last_seq"] = r.lastSeq;
  j["created_at"] = FormatTime(r.createdAt);
  if (!r.title.empty()) j["title"] = r.title;
  if (r.updatedAt != base::ZeroTime()) j["updated_at"] = FormatTime(r.updatedAt);
  return j;
}

base::Result<SessionRecord> Decode(const base::Json& j) {
  if (!j.is_object()) return base::Fail("not a JSON object");
  SessionRecord r;
  r.sessionId = StringField(j, "session_id");
  if (r.sessionId.empty()) return base::Fail("no session_id");
  r.wsUrl = StringField(j, "ws_url");
  r.gatewayUrl = StringField(j, "gateway_url");
  r.clientToken = StringField(j, "client_token");
  r.runnerToken = StringField(j, "runner_token");
  r.mode = StringField(j, "mode");
  r.workspace = StringField(j, "workspace");
  if (const auto it = j.find("last_seq"); it != j.end() && it->is_number_integer()) r.lastSeq = it->get<int64_t>();
  auto expires = ParseTime(j, "expires_at");
  if (!expires) return base::Fail(expires.error());
  r.expiresAt = *expires;
  auto created = ParseTime(j, "created_at");
  if (!created) return base::Fail(created.error());
  r.createdAt = *created;
  r.title = StringField(j, "title");
  auto updated = ParseTime(j, "updated_at");
  if (!updated) return base::Fail(updated.error());
  r.updatedAt = *updated;
  return r;
}

// The identifier percent-escaped, a leading dot too: a leading dot would hide the file, or
// make "." and "..".
std::string EscapedId(std::string_view sessionId) {
  std::string name = base::PercentEscape(sessionId, "-_.");
  if (name.starts_with('.')) name.replace(0, 1, "%2E");
  return name;
}

// The name earlier versions gave every record, whatever its length; "" when it is the current
// name or one no file system takes.
std::string LegacyFileName(std::string_view sessionId) {
  std::string name = EscapedId(sessionId) + std::string(kRecordSuffix);
  if (name.size() <= kMaxRecordName || name.size() > kMaxLegacyName) return "";
  return name;
}

struct RecordPaths {
  std::string current;
  std::string legacy;  // "" when there is none to look at
};

base::Result<RecordPaths> PathsOf(std::string_view sessionId) {
  auto dir = SessionStoreDir();
  if (!dir) return base::Fail(dir.error());
  RecordPaths p{base::JoinPath(*dir, SessionFileName(sessionId)), LegacyFileName(sessionId)};
  if (!p.legacy.empty()) p.legacy = base::JoinPath(*dir, p.legacy);
  return p;
}

base::Result<SessionRecord> ReadSessionFile(const std::string& path) { return ReadRecord(path, Decode); }

// A file that is already gone is not an error.
base::Status RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(base::FsPath(path), ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return base::Fail("login: remove " + path + ": " + ec.message());
  return {};
}

}  // namespace

const base::Sentinel kErrNoStoredSession{"login: no stored session"};

bool SessionRecord::Expired(base::SysTime now) const { return expiresAt != base::ZeroTime() && now >= expiresAt; }

std::string SessionFileName(std::string_view sessionId) {
  std::string name = EscapedId(sessionId);
  if (name.size() + kRecordSuffix.size() <= kMaxRecordName) return name + std::string(kRecordSuffix);
  const std::string hash = base::Sha256Hex(sessionId);
  size_t keep = kMaxRecordName - kRecordSuffix.size() - hash.size() - 1;
  // Not inside an escape: "%2" would end the prefix with half a byte.
  if (name[keep - 1] == '%') {
    keep -= 1;
  } else if (name[keep - 2] == '%') {
    keep -= 2;
  }
  name.resize(keep);
  return name + kHashMark + hash + std::string(kRecordSuffix);
}

base::Result<std::string> SessionStoreDir() {
  auto dir = DefaultDir();
  if (!dir) return base::Fail(dir.error());
  return base::JoinPath(*dir, "sessions");
}

base::Status SaveSession(const SessionRecord& record) {
  if (record.sessionId.empty()) return base::Fail("login: a stored session needs its identifier");
  auto paths = PathsOf(record.sessionId);
  if (!paths) return base::Fail(paths.error());
  base::Status st = WriteJson(paths->current, Encode(record));
  // The record lives under its current name only, or a listing would show it twice.
  if (st && !paths->legacy.empty()) st = RemoveFile(paths->legacy);
  if (!st) return base::Fail(base::Error::Wrap("login: save session record " + paths->current + ": ", st.error()));
  return {};
}

base::Result<SessionRecord> LoadSession(std::string_view sessionId) {
  auto paths = PathsOf(sessionId);
  if (!paths) return base::Fail(paths.error());
  auto r = ReadSessionFile(paths->current);
  if (!r && r.error().Is(kErrNoSavedAuth) && !paths->legacy.empty()) r = ReadSessionFile(paths->legacy);
  if (!r) {
    if (r.error().Is(kErrNoSavedAuth)) return base::Fail(base::Error::From(kErrNoStoredSession));
    return base::Fail(r.error());
  }
  // The name only points at the record: a name that folds case (Windows) or a file put there
  // by hand may hold another session's.
  if (r->sessionId != sessionId) return base::Fail(base::Error::From(kErrNoStoredSession));
  return r;
}

base::Result<std::vector<SessionRecord>> ListStoredSessions() {
  auto dir = SessionStoreDir();
  if (!dir) return base::Fail(dir.error());
  std::vector<SessionRecord> out;
  std::error_code ec;
  fs::directory_iterator it(base::FsPath(*dir), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return out;
    return base::Fail("login: list " + *dir + ": " + ec.message());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = base::PathText(it->path().filename());
    if (name.starts_with(".") || !name.ends_with(kRecordSuffix)) continue;
    auto r = ReadSessionFile(base::PathText(it->path()));
    if (r) out.push_back(std::move(*r));
  }
  std::ranges::sort(out, [](const SessionRecord& a, const SessionRecord& b) {
    return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.sessionId < b.sessionId;
  });
  return out;
}

base::Status RemoveSession(std::string_view sessionId) {
  auto paths = PathsOf(sessionId);
  if (!paths) return base::Fail(paths.error());
  if (auto st = RemoveFile(paths->current); !st) return st;
  if (auto st = RemoveFile(base::JoinPath(base::DirName(paths->current), SessionHistoryFileName(sessionId))); !st) {
    return st;
  }
  if (!paths->legacy.empty()) return RemoveFile(paths->legacy);
  return {};
}

}  // namespace zu::login
