#include "client/chat/terminal_text.h"

namespace zu::client {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
// Past these, an open sequence is no sequence a terminal would finish: the filter gives up on
// it and treats what follows as text again, so one stray ESC cannot swallow the answer.
constexpr size_t kMaxCsi = 64;
constexpr size_t kMaxString = 4096;

bool IsSgrParameter(char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; }

}  // namespace

std::string TerminalText::Filter(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state_) {
      case State::kText:
        if (ch == kEsc) {
          state_ = State::kEscape;
          consumed_ = 1;
        } else if (c == 0xC2) {
          // U+0080 to U+009F are C1 controls (U+009B is CSI, U+009D OSC); the rest of the
          // two-byte range is text.
          state_ = State::kC1Lead;
        } else if (c < 0x20 || c == 0x7F) {
          if (ch == '\n' || ch == '\t' || ch == '\r') out += ch;
        } else {
          out += ch;
        }
        break;
      case State::kC1Lead:
        if (c >= 0x80 && c <= 0x9F) {
          // A C1 opener starts a sequence as its ESC form does.
          if (c == 0x9B) {
            state_ = State::kCsi;
            csi_.clear();
            consumed_ = 2;
          } else if (c == 0x9D || c == 0x90 || c == 0x98 || c == 0x9E || c == 0x9F) {
            state_ = State::kString;
            consumed_ = 2;
          } else {
            state_ = State::kText;
          }
        } else {
          out += '\xC2';
          state_ = State::kText;
          // The byte after the lead is looked at again as text.
          out += Filter(std::string_view(&ch, 1));
        }
        break;
      case State::kEscape:
        ++consumed_;
        if (ch == '[') {
          state_ = State::kCsi;
          csi_ = "\x1b[";
        } else if (ch == ']' || ch == 'P' || ch == 'X' || ch == '^' || ch == '_') {
          state_ = State::kString;  // OSC, DCS, SOS, PM, APC: up to BEL or ST
        } else if (c >= 0x20 && c <= 0x2F) {
          // An intermediate byte: the final one follows.
          if (consumed_ > kMaxCsi) state_ = State::kText;
        } else {
          // Any final byte (ESC c resets the terminal, ESC 7/8 move the cursor): dropped.
          state_ = State::kText;
        }
        break;
      case State::kCsi:
        ++consumed_;
        csi_ += ch;
        if (c >= 0x40 && c <= 0x7E) {
          state_ = State::kText;
          bool sgr = ch == 'm' && csi_.starts_with("\x1b[");
          for (size_t i = 2; sgr && i + 1 < csi_.size(); ++i) sgr = IsSgrParameter(csi_[i]);
          if (sgr) out += csi_;
          csi_.clear();
        } else if (consumed_ > kMaxCsi || c < 0x20) {
          state_ = State::kText;
          csi_.clear();
        }
        break;
      case State::kString:
        ++consumed_;
        if (ch == kBel || consumed_ > kMaxString) {
          state_ = State::kText;
        } else if (ch == kEsc) {
          state_ = State::kStringEscape;
        }
        break;
      case State::kStringEscape:
        if (ch == '\\') {
          state_ = State::kText;  // ST ends the string
        } else {
          // Any other ESC ends the string too, as terminals have it, and begins a sequence.
          state_ = State::kEscape;
          consumed_ = 1;
          out += Filter(std::string_view(&ch, 1));
        }
        break;
    }
  }
  return out;
}

}  // namespace zu::client
