#include <csignal>

#include "base/broken_pipe.h"

namespace zu::base {

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace zu::base
