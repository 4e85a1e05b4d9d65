#pragma once
// A tool that throws must not take the runner (and the user's session) down with it.

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "protocol/payloads.h"
#include "protocol/types.h"
#include "runner/tools/tool_call.h"
#include "runner/tools/tool_io.h"

namespace zu::runner {

// Runs `body` and turns any exception it throws (allocation failure, JSON type errors,
// file-system errors) into an "EXECUTION_ERROR" result for `call`.
template <class Body>
protocol::ToolResultPayload CatchToolFault(const ToolCall& call, Body&& body) noexcept {
  std::string message;
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown failure";
  }
  try {
    return FailResultTimed(call, protocol::code::kExecutionError, "internal error: " + message);
  } catch (...) {
    // Not even the failure could be built; an empty result still answers the call.
    return protocol::ToolResultPayload{};
  }
}

}  // namespace zu::runner
