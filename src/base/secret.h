#pragma once
// Tokens pass through buffers zu owns (a file read, a request or answer body). Once a buffer
// has served, its bytes are overwritten before the memory goes back to the allocator, where a
// later allocation, a crash report or a debugger would otherwise find them.

#include <span>
#include <string>

namespace zu::base {

// Overwrites every byte with zero; the writes are never optimised away.
void Wipe(std::span<char> bytes);
// Overwrites the contents, then empties the string.
void Wipe(std::string& s);

}  // namespace zu::base
