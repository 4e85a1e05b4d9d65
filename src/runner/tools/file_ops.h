#pragma once
// What Read, Write and Edit share: hashes, backups and the conflict answer.

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/payloads.h"
#include "runner/tools/file_write.h"
#include "runner/tools/tool_call.h"

namespace zu::runner {

// The largest file Edit reads, and the largest it writes: an edit is made in memory, and a
// request of a few bytes (replace_all of "a") must not be able to build a file of any size.
inline constexpr uint64_t kEditMaxFileBytes = uint64_t{16} << 20;

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// The refusal of a Write or Edit whose expected hash no longer matches the file on disk.
protocol::ToolResultPayload ConflictResult(const ToolCall& call, const std::string& expected,
                                           const std::string& actual);

}  // namespace zu::runner
