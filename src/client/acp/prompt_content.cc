/*
 * Turns the params of a prompt request into one text for the agent and an array of blocks kept for
 * the history, and cuts a title from such a text. ParseAcpPrompt chooses where the text comes from
 * and passes each element of an array through BlockText, whose first refusal fails the whole
 * prompt. Embedded text goes through FencedBlock, so its own backticks cannot end the block early.
 */
#include "client/acp/prompt_content.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"

namespace zu::client {
namespace {

using base::Json;

// The pointer aims into `obj` and lives no longer than it does. A key holding JSON null still
// gives a pointer, so callers check the type as well.
const Json* Member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string StringOf(const Json& obj, const char* key) {
  const Json* v = Member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : "";
}

// The index counts from zero: the third element is reported as "prompt[2]: ...".
base::Error Refused(size_t index, std::string_view what) {
  return base::Error::New("prompt[" + std::to_string(index) + "]: " + std::string(what));
}

base::Result<std::string> BlockText(const Json& block, size_t index) {
  if (!block.is_object()) return base::Fail(Refused(index, "not a content block"));
  const Json* type = Member(block, "type");
  const Json* text = Member(block, "text");
  // Only an absent "type" makes a bare text object; a "type" that is not a string leaves `kind`
  // empty and ends in the last refusal.
  if (type == nullptr && text != nullptr && text->is_string()) return text->get<std::string>();
  const std::string kind = type != nullptr && type->is_string() ? type->get<std::string>() : "";
  if (kind == "text") {
    if (text == nullptr || !text->is_string()) return base::Fail(Refused(index, "a text block without text"));
    return text->get<std::string>();
  }
  if (kind == "resource_link") {
    const std::string uri = StringOf(block, "uri");
    if (uri.empty()) return base::Fail(Refused(index, "a resource link without a uri"));
    const std::string name = StringOf(block, "name");
    return "[" + (name.empty() ? uri : name) + "](" + uri + ")";
  }
  if (kind == "resource") {
    const Json* res = Member(block, "resource");
    if (res == nullptr || !res->is_object()) return base::Fail(Refused(index, "a resource block without a resource"));
    const Json* body = Member(*res, "text");
    // An empty string passes here and gives an empty fenced block; only a missing or non-string
    // "text" is refused.
    if (body == nullptr || !body->is_string()) {
      return base::Fail(Refused(index, "zu cannot forward a binary resource to the agent; attach it as text"));
    }
    return FencedBlock(StringOf(*res, "uri"), body->get_ref<const std::string&>());
  }
  if (kind == "image" || kind == "audio") {
    return base::Fail(Refused(index, "zu cannot forward " + kind + " content to the agent"));
  }
  return base::Fail(Refused(index, "zu cannot forward content of type \"" + kind + "\" to the agent"));
}

}  // namespace

std::string AcpPromptTitle(std::string_view text) {
  // Long enough to tell sessions apart in a list, short enough for one line of it.
  constexpr size_t kTitleBytes = 80;
  const std::vector<std::string> lines = base::Split(text, "\n");
  std::string_view line;
  // `line` is a view, so the split pieces stay in `lines` until the title is copied out. If every
  // line is blank, the title is empty.
  for (std::string_view piece : lines) {
    line = base::TrimSpace(piece);
    if (!line.empty()) break;
  }
  if (line.size() <= kTitleBytes) return std::string(line);
  // The line is longer than 80 bytes here, so line[80] exists. With a three-byte character at
  // bytes 79 to 81, the cut moves back to 79.
  size_t cut = kTitleBytes;
  // Not inside a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "…";
}

std::string FencedBlock(std::string_view info, std::string_view text) {
  size_t longest = 0;
  size_t run = 0;
  for (char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  // Text holding a run of three backticks gets a fence of four; text with none gets the minimum of
  // three.
  const std::string fence(std::max<size_t>(3, longest + 1), '`');
  std::string out = fence + std::string(info) + "\n" + std::string(text);
  // The closing fence must start its own line. Empty text needs no LF, as the info line already
  // ended with one.
  if (!text.empty() && text.back() != '\n') out += '\n';
  return out + fence;
}

base::Result<AcpPrompt> ParseAcpPrompt(const std::optional<Json>& params) {
  AcpPrompt p{"", Json::array()};
  if (!params || !params->is_object()) return p;
  auto textBlock = [](const std::string& text) { return Json{{"type", "text"}, {"text", text}}; };
  if (const Json* text = Member(*params, "text"); text != nullptr && text->is_string()) {
    p.text = text->get<std::string>();
    p.blocks.push_back(textBlock(p.text));
    return p;
  }
  const Json* prompt = Member(*params, "prompt");
  if (prompt == nullptr) return p;
  if (prompt->is_string()) {
    p.text = prompt->get<std::string>();
    p.blocks.push_back(textBlock(p.text));
    return p;
  }
  // Any other type of "prompt" counts as an empty prompt, not as an error.
  if (!prompt->is_array()) return p;
  std::vector<std::string> texts;
  for (size_t i = 0; i < prompt->size(); ++i) {
    const Json& block = (*prompt)[i];
    auto text = BlockText(block, i);
    if (!text) return base::Fail(text.error());
    // A bare text object is shown again as the text block it stands for.
    p.blocks.push_back(block.contains("type") ? block : textBlock(*text));
    // Moved only now, because the block pushed above may still have needed the text.
    texts.push_back(std::move(*text));
  }
  p.text = base::Join(texts, "\n");
  return p;
}

}  // namespace zu::client
