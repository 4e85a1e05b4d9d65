#pragma once
// The sessions this machine started, kept so that a front-end can return to one later
// (attach, an IDE reloading a conversation). Each record holds the session's tokens, so it
// lives owner-only beside the credential: one 0600 JSON file per session in a 0700 folder
// "sessions" under the credential directory. A record is removed when its session is
// deleted; tokens never leave these files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace zu::login {

// "login: no stored session": no record for the identifier asked for.
extern const base::Sentinel kErrNoStoredSession;

struct SessionRecord {
  std::string sessionId;
  std::string wsUrl;       // the session's WebSocket URL as the gateway gave it
  std::string gatewayUrl;  // the gateway the session belongs to, as configured when it started
  std::string clientToken;
  std::string runnerToken;
  base::SysTime expiresAt = base::ZeroTime();  // of the tokens; zero when the gateway gave none
  std::string mode;                            // "terminal", "chat" or "acp"
  std::string workspace;                       // the runner's workspace root
  int64_t lastSeq = 0;                         // the last sequence number the front-end received
  base::SysTime createdAt = base::ZeroTime();
  std::string title;                           // an IDE session's first prompt, shortened; "" before one
  base::SysTime updatedAt = base::ZeroTime();  // the last activity saved; zero: none since it was made

  // Whether the tokens are past their expiry at `now` (never when no expiry is known).
  bool Expired(base::SysTime now) const;
};

// DefaultDir() + "/sessions".
[[nodiscard]] base::Result<std::string> SessionStoreDir();

// Writes the record atomically (0600; the folder is created 0700). A record with the same
// identifier is replaced.
[[nodiscard]] base::Status SaveSession(const SessionRecord& record);
// The record of `sessionId`; kErrNoStoredSession when there is none.
[[nodiscard]] base::Result<SessionRecord> LoadSession(std::string_view sessionId);
// Every readable record, oldest first (by creation time, then identifier). Files that do
// not parse are skipped: one damaged record must not hide the others.
[[nodiscard]] base::Result<std::vector<SessionRecord>> ListStoredSessions();
// Removes the record of `sessionId` and its history (session_history.h); a record that is
// already gone is not an error.
[[nodiscard]] base::Status RemoveSession(std::string_view sessionId);

// The file name of a session's record: the identifier with every byte outside
// [A-Za-z0-9_.-] (and a leading '.') percent-escaped, plus ".json", so any identifier the
// gateway gives stays one plain component of the folder. A name that would pass 128 bytes
// keeps the escaped identifier's start and ends in '~', the SHA-256 of the whole identifier
// in hexadecimal and ".json": short enough for any file system and for Windows paths. The
// identifier inside the record is what a load compares. Records that earlier versions stored
// under the whole escaped identifier still load, and move to the short name on their next save.
std::string SessionFileName(std::string_view sessionId);

}  // namespace zu::login
