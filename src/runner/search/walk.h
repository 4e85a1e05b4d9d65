#pragma once
// What the search tools see of the file system: the walk both share, which stays out of
// ".git" and "node_modules", out of the guard's sensitive locations, and never follows a
// link out of the workspace; and the reading of what it hands out. One implementation per
// platform.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "runner/security/path_guard.h"

namespace zu::runner {

// One file the walk hands out. The strings live only for the duration of the visit.
struct WalkEntry {
  const std::string& fullPath;  // the walked root joined with relPath
  const std::string& relPath;   // relative to the walked root, "/"-separated ("." for a file root)
  int dirFd;                    // open directory that holds `name`, or -1 when there is none
  const char* name;             // the last element as listed
  bool isLink;                  // a link to a file inside the workspace, read through the guard
  bool isRegular;               // a regular file (or a link to one), not a FIFO, socket or device
};

// Returns false to end the whole walk.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// Walks `root` depth first, the entries of each directory in ascending byte order of their
// names, and visits each file that passes the checks. Entries that cannot be read are
// passed over silently, and so is the temporary file of a write under way (the name
// base::AtomicFileWriter gives it); the root itself is checked like any other entry.
void WalkSafeFiles(const PathGuard& guard, const std::string& root, const WalkVisitor& visit);

// What one file gave a search: lines of text ("\n" between them), lineEnds[i] the offset
// just past line i, so that a caller can keep an exact number of lines.
struct FileFindings {
  std::string text;
  std::vector<size_t> lineEnds;

  void AddLine(std::string_view line);
};

// The work done on one file, on whichever thread of the walk reaches it. `scratch` belongs
// to that thread and is kept across its files.
using FileWork = std::function<void(const WalkEntry&, std::string& scratch, FileFindings&)>;
// Takes the findings of each file that has any, in walk order, on the calling thread;
// returns false to end the walk.
using FindingsSink = std::function<bool(FileFindings&)>;

// Whether the work on a file costs about as much as handing it to another thread (a name
// test) or clearly more (reading the file).
enum class FileWorkCost : uint8_t { kLikeHandOver, kReadsFile };

// How many threads a walk may use: `threads` counts the calling one, and the others start
// only once the walk has listed `startAfterFiles` files, so that a small tree costs no
// thread at all.
struct WalkThreads {
  unsigned threads = 1;
  size_t startAfterFiles = 0;
};

// The machine's cores (capped, since open and read stop scaling well before), or exactly
// the count in ZU_SEARCH_THREADS (from the first file on) when that holds a positive number:
// benchmarks set it to 1 to compare with one-thread tools, tests to make a tiny tree use
// the pool.
WalkThreads SearchWalkThreads();

// How many files a threaded walk may have read beyond those the caller has taken: the
// bound on its memory and on the directories it holds open. (Work as cheap as a hand-over
// is done with the listing, and bounded in directories instead, kWalkAheadFiles / 16.)
inline constexpr size_t kWalkAheadFiles = 1024;

// The walk of WalkSafeFiles, the same files in the same order, with `work` run on up to
// `threads` threads a bounded distance ahead of the caller, which gets the findings in
// walk order through `sink`. Work that costs no more than a hand-over is done by the thread
// that lists the directory.
void WalkSafeFilesInOrder(const PathGuard& guard, const std::string& root, const WalkThreads& threads,
                          FileWorkCost cost, const FileWork& work, const FindingsSink& sink);

// Whether `name` is that of the temporary file a write under way keeps beside its target
// (base::AtomicFileWriter: ".tmp-" and six or more letters or digits, the count depending
// on the platform).
bool IsWriteInProgressName(std::string_view name);

// Reads a file the walk handed out, using `buf` as storage (grown once, reused across
// files): nullopt when it cannot be opened or read, is not a regular file, or is larger
// than `maxBytes`. A file in a listed folder is opened in it without following a link; one
// behind a link is opened through the guard.
std::optional<std::string_view> ReadSearchableFile(const PathGuard& guard, const WalkEntry& e, size_t maxBytes,
                                                   std::string& buf);
// The same for a file already open.
std::optional<std::string_view> ReadSearchableFd(int fd, size_t maxBytes, std::string& buf);

}  // namespace zu::runner
