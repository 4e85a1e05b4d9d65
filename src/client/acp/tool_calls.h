#pragma once
// What the IDE is shown of one tool call of the agent: a title, a kind and the files it
// touches when it starts, and the outcome (a diff, the output, the matches) when it ends.
// Pure functions of the call, so each tool's picture is tested on its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "protocol/payloads.h"

namespace zu::client {

// Output of Bash shown to the IDE; the end is kept, since that is where a command says how it went.
inline constexpr size_t kAcpShownOutputBytes = 32 * 1024;
// Matches of Glob and Grep shown to the IDE: the first lines, with a count of the rest.
inline constexpr size_t kAcpShownMatchLines = 200;
inline constexpr size_t kAcpShownMatchBytes = 32 * 1024;
// A file larger than this is not read to show what Write replaced.
inline constexpr size_t kAcpDiffFileBytes = 1024 * 1024;

// The ACP tool kind for a tool name (exact, case-sensitive).
std::string_view MapAcpToolKind(std::string_view tool);

// A path of a call's input made absolute in the session's workspace (IDEs open files by
// absolute path); "" stays "".
std::string AcpAbsolutePath(std::string_view workspace, std::string_view path);

// The fields of a "tool_call" announcing a call, without "status": "toolCallId", "title"
// ("Read src/main.cc", the command for Bash, "Grep TODO"), "kind", "locations" (path, and
// line where the input names one) and "rawInput".
base::Json AcpToolCallStart(const std::string& callId, std::string_view tool, const base::Json& input,
                            std::string_view workspace);

// The fields of the "tool_call_update" that closes a call, from its result: "status"
// ("completed" or "failed") and "content": a "diff" for Write and Edit (Write's old text is
// `oldText`, null for a file that did not exist), the output for Bash (its end, capped), the
// matches for Glob and Grep (capped), and for a failure the error.
base::Json AcpToolCallEnd(const std::string& callId, std::string_view tool, const base::Json& input,
                          const protocol::ToolResultPayload& result, const std::optional<std::string>& oldText,
                          std::string_view workspace);

// The fields of a "tool_call_update" showing a running command's output so far: status
// "in_progress" and the end of `output` (capped), after a line counting the earlier bytes
// when `totalBytes` is more than what is shown.
base::Json AcpToolCallProgress(const std::string& callId, std::string_view output, uint64_t totalBytes);

// The "tool_call_update" that closes a call that will not report a result (cancelled turn,
// lost connection, refused permission): status "failed" and `reason` as its content.
base::Json AcpToolCallAbandoned(const std::string& callId, std::string_view reason);

// `text` cut to its last `maxBytes` bytes (at a UTF-8 character start) behind a marker line.
std::string AcpTail(std::string_view text, size_t maxBytes);
// The first `maxLines` lines of `text` within `maxBytes`, then a line counting the rest.
std::string AcpHead(std::string_view text, size_t maxLines, size_t maxBytes);

}  // namespace zu::client
