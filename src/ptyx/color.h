#pragma once
// Whether to colour what goes to a descriptor: the user's NO_COLOR wish, and no escape
// sequences for a pipe, a file or an IDE, where they would be read as text.

namespace zu::ptyx {

// False when NO_COLOR is set to anything but the empty text, or when `fd` is not an
// interactive terminal.
bool ColorAllowed(int fd);

}  // namespace zu::ptyx
