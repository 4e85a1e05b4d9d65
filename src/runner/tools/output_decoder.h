#pragma once
// A command's output stream made text as it arrives. On POSIX the bytes are passed on as
// they are. On Windows a console program writes in the console's code page: output that is
// not valid UTF-8 is decoded from the OEM code page, line by line, and what does not decode
// there either is left to the one-U+FFFD-per-byte repair of everything the runner sends.
// One implementation per platform.

#include <memory>
#include <string_view>

namespace zu::runner {

class OutputDecoder {
 public:
  // Decodes from the system's OEM code page (Windows).
  OutputDecoder();
  // Decodes from `codePage` (a Windows code page number; tests choose one).
  explicit OutputDecoder(unsigned codePage);
  ~OutputDecoder();
  OutputDecoder(const OutputDecoder&) = delete;
  OutputDecoder& operator=(const OutputDecoder&) = delete;

  // The text of the next chunk, valid until the next call. The last bytes of a chunk that
  // may begin a character the next chunk finishes are held back until then.
  std::string_view Feed(std::string_view chunk);
  // What was held back, once the stream has ended.
  std::string_view Finish();

 private:
  struct State;  // the platform's: what is held back, the text handed out
  std::unique_ptr<State> state_;
};

}  // namespace zu::runner
