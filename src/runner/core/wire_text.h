#pragma once
// The text the runner sends: every string of a payload made valid UTF-8 before encoding.

#include "base/json.h"

namespace zu::runner {

// Replaces each byte of every string value in `j` that is not part of a valid UTF-8
// sequence by U+FFFD, one per byte, so a multi-byte character cut short ("\xe2\x82") or a
// stray byte shows as many replacement characters as bytes were lost. The JSON encoder
// alone would fold a cut sequence into one. Object keys are the runner's own and left as
// they are.
void ReplaceInvalidUtf8(base::OrderedJson& j);

}  // namespace zu::runner
