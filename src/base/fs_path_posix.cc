/*
 * Passes the bytes of a path through unchanged in both directions, without checking their
 * encoding.
 */
#include "base/fs_path.h"

namespace zu::base {

std::filesystem::path FsPath(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

}  // namespace zu::base
