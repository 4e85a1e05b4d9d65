#include <sys/prctl.h>

#include "base/process_privacy.h"

namespace zu::base {

// Not dumpable: no core file, and /proc/<pid>/{mem,environ,maps} and ptrace need the
// privilege to trace any process, so a same-user command cannot read the tokens. Children
// become dumpable again at their exec, so the commands the agent runs are unaffected.
void KeepProcessMemoryPrivate() { (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace zu::base
