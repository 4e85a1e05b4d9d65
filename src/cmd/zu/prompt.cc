#include "cmd/zu/prompt.h"

#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/strings.h"

namespace zu::cmd {

base::Result<std::string> ReadAnswer(int fd) {
  std::string line;
  int readErr = 0;
  // A byte at a time: what follows the line is the next question's, not ours to take.
  while (true) {
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) readErr = errno;
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  if (!line.empty()) return line;
  return base::Fail(readErr != 0 ? base::ErrnoText(readErr) : std::string("EOF"));
}

bool IsYes(std::string_view answer) {
  const std::string a = base::ToLower(base::TrimSpace(answer));
  return a == "y" || a == "yes";
}

}  // namespace zu::cmd
