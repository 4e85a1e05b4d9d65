#include "base/broken_pipe.h"

namespace zu::base {

// A write to a pipe without reader already fails with EPIPE on Windows: no signal to ignore.
void IgnoreBrokenPipe() {}

}  // namespace zu::base
