#include "runner/tools/file_ops.h"

#include "base/crypto.h"
#include "base/fs.h"
#include "protocol/types.h"
#include "runner/tools/tool_io.h"

namespace zu::runner {

std::string Sha256Hex(std::string_view data) { return base::Sha256Hex(data); }

protocol::ToolResultPayload ConflictResult(const ToolCall& call, const std::string& expected,
                                           const std::string& actual) {
  protocol::ToolResultPayload r =
      FailResultTimed(call, protocol::code::kConflict, "file modified on disk since last Read (SHA-256 mismatch)");
  r.actualSha256 = actual;
  r.error->expectedSha256 = expected;
  r.error->actualSha256 = actual;
  return r;
}

}  // namespace zu::runner
