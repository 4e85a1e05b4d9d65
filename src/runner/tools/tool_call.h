#pragma once
// One tool call as a tool receives it: the call the gateway sent and what the runner lends
// it for the call's duration.

#include <chrono>
#include <functional>
#include <string>

#include "base/context.h"
#include "protocol/payloads.h"
#include "runner/security/path_guard.h"
#include "runner/tools/sandbox.h"

namespace zu::runner {

// Receives a piece of a command's live output: the stream name ("stdout" or "stderr")
// and the bytes. The runner sends each piece at once; may be empty (no streaming).
using ChunkCallback = std::function<void(const std::string& stream, const std::string& chunk)>;

// Everything a tool is given. The guard and the payload belong to the caller and outlive
// the call; the rest is the call's own.
struct ToolCall {
  const PathGuard& guard;                           // every path the call names goes through it
  std::string backupDir;                            // Write and Edit back up here; "" means no backups
  base::Context ctx = base::Context::Background();  // the call's cancellation (the Bash tool ends on it)
  ChunkCallback onChunk;                            // live output of the Bash tool; may be empty
  // When the call began: duration_ms counts from here. Defaults to when the value is made,
  // right before it is dispatched.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  const protocol::ToolExecutePayload& payload;  // the call as the gateway sent it
  // Where the Bash tool runs its command; null runs it unconfined. Owned by the runner.
  const Sandbox* sandbox = nullptr;
};

}  // namespace zu::runner
