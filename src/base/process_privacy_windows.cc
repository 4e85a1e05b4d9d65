#include "base/process_privacy.h"

namespace zu::base {

// Windows lets every process of the same user open this one for reading unless the process
// object's security descriptor says otherwise, and the owner may always rewrite that
// descriptor; no call narrows it the way a non-dumpable process does on Linux. Left as is:
// the README lists this among the Windows build's differences.
void KeepProcessMemoryPrivate() {}

}  // namespace zu::base
