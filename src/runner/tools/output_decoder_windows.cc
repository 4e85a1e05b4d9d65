#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "base/strings.h"
#include "base/win_text_windows.h"
#include "runner/tools/output_decoder.h"

namespace zu::runner {
namespace {

// Bytes a UTF-8 sequence takes, from its first byte; 0 for a byte that cannot begin one.
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return lead < 0x80 ? 1 : 0;
}

// How many bytes at the end of `s` are the start of a UTF-8 sequence not yet complete.
size_t UnfinishedUtf8(std::string_view s) {
  const size_t n = s.size();
  for (size_t back = 1; back <= std::min<size_t>(3, n); ++back) {
    const auto c = static_cast<unsigned char>(s[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: the start lies further back
    return Utf8Length(c) > back ? back : 0;
  }
  return 0;
}

// Whether the last byte of `line` is the first half of a double-byte character in
// `codePage` (GBK, Shift JIS, ...), counted from the start of the line, where characters
// begin.
bool EndsInLeadByte(std::string_view line, unsigned codePage) {
  size_t i = 0;
  while (i < line.size()) {
    if (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(line[i]))) {
      if (i + 1 == line.size()) return true;
      i += 2;
    } else {
      ++i;
    }
  }
  return false;
}

// `bytes` from `codePage` to UTF-8; nullopt when they are not text in it either.
std::optional<std::string> FromCodePage(std::string_view bytes, unsigned codePage) {
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n) != n) {
    return std::nullopt;
  }
  return base::Narrow(wide);
}

// Line by line: cmd.exe's own lines are UTF-8 once the console is switched, while a program
// that writes in the OEM code page regardless may sit between them.
void Decode(std::string_view text, unsigned codePage, std::string& out) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(0, len);
    text.remove_prefix(len);
    if (base::ValidUtf8(line)) {
      out.append(line);
    } else if (auto decoded = FromCodePage(line, codePage)) {
      out.append(*decoded);
    } else {
      out.append(line);
    }
  }
}

}  // namespace

struct OutputDecoder::State {
  unsigned codePage;
  std::string held;            // the start of a character the next chunk may finish
  bool heldAfterUtf8 = false;  // what came before the held bytes on their line was UTF-8
  std::string out;
};

OutputDecoder::OutputDecoder() : OutputDecoder(GetOEMCP()) {}
OutputDecoder::OutputDecoder(unsigned codePage) : state_(std::make_unique<State>(State{codePage})) {}
OutputDecoder::~OutputDecoder() = default;

std::string_view OutputDecoder::Feed(std::string_view chunk) {
  State& st = *state_;
  st.held.append(chunk);
  const std::string_view all = st.held;
  const size_t lineStart = all.rfind('\n');
  const std::string_view lastLine = lineStart == std::string_view::npos ? all : all.substr(lineStart + 1);
  // A last line that is UTF-8 so far may end in a character cut short; one that is not is
  // text in the code page, which may end in half a double-byte character.
  size_t keep = UnfinishedUtf8(lastLine);
  st.heldAfterUtf8 = base::ValidUtf8(lastLine.substr(0, lastLine.size() - keep));
  if (!st.heldAfterUtf8) keep = EndsInLeadByte(lastLine, st.codePage) ? 1 : 0;
  st.out.clear();
  Decode(all.substr(0, all.size() - keep), st.codePage, st.out);
  st.held.erase(0, st.held.size() - keep);
  return st.out;
}

std::string_view OutputDecoder::Finish() {
  State& st = *state_;
  st.out.clear();
  // UTF-8 output that ends inside a character has lost bytes, as it would on any platform;
  // they are not text in the code page.
  if (st.heldAfterUtf8 && UnfinishedUtf8(st.held) == st.held.size()) {
    st.out = st.held;
  } else {
    Decode(st.held, st.codePage, st.out);
  }
  st.held.clear();
  return st.out;
}

}  // namespace zu::runner
