#include "cmd/zu/session_run.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "client/chat/chat.h"
#include "client/tty/tty.h"
#include "cmd/zu/output.h"
#include "cmd/zu/runner_start.h"
#include "cmd/zu/sandbox_setting.h"
#include "cmd/zu/session_save.h"
#include "cmd/zu/tenant.h"
#include "ptyx/color.h"
#include "ptyx/terminal.h"
#include "runner/core/runner.h"
#include "ws/conn.h"

namespace zu::cmd {
namespace {

// The gateway refused the upgrade for the session or its tokens: it no longer has it.
bool IsGone(const base::Error& err) {
  const auto* h = err.As<ws::HandshakeError>();
  return h != nullptr && (h->statusCode == 401 || h->statusCode == 403 || h->statusCode == 404 || h->statusCode == 410);
}

base::Error GoneError(const login::SessionRecord& record) {
  (void)login::RemoveSession(record.sessionId);
  return base::Error::New(fmt::format(
      "会话 {0} 已不在 vost-server 上（或其凭据已失效），本地记录已删除：用 zu ls 查看现有会话，zu kill {0} 停止它。",
      record.sessionId));
}

gateway::Tokens TokensOf(const login::SessionRecord& r) {
  gateway::Tokens t;
  t.sessionId = r.sessionId;
  t.wsUrl = r.wsUrl;
  t.clientJwt = r.clientToken;
  t.runnerJwt = r.runnerToken;
  t.expiresAt = r.expiresAt;
  return t;
}

// Deletes the session on the gateway and forgets it here.
void Delete(const login::SessionRecord& record) {
  StopTenantSession(TokensOf(record));
  (void)login::RemoveSession(record.sessionId);
}

// Kept for a later attach, with what the front-end saw last.
void Keep(login::SessionRecord record, int64_t lastSeq) {
  record.lastSeq = lastSeq;
  SaveSessionOrWarn(record);
}

// Stops the runner on every way out of the session, after the teardown.
struct RunnerStop {
  std::unique_ptr<runner::LocalRunner> runner;
  ~RunnerStop() {
    if (runner) runner->Stop();
  }
};

struct ChatOutcome {
  base::Status result;
  bool connectionEnded = false;
  int64_t lastSeq = 0;
};

ChatOutcome RunChat(const login::SessionRecord& record, bool returning) {
  client::ChatOptions opts;
  opts.gatewayUrl = record.wsUrl;
  opts.sessionId = record.sessionId;
  opts.token = record.clientToken;
  opts.input = STDIN_FILENO;
  opts.output = STDOUT_FILENO;
  opts.dimThinking = ptyx::ColorAllowed(STDOUT_FILENO);
  opts.terminalOutput = ptyx::IsTerminal(STDOUT_FILENO);
  opts.replay = returning;
  opts.lastSeq = record.lastSeq;
  opts.onConnectionEnded = [id = record.sessionId](client::LinkEnd) { Print(stderr, ConnectionClosedLine(id)); };
  auto chat = client::NewChatClient(std::move(opts));
  base::Status st = chat->Run();
  return {st, chat->ConnectionEnd() != client::LinkEnd::kNone, chat->LastSeq()};
}

// The chat's end: the session goes with it, unless its connection ended first (the line
// said the session is kept).
base::Status FinishChat(login::SessionRecord record, const ChatOutcome& out, bool returning) {
  if (!out.result && returning && IsGone(out.result.error())) return base::Fail(GoneError(record));
  if (out.connectionEnded) {
    Keep(std::move(record), out.lastSeq);
  } else {
    Delete(record);
  }
  return out.result;
}

}  // namespace

std::string LeftRunningLine(std::string_view sessionId, LeftBy by) {
  std::string how;
  switch (by) {
    case LeftBy::kDetachKey:
      how = fmt::format("已离开会话 {}（Ctrl+]）", sessionId);
      break;
    case LeftBy::kEndOfInput:
      how = fmt::format("输入已结束，已离开会话 {}", sessionId);
      break;
    case LeftBy::kInputNotATerminal:
      how = fmt::format("标准输入不是终端，输入结束后已离开会话 {}", sessionId);
      break;
  }
  return fmt::format("提示：{}，会话仍在运行：zu attach {} 可返回，zu kill {} 停止它。\n", how, sessionId, sessionId);
}

std::string ConnectionClosedLine(std::string_view sessionId) {
  return fmt::format("提示：与 vost-server 的连接已关闭，会话已保留：zu attach {} 可返回。\n", sessionId);
}

base::Status RunRecordedSession(const Invocation& inv, login::SessionRecord record, bool returning) {
  RunnerStop stop;
  if (!inv.line.noRunner) {
    auto sandbox = ResolveSandboxSettings(inv.line.sandbox, inv.config.configPath);
    if (!sandbox) return base::Fail(sandbox.error());
    runner::Options opts =
        SessionRunnerOptions({record.wsUrl, record.sessionId, record.runnerToken}, record.workspace, nullptr);
    opts.sandbox = std::move(*sandbox);
    auto r = runner::New(std::move(opts));
    if (!r) return base::Fail(r.error());
    stop.runner = std::move(*r);
    if (auto st = stop.runner->Start(); !st) {
      if (returning && IsGone(st.error())) return base::Fail(GoneError(record));
      return base::Fail(
          base::Error::WrapAs(fmt::format("cannot connect to {} ({})", record.wsUrl, st.error().Text()), st.error()));
    }
  }

  if (record.mode == kRecordChat) return FinishChat(record, RunChat(record, returning), returning);

  client::TtyOptions to;
  to.gatewayUrl = record.wsUrl;
  to.sessionId = record.sessionId;
  to.token = record.clientToken;
  to.input = STDIN_FILENO;
  to.output = STDOUT_FILENO;
  to.replay = returning;
  to.lastSeq = record.lastSeq;
  auto tty = client::NewTtyClient(std::move(to));
  base::Status st = tty->Run();
  if (!st && IsTtyDisabledError(st.error())) {
    Print(stderr, "提示：服务端已禁用交互式 TTY 模式，已切换为 chat 模式。\n");
    record.mode = std::string(kRecordChat);
    SaveSessionOrWarn(record);
    return FinishChat(record, RunChat(record, returning), returning);
  }
  if (!st && returning && IsGone(st.error())) return base::Fail(GoneError(record));
  if (tty->Exited() || (!st && !tty->Detached())) {
    Delete(record);
    return st;
  }
  Keep(record, tty->LastSeq());
  // The terminal is restored by now: the line stands on its own below the user's prompt.
  if (tty->ConnectionEnd() != client::LinkEnd::kNone) {
    Print(stderr, ConnectionClosedLine(record.sessionId));
  } else if (st) {
    // Left with Ctrl+], or its input ended: the session runs on without anyone watching.
    const LeftBy by = tty->Detached()                  ? LeftBy::kDetachKey
                      : ptyx::IsTerminal(STDIN_FILENO) ? LeftBy::kEndOfInput
                                                       : LeftBy::kInputNotATerminal;
    Print(stderr, LeftRunningLine(record.sessionId, by));
  }
  return st;
}

}  // namespace zu::cmd
