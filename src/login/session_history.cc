/*
 * Appends entries to one text file per session and reads them back. Both directions find the file
 * through HistoryPath, which joins the session store folder with the name from
 * SessionHistoryFileName. Nothing is kept in memory between calls.
 */
#include "login/session_history.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/append_file.h"
#include "base/fs.h"
#include "base/fs_path.h"
#include "base/path.h"
#include "base/strings.h"
#include "login/json_file.h"
#include "login/session_store.h"

namespace zu::login {
namespace {

constexpr std::string_view kRecordSuffix = ".json";
// Must not end in ".json": ListStoredSessions tries to read files with that ending as session
// records.
constexpr std::string_view kHistorySuffix = ".history.jsonl";

base::Result<std::string> HistoryPath(std::string_view sessionId) {
  auto dir = SessionStoreDir();
  if (!dir) return base::Fail(dir.error());
  return base::JoinPath(*dir, SessionHistoryFileName(sessionId));
}

}  // namespace

std::string SessionHistoryFileName(std::string_view sessionId) {
  std::string name = SessionFileName(sessionId);
  // Relies on SessionFileName ending in kRecordSuffix: "abc.json" loses 5 of its 8 bytes and
  // becomes "abc.history.jsonl".
  name.resize(name.size() - kRecordSuffix.size());
  return name + std::string(kHistorySuffix);
}

base::Status AppendSessionHistory(std::string_view sessionId, const base::Json& entry) {
  auto path = HistoryPath(sessionId);
  if (!path) return base::Fail(path.error());
  std::error_code ec;
  const auto size = std::filesystem::file_size(base::FsPath(*path), ec);
  // The size is checked before the write, so the last entry accepted may carry the file past the
  // limit. A failed size query, as for a file not made yet, does not stop the append.
  if (!ec && size >= kMaxSessionHistoryBytes) {
    return base::Fail("login: the history " + *path + " is full (" + std::to_string(kMaxSessionHistoryBytes) +
                      " bytes)");
  }
  if (auto st = MkdirAll(base::DirName(*path)); !st) return st;
  // One line per entry: a JSON text without raw line breaks.
  std::string line = base::Dump(entry);
  line += '\n';
  if (auto st = base::AppendToFile(*path, line); !st) {
    return base::Fail(base::Error::Wrap("login: append to session history: ", st.error()));
  }
  return {};
}

base::Result<std::vector<base::Json>> LoadSessionHistory(std::string_view sessionId) {
  auto path = HistoryPath(sessionId);
  if (!path) return base::Fail(path.error());
  auto text = base::ReadFile(*path);
  std::vector<base::Json> entries;
  if (!text) {
    if (const auto* e = text.error().As<base::SysErrno>();
        e != nullptr && (e->value == ENOENT || e->value == ENOTDIR)) {
      return entries;
    }
    return base::Fail(base::Error::Wrap("login: read session history: ", text.error()));
  }
  for (std::string_view line : base::Split(*text, "\n")) {
    // The line break that ends the last entry leaves an empty piece after the split.
    if (base::TrimSpace(line).empty()) continue;
    auto entry = base::ParseJson(line);
    if (entry && entry->is_object()) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace zu::login
