#include "runner/tools/line_range.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/strings.h"
#include "runner/tools/file_pieces.h"
#include "runner/tools/read_ahead.h"

namespace zu::runner {
namespace {

constexpr size_t kReadPiece = kFilePieceBytes;
// Files larger than this are read ahead on a thread of their own: below it, the thread
// would cost more than the overlap saves.
constexpr uint64_t kReadAheadFrom = uint64_t{16} << 20;

// Keeps the wanted lines of a file as its pieces stream past. They are one run of bytes:
// from the start of line `first` up to the "\n" that ends the last one wanted.
class LineCollector {
 public:
  LineCollector(int64_t first, std::optional<int64_t> limit, size_t keepAtMost, std::string& text)
      : first_(first),
        stop_(limit ? (*limit >= INT64_MAX - first ? INT64_MAX : first + *limit) : INT64_MAX),
        keepAtMost_(keepAtMost),
        text_(text) {}

  void Take(std::string_view piece) {
    size_t pos = 0;
    while (pos < piece.size()) {
      const void* nl = std::memchr(piece.data() + pos, '\n', piece.size() - pos);
      const size_t lineEnd =
          nl == nullptr ? piece.size() : static_cast<size_t>(static_cast<const char*>(nl) - piece.data());
      if (line_ >= first_ && line_ < stop_ && text_.size() < keepAtMost_) {
        // The "\n" between two wanted lines is kept; the one after the last is not.
        const bool joinNext = nl != nullptr && line_ + 1 < stop_;
        const size_t take = std::min(lineEnd - pos + (joinNext ? 1 : 0), keepAtMost_ - text_.size());
        text_.append(piece.data() + pos, take);
      }
      if (nl == nullptr) break;
      ++line_;
      pos = lineEnd + 1;
    }
  }

  int64_t Lines() const { return line_ + 1; }
  int64_t Stop() const { return stop_; }

 private:
  const int64_t first_;
  const int64_t stop_;  // lines from here on are not wanted
  const size_t keepAtMost_;
  std::string& text_;
  int64_t line_ = 0;  // index of the line the next byte belongs to
};

}  // namespace

base::Result<LineRange> ReadLineRange(int fd, const std::string& path, int64_t first, std::optional<int64_t> limit,
                                      size_t budget) {
  LineRange r;
  // Raw bytes are kept up to one more than the budget: no wire text is shorter than its
  // bytes, so that is enough to fill the budget and to know it overflowed.
  LineCollector lines(first, limit, budget + 1, r.text);

  const uint64_t size = base::FileSize(fd).value_or(kReadPiece);
  if (size > kReadAheadFrom) {
    // A large file is read on a thread of its own while this one hashes and scans.
    base::Sha256Stream hash;
    ReadAhead ahead(fd, path);
    for (;;) {
      auto piece = ahead.Next();
      if (!piece) return base::Fail(piece.error());
      if (piece->empty()) break;
      hash.Update(*piece);
      lines.Take(*piece);
      r.totalBytes += piece->size();
    }
    r.sha256 = hash.FinishHex();
  } else {
    // The usual file is small: it is read whole into a buffer of its size and hashed in one
    // call. One that grew since its size was read streams through a piece at a time with a
    // digest kept across pieces.
    std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(size + 1, kReadPiece)));
    size_t have = 0;
    std::optional<base::Sha256Stream> hash;
    for (;;) {
      auto got = base::ReadSome(fd, std::span<char>(buf.data() + have, buf.size() - have));
      if (!got) return base::Fail(ReadFailure(got.error(), path));
      have += *got;
      r.totalBytes += *got;
      if (*got != 0 && have < buf.size()) continue;
      const std::string_view piece(buf.data(), have);
      if (*got == 0 && !hash) {
        r.sha256 = base::Sha256Hex(piece);
        lines.Take(piece);
        break;
      }
      if (!hash) hash.emplace();
      hash->Update(piece);
      lines.Take(piece);
      have = 0;
      if (*got == 0) {
        r.sha256 = hash->FinishHex();
        break;
      }
      if (buf.size() < kReadPiece) buf.resize(kReadPiece);
    }
  }

  r.totalLines = lines.Lines();
  const int64_t from = std::min(first, r.totalLines);
  r.endLine = std::min(lines.Stop(), r.totalLines);
  if (r.endLine <= from) {
    r.text.clear();
    return r;
  }
  const size_t fits = base::JsonTextPrefix(r.text, budget);
  if (fits == r.text.size()) return r;
  // Cut after the last whole line that fits, so the next Read can start on a line of its
  // own; a single line longer than the budget is cut where it must be.
  r.truncated = true;
  const size_t nl = fits == 0 ? std::string::npos : r.text.rfind('\n', fits - 1);
  if (nl != std::string::npos) {
    r.text.resize(nl);
    r.endLine = from + static_cast<int64_t>(std::count(r.text.begin(), r.text.end(), '\n')) + 1;
  } else {
    r.text.resize(fits);
    r.endLine = from + 1;
    r.lastLineCut = true;
  }
  return r;
}

}  // namespace zu::runner
