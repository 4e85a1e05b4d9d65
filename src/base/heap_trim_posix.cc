#include <malloc.h>

#include "base/heap_trim.h"

namespace zu::base {

// glibc releases the free pages inside each arena too, not only those at its end.
void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace zu::base
