#pragma once
// Giving freed memory back to the system. The allocator keeps what its threads freed for
// reuse; after a call that moved megabytes through a thread of its own, what it kept would
// otherwise stay with the process for the rest of the session.

namespace zu::base {

// Returns the free pages of every heap to the system. Costs a walk over the heaps: call it
// after large work, not after every small one.
void ReturnFreedMemory();

}  // namespace zu::base
