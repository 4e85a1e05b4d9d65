#pragma once
// std::filesystem paths from and to zu's path text, which is UTF-8 everywhere. On POSIX the
// bytes are the name; on Windows a path made from a std::string would go through the ANSI
// code page (and path::string() back through it, throwing on what that lacks), so both
// directions convert to and from UTF-16 instead.

#include <filesystem>
#include <string>
#include <string_view>

namespace zu::base {

// The path that `text` names.
std::filesystem::path FsPath(std::string_view text);

// The text of `path`, as the rest of zu writes paths.
std::string PathText(const std::filesystem::path& path);

}  // namespace zu::base
