#pragma once
// Keeps a UTF-8 character whole when a read splits it.

#include <cstddef>
#include <string_view>

namespace zu::client {

// The length of `bytes` without a trailing, still incomplete multi-byte UTF-8 sequence
// (a lead byte followed by fewer continuation bytes than it announces). Anything else,
// valid or not, counts as complete.
size_t CompleteUtf8Prefix(std::string_view bytes);

}  // namespace zu::client
