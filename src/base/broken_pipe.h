#pragma once
// Writing to a pipe whose reader has gone must be an error value, never the end of the
// process: an IDE that went away or a peer that hung up is answered by tidying up.
// broken_pipe_posix.cc ignores SIGPIPE; Windows raises no signal for it.

namespace zu::base {

// Called once at program start.
void IgnoreBrokenPipe();

}  // namespace zu::base
