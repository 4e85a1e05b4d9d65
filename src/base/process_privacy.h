#pragma once
// zu holds the user's sign-in token and the session's tokens in memory while the agent runs
// commands as the same user. The process keeps its memory to itself: no core file, and no
// other process of the user (a command the agent started included) reads its memory or
// environment.

namespace zu::base {

// Call once, first thing in the process. Failure is not fatal: zu still works, only
// without this protection.
void KeepProcessMemoryPrivate();

}  // namespace zu::base
