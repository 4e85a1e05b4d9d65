/*
 * Gives each protocol text one named constant, grouped by namespace, so that code which writes a
 * field and code which compares it share one spelling. The payload records hold fields such as
 * `tool`, `status` and `decision` as plain std::string, so the type system does not stop another
 * text from turning up in them. Comparison is by exact bytes, and letter case differs between the
 * groups.
 */
#pragma once
// The protocol's fixed texts: message types, tool names, statuses, error codes, roles, modes.

#include <string_view>

namespace zu::protocol {

namespace msg {
// Apart from the two pty data types and the two deltas, each type has a record of the same name in
// payloads.h: tool_execute goes with ToolExecutePayload.
inline constexpr std::string_view kToolExecute = "tool_execute";
inline constexpr std::string_view kToolStatusQuery = "tool_status_query";
inline constexpr std::string_view kToolCancel = "tool_cancel";
inline constexpr std::string_view kToolResult = "tool_result";
inline constexpr std::string_view kToolOutputChunk = "tool_output_chunk";
inline constexpr std::string_view kUserPrompt = "user_prompt";
// CancelPayload names a turn by turnId, while ToolCancelPayload names a single call by callId.
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kPermissionResponse = "permission_response";
inline constexpr std::string_view kReplayRequest = "replay_request";
inline constexpr std::string_view kPtyInput = "pty_input";
inline constexpr std::string_view kPtyResize = "pty_resize";
inline constexpr std::string_view kSessionStatus = "session_status";
inline constexpr std::string_view kAssistantDelta = "assistant_delta";
inline constexpr std::string_view kThinkingDelta = "thinking_delta";
inline constexpr std::string_view kPermissionRequest = "permission_request";
inline constexpr std::string_view kPermissionResolved = "permission_resolved";
inline constexpr std::string_view kPtyOutput = "pty_output";
}  // namespace msg

namespace tool {
// Capitalised, unlike the message types: "read" does not equal kRead.
inline constexpr std::string_view kRead = "Read";
inline constexpr std::string_view kWrite = "Write";
inline constexpr std::string_view kEdit = "Edit";
inline constexpr std::string_view kGlob = "Glob";
inline constexpr std::string_view kGrep = "Grep";
inline constexpr std::string_view kBash = "Bash";
}  // namespace tool

namespace status {
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kWaitingPermission = "waiting_permission";
inline constexpr std::string_view kIdle = "idle";
// A lower-case status, not one of the upper-case texts in `code`.
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kClosed = "closed";
}  // namespace status

namespace code {
inline constexpr std::string_view kInvalidArgs = "INVALID_ARGS";
inline constexpr std::string_view kConflict = "CONFLICT";
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kTimeout = "TIMEOUT";
inline constexpr std::string_view kDenied = "DENIED";
inline constexpr std::string_view kPathOutOfBounds = "PATH_OUT_OF_BOUNDS";
inline constexpr std::string_view kExecutionError = "EXECUTION_ERROR";
inline constexpr std::string_view kUnknownState = "UNKNOWN_STATE";
}  // namespace code

namespace decision {
// A missing decision decodes to the empty text, which equals neither constant: a test for kAllow
// treats it as not allowed, while a test for kDeny does not catch it.
inline constexpr std::string_view kAllow = "allow";
inline constexpr std::string_view kDeny = "deny";
}  // namespace decision

namespace stream {
inline constexpr std::string_view kStdout = "stdout";
inline constexpr std::string_view kStderr = "stderr";
}  // namespace stream

namespace role {
inline constexpr std::string_view kClient = "client";
inline constexpr std::string_view kRunner = "runner";
}  // namespace role

namespace mode {
inline constexpr std::string_view kTty = "tty";
inline constexpr std::string_view kChat = "chat";
inline constexpr std::string_view kAcp = "acp";
}  // namespace mode

}  // namespace zu::protocol
