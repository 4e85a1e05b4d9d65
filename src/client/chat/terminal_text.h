#pragma once
// The agent's text on its way to the user's terminal: what the gateway sends is the agent's
// to choose, so nothing in it may drive the terminal itself (write the clipboard with OSC 52,
// retitle the window, clear or reset the screen, move the cursor over earlier lines). Colours
// (SGR) are kept. Text arrives in pieces, so a sequence split between two is still seen whole.

#include <cstddef>
#include <string>
#include <string_view>

namespace zu::client {

class TerminalText {
 public:
  // `text` without the control sequences and controls a terminal would act on, apart from
  // SGR, tab, line feed and carriage return; a sequence left open is finished by later text.
  std::string Filter(std::string_view text);

 private:
  enum class State { kText, kEscape, kCsi, kString, kStringEscape, kC1Lead };
  State state_ = State::kText;
  std::string csi_;      // the CSI sequence so far, kept only to pass an SGR on whole
  size_t consumed_ = 0;  // bytes of the open sequence, which is dropped past a bound
};

}  // namespace zu::client
