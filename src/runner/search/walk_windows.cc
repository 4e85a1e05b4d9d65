#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "base/win_text_windows.h"
#include "runner/search/walk.h"
#include "runner/security/path_rules.h"

namespace zu::runner {
namespace {

namespace fs = std::filesystem;

bool IsSkippedDirName(std::string_view name) { return name == ".git" || name == "node_modules"; }

enum class Kind { kMissing, kDir, kLink, kRegular, kOther };

// The entry itself, a link (any reparse point) not followed.
Kind KindOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(base::Widen(path).c_str(), GetFileExInfoStandard, &data)) return Kind::kMissing;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Kind::kLink;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::kDir;
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return Kind::kOther;
  return Kind::kRegular;
}

class Walker {
 public:
  Walker(const PathGuard& guard, const WalkVisitor& visit) : guard_(guard), visit_(visit) {}

  void Run(const std::string& root) {
    const Kind kind = KindOf(root);
    if (kind == Kind::kMissing || guard_.IsSensitive(root)) return;
    const std::string base = base::BaseName(root);
    if (kind == Kind::kDir) {
      if (!IsSkippedDirName(base)) Walk(root, "");
      return;
    }
    bool regular = kind == Kind::kRegular;
    if (kind == Kind::kLink && !LinkLeadsToFile(root, regular)) return;
    const std::string rel = ".";
    visit_(WalkEntry{root, rel, -1, base.c_str(), kind == Kind::kLink, regular});
  }

 private:
  // The guard reads the link and judges where it leads, following nothing: a link to a share
  // on another host or to a device is refused by its target's text, never opened.
  bool LinkLeadsToFile(const std::string& path, bool& regular) const {
    auto target = guard_.Resolve(path);
    if (!target) return false;
    std::error_code ec;
    const auto st = fs::status(fs::path(base::Widen(*target)), ec);
    if (ec || fs::is_directory(st)) return false;
    regular = fs::is_regular_file(st);
    return true;
  }

  // Depth first; returns false once the visitor asked to stop.
  bool Walk(const std::string& dir, const std::string& rel) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(base::Widen(dir)), ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(base::Narrow(it->path().filename().native()));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string full = base::JoinPath(dir, name);
      const std::string relPath = rel.empty() ? name : rel + "/" + name;
      if (guard_.IsSensitive(full)) continue;
      // A file named like a device ("aux.txt", made outside Windows) is read by the system as
      // the device: it is passed over without being asked about.
      if (NamesOutsideByText(guard_.WorkspaceRoot(), full)) continue;
      const Kind kind = KindOf(full);
      if (kind == Kind::kMissing) continue;
      if (kind == Kind::kDir) {
        if (IsSkippedDirName(name)) continue;
        if (!Walk(full, relPath)) return false;
        continue;
      }
      bool regular = kind == Kind::kRegular;
      if (kind == Kind::kLink && !LinkLeadsToFile(full, regular)) continue;
      if (!visit_(WalkEntry{full, relPath, -1, name.c_str(), kind == Kind::kLink, regular})) return false;
    }
    return true;
  }

  const PathGuard& guard_;
  const WalkVisitor& visit_;
};

}  // namespace

void WalkSafeFiles(const PathGuard& guard, const std::string& root, const WalkVisitor& visit) {
  Walker(guard, visit).Run(root);
}

// One thread here: the search tools give the same results in the same order either way, and
// the threaded walk's gains on Windows are not measured yet.
void WalkSafeFilesInOrder(const PathGuard& guard, const std::string& root, const WalkThreads& /*threads*/,
                          FileWorkCost /*cost*/, const FileWork& work, const FindingsSink& sink) {
  std::string scratch;
  FileFindings findings;
  WalkSafeFiles(guard, root, [&](const WalkEntry& e) {
    findings.text.clear();
    findings.lineEnds.clear();
    work(e, scratch, findings);
    return findings.lineEnds.empty() || sink(findings);
  });
}

// Every file is opened through the guard here: the listing goes by name, so the open is
// where a name that changed since is caught.
std::optional<std::string_view> ReadSearchableFile(const PathGuard& guard, const WalkEntry& e, size_t maxBytes,
                                                   std::string& buf) {
  auto opened = guard.Open(e.fullPath, OpenAs::kReadFile);
  if (!opened) return std::nullopt;
  return ReadSearchableFd(opened->fd.Get(), maxBytes, buf);
}

std::optional<std::string_view> ReadSearchableFd(int fd, size_t maxBytes, std::string& buf) {
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || static_cast<uint64_t>(st.st_size) > maxBytes) {
    return std::nullopt;
  }
  // One byte more than the limit tells a file that grew past it since the status read.
  const size_t cap = maxBytes + 1;
  if (buf.size() < cap) buf.resize(cap);
  size_t have = 0;
  while (have < cap) {
    const int got = _read(fd, buf.data() + have, static_cast<unsigned>(std::min<size_t>(cap - have, 1 << 30)));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have > maxBytes) return std::nullopt;
  return std::string_view(buf.data(), have);
}

}  // namespace zu::runner
