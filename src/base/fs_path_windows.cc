/*
 * Widens text before building a path and narrows the path's native wide string on the way back.
 */
#include "base/fs_path.h"
#include "base/win_text_windows.h"

namespace zu::base {

std::filesystem::path FsPath(std::string_view text) { return std::filesystem::path(Widen(text)); }

std::string PathText(const std::filesystem::path& path) { return Narrow(path.native()); }

}  // namespace zu::base
