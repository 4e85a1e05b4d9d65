#pragma once
// One interactive front-end on a session this machine keeps a record of: the local runner,
// the terminal or the chat, and what becomes of the session and its record afterwards.

#include "base/error.h"
#include "cmd/zu/commands.h"
#include "login/session_store.h"

namespace zu::cmd {

// The record's mode values for the two interactive front-ends.
inline constexpr std::string_view kRecordTerminal = "terminal";
inline constexpr std::string_view kRecordChat = "chat";

// Runs the record's front-end (the chat for kRecordChat). `returning`: the session was left
// earlier; the gateway is asked to replay what came after the record's last sequence number,
// and a session the gateway refuses is reported gone and its record removed.
base::Status RunRecordedSession(const Invocation& inv, login::SessionRecord record, bool returning);

// How the user left a terminal session that goes on running.
enum class LeftBy { kDetachKey, kEndOfInput, kInputNotATerminal };

// "提示：已离开会话 <id>（Ctrl+]），会话仍在运行：zu attach <id> 可返回，zu kill <id> 停止它。" and
// the like for an input that ended.
std::string LeftRunningLine(std::string_view sessionId, LeftBy by);

// "提示：与 vost-server 的连接已关闭，会话已保留：zu attach <id> 可返回。"
std::string ConnectionClosedLine(std::string_view sessionId);

}  // namespace zu::cmd
