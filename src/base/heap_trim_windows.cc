#include <malloc.h>

#include "base/heap_trim.h"

namespace zu::base {

// The process heap gives large blocks back by itself; this compacts what is left.
void ReturnFreedMemory() { ::_heapmin(); }

}  // namespace zu::base
