#pragma once
// What a "session/prompt" asks: the text the gateway's agent is sent, and the blocks the IDE
// gave, kept so a later load can show the user's message again. zu forwards text only:
// embedded text resources and resource links are written into the text, and content it
// cannot forward (images, audio, binary resources) is refused rather than dropped.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zu::client {

struct AcpPrompt {
  std::string text;   // what the gateway gets
  base::Json blocks;  // the IDE's content blocks as given (an array), for the session's history
};

// The prompt of "session/prompt" params: "text" when it is a string, else "prompt" as a
// string, else the blocks of a "prompt" array in order, joined by LF: a text block's text,
// an embedded text resource as a fenced block whose info string is its URI, a resource link
// as a Markdown link of its name to its URI. An object with a string "text" and no "type"
// counts as text. Fails, naming the block, for an image, audio, a binary resource, an
// unknown type or an element that is not an object; missing params give empty text.
base::Result<AcpPrompt> ParseAcpPrompt(const std::optional<base::Json>& params);

// A session's title from its first prompt: the first line that is not blank, shortened.
std::string AcpPromptTitle(std::string_view text);

// `text` in a fenced block under `info`, the fence longer than any run of backticks inside.
std::string FencedBlock(std::string_view info, std::string_view text);

}  // namespace zu::client
