/*
 * Builds the JSON that shows one tool call in the IDE: its start, its output while it runs, and
 * its end, with or without a result. Each update is made from the arguments alone, and the call
 * identifier is what ties them together. The tool name picks the title, kind, locations and
 * content, while members missing from the input or of the wrong type read as empty, so odd input
 * gives a poorer picture instead of an error. AcpTail and AcpHead limit long output and cut it
 * between UTF-8 characters.
 */
#include "client/acp/tool_calls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/path.h"
#include "protocol/types.h"

namespace zu::client {
namespace {

using base::Json;

// A title is one line in a narrow card; a long command is shown whole in the content anyway.
constexpr size_t kTitleBytes = 200;

std::string StringMember(const Json& input, const char* key) {
  if (!input.is_object()) return "";
  auto it = input.find(key);
  return it != input.end() && it->is_string() ? it->get<std::string>() : "";
}

// The file tools take "path", else "file_path".
std::string InputPath(const Json& input) {
  // An empty "path" counts as missing, so "file_path" is tried then too.
  std::string path = StringMember(input, "path");
  return path.empty() ? StringMember(input, "file_path") : path;
}

std::optional<int64_t> InputLine(const Json& input) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find("offset");
  if (it == input.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!(v >= 1) || v > 4294967295.0) return std::nullopt;
  return static_cast<int64_t>(std::floor(v));
}

// Cuts before a UTF-8 continuation byte never split a character.
size_t CharStart(std::string_view s, size_t i) {
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  // Moves forward, so a tail that starts here can only get shorter than its budget.
  return i;
}

size_t CharEnd(std::string_view s, size_t i) {
  while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  // Moves back, so a head that ends here stays within its budget. An index at or past the end
  // comes back unchanged, and the callers limit it to the text's size themselves.
  return i;
}

std::string OneLine(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  std::string out(first.substr(0, CharEnd(first, std::min(first.size(), kTitleBytes))));
  // A cut at kTitleBytes and dropped later lines both leave `out` shorter than `text`, so one
  // comparison covers the two.
  if (out.size() < text.size()) out += " …";
  return out;
}

Json TextContent(std::string text) {
  return Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", std::move(text)}}}};
}

std::string Title(std::string_view tool, const Json& input) {
  namespace t = protocol::tool;
  std::string subject;
  if (tool == t::kRead || tool == t::kWrite || tool == t::kEdit) {
    subject = InputPath(input);
  } else if (tool == t::kBash) {
    const std::string command = StringMember(input, "command");
    // A command stands as the title without the tool name; an empty one falls through to the bare
    // name below.
    if (!command.empty()) return OneLine(command);
  } else if (tool == t::kGlob || tool == t::kGrep) {
    subject = StringMember(input, "pattern");
    const std::string where = StringMember(input, "path");
    if (!subject.empty() && !where.empty()) subject += " in " + where;
  }
  if (subject.empty()) return std::string(tool);
  return OneLine(std::string(tool) + " " + subject);
}

Json Locations(std::string_view tool, const Json& input, std::string_view workspace) {
  namespace t = protocol::tool;
  Json out = Json::array();
  if (tool == t::kRead || tool == t::kWrite || tool == t::kEdit) {
    const std::string path = InputPath(input);
    if (path.empty()) return out;
    Json loc{{"path", AcpAbsolutePath(workspace, path)}};
    if (tool == t::kRead) {
      // Only Read's offset is taken as a line; an "offset" in the input of another tool is
      // ignored.
      if (auto line = InputLine(input)) loc["line"] = *line;
    }
    out.push_back(std::move(loc));
  } else if (tool == t::kGlob || tool == t::kGrep) {
    // Without a "path" the search gets no location, rather than one made up from the workspace.
    const std::string path = StringMember(input, "path");
    if (!path.empty()) out.push_back(Json{{"path", AcpAbsolutePath(workspace, path)}});
  }
  return out;
}

std::string FailureText(const protocol::ToolResultPayload& result) {
  if (result.error) {
    // Message first, then code, then a fixed word, so a failed call has some text to show.
    if (!result.error->message.empty()) return result.error->message;
    if (!result.error->code.empty()) return result.error->code;
  }
  return "failed";
}

}  // namespace

std::string_view MapAcpToolKind(std::string_view tool) {
  namespace t = protocol::tool;
  if (tool == t::kRead) return "read";
  if (tool == t::kEdit || tool == t::kWrite) return "edit";
  if (tool == t::kBash) return "execute";
  if (tool == t::kGlob || tool == t::kGrep) return "search";
  return "other";
}

std::string AcpAbsolutePath(std::string_view workspace, std::string_view path) {
  if (path.empty()) return "";
  // With no workspace to join to, a relative path is cleaned but stays relative.
  if (base::IsAbs(path) || workspace.empty()) return base::CleanPath(path);
  return base::JoinPath(workspace, path);
}

Json AcpToolCallStart(const std::string& callId, std::string_view tool, const Json& input, std::string_view workspace) {
  return Json{
      {"toolCallId", callId},
      {"title", Title(tool, input)},
      {"kind", MapAcpToolKind(tool)},
      {"locations", Locations(tool, input, workspace)},
      {"rawInput", input.is_object() ? input : Json::object()},
  };
}

Json AcpToolCallEnd(const std::string& callId, std::string_view tool, const Json& input,
                    const protocol::ToolResultPayload& result, const std::optional<std::string>& oldText,
                    std::string_view workspace) {
  namespace t = protocol::tool;
  Json update{{"toolCallId", callId}, {"status", result.ok ? "completed" : "failed"}};
  Json content = Json::array();
  // Checked before the tool, so a failed Write or Edit shows its error and not a diff of a change
  // that was not made.
  if (!result.ok) {
    std::string text = FailureText(result);
    // A command that failed still said something worth seeing, usually at its end.
    if (tool == t::kBash && !result.output.empty()) text = AcpTail(result.output, kAcpShownOutputBytes) + "\n" + text;
    content.push_back(TextContent(std::move(text)));
  } else if (tool == t::kWrite) {
    // A missing `oldText` becomes JSON null, which keeps a new file apart from an existing empty
    // one, whose old text is "".
    content.push_back(Json{{"type", "diff"},
                           {"path", AcpAbsolutePath(workspace, InputPath(input))},
                           {"oldText", oldText ? Json(*oldText) : Json(nullptr)},
                           {"newText", StringMember(input, "content")}});
  } else if (tool == t::kEdit) {
    // The diff covers only the replaced piece as the input gives it, not the whole file.
    content.push_back(Json{{"type", "diff"},
                           {"path", AcpAbsolutePath(workspace, InputPath(input))},
                           {"oldText", StringMember(input, "old_string")},
                           {"newText", StringMember(input, "new_string")}});
  } else if (tool == t::kBash) {
    if (!result.output.empty()) content.push_back(TextContent(AcpTail(result.output, kAcpShownOutputBytes)));
  } else if (tool == t::kGlob || tool == t::kGrep) {
    content.push_back(TextContent(result.output.empty()
                                      ? std::string("No matches")
                                      : AcpHead(result.output, kAcpShownMatchLines, kAcpShownMatchBytes)));
  }
  // Read, unknown tools and a silent successful command add nothing above, and their update
  // carries only the status.
  if (!content.empty()) update["content"] = std::move(content);
  return update;
}

Json AcpToolCallProgress(const std::string& callId, std::string_view output, uint64_t totalBytes) {
  size_t from = output.size() > kAcpShownOutputBytes ? CharStart(output, output.size() - kAcpShownOutputBytes) : 0;
  std::string_view shown = output.substr(from);
  std::string text;
  // `totalBytes` may count output that `output` no longer holds. With 100000 bytes in total and
  // 40000 ASCII bytes held, 32768 are shown and 67232 are reported as earlier. The comparison also
  // keeps the unsigned subtraction from wrapping.
  if (totalBytes > shown.size())
    text = "… (" + std::to_string(totalBytes - shown.size()) + " earlier bytes not shown)\n";
  text += shown;
  return Json{
      {"toolCallId", callId}, {"status", "in_progress"}, {"content", Json::array({TextContent(std::move(text))})}};
}

Json AcpToolCallAbandoned(const std::string& callId, std::string_view reason) {
  return Json{
      {"toolCallId", callId}, {"status", "failed"}, {"content", Json::array({TextContent(std::string(reason))})}};
}

std::string AcpTail(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // The early return above keeps this subtraction from wrapping. `from` is also the exact number
  // of bytes dropped, including those skipped to reach a character start; the marker line comes on
  // top of `maxBytes`.
  const size_t from = CharStart(text, text.size() - maxBytes);
  return "… (" + std::to_string(from) + " earlier bytes not shown)\n" + std::string(text.substr(from));
}

std::string AcpHead(std::string_view text, size_t maxLines, size_t maxBytes) {
  size_t end = 0;
  size_t lines = 0;
  while (end < text.size() && lines < maxLines) {
    size_t lf = text.find('\n', end);
    const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    // A line that does not fit whole is left out, unless it is the first. With a budget of 10,
    // "abcd\nefgh\nij" stops at byte 10, since the third line would end at 12, and the marker
    // counts 1 more line.
    if (next > maxBytes && lines > 0) break;
    end = std::min(next, CharEnd(text, maxBytes));
    ++lines;
    if (end < next) break;  // a single line longer than the budget is cut
  }
  if (end >= text.size()) return std::string(text);
  size_t rest = 0;
  // Each LF left ends one line, and an unterminated last line is added below. The remainder of a
  // cut first line counts as a line too.
  for (size_t i = end; i < text.size(); ++i) rest += text[i] == '\n';
  if (text.back() != '\n') ++rest;
  std::string out(text.substr(0, end));
  // A first line cut in the middle has no LF, and the marker must not run on from it.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += "… (" + std::to_string(rest) + " more lines)";
  return out;
}

}  // namespace zu::client
