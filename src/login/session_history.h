#pragma once
// What an IDE session showed, kept beside the session's record so that a later "zu acp" can
// show it again: the user's prompts and the tool calls the runner made, with how each ended.
// One JSON object per line, appended as things happen to an owner-only (0600) file in the
// session store; removing the record (login::RemoveSession) removes its history too.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zu::login {

// A history grows with every tool call; past this it takes no more entries (a load reads it
// whole, so it must stay a size worth reading).
inline constexpr uint64_t kMaxSessionHistoryBytes = 32 * 1024 * 1024;

// Adds one entry at the end of the session's history (the folder is made 0700 when missing).
// Fails once the history holds kMaxSessionHistoryBytes.
[[nodiscard]] base::Status AppendSessionHistory(std::string_view sessionId, const base::Json& entry);
// The entries in the order they were added; none when there is no history. A line that is
// not a JSON object (one cut short by a crash) is skipped.
[[nodiscard]] base::Result<std::vector<base::Json>> LoadSessionHistory(std::string_view sessionId);

// SessionFileName(sessionId) with ".history.jsonl" in place of ".json".
std::string SessionHistoryFileName(std::string_view sessionId);

}  // namespace zu::login
