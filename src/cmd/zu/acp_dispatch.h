#pragma once
// How a runner started for the IDE adapter runs its tools: as always, except that a command's
// output is also handed to the adapter as it comes (for the IDE's card), and that a Read asks
// the editor first when the IDE reads files, so the agent sees unsaved changes.

#include <functional>
#include <optional>
#include <string>

#include "base/context.h"
#include "protocol/payloads.h"
#include "runner/core/dispatch.h"

namespace zu::cmd {

// A piece of a running call's output: the call's id and the text.
using AcpOutputFn = std::function<void(const std::string& callId, const std::string& chunk)>;
// The editor's text of an absolute path; nullopt when it cannot say.
using AcpReadTextFn = std::function<std::optional<std::string>(const std::string& path, const base::Context& ctx)>;

// Past this, a Read takes the file from the disk, where a long file is cut and hashed as it
// streams by; the editor's whole text would have to be held and sent at once.
inline constexpr size_t kEditorReadMaxBytes = 256 * 1024;

// DispatchTool with those two additions; either function may be empty.
runner::ToolDispatcher AcpDispatcher(AcpOutputFn output, AcpReadTextFn readText);

// A Read answered from the editor: the path goes through the call's guard exactly as the
// Read tool's does (a refused or missing file, or one that is not regular, gives nullopt
// and the Read tool then answers), then the editor's text of the file the guard opened is
// cut to the call's offset and limit. Nullopt too when the editor does not answer, the
// offset is past its end, or the piece is over kEditorReadMaxBytes.
std::optional<protocol::ToolResultPayload> ReadFromEditor(const runner::ToolCall& call, const AcpReadTextFn& readText);

}  // namespace zu::cmd
