#pragma once
// Threads that run side by side and tidy up after themselves, with a bounded wait for the
// stragglers at shutdown.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace zu::runner {

// Each task runs on a thread of its own. A task's thread detaches itself as its last act,
// so a finished task holds nothing (no stack, no handle) however long the group lives;
// Close waits for the tasks still running, up to a limit.
class TaskGroup {
 public:
  TaskGroup();
  // Without an earlier Close, waits for every task: a task must never outlive what it was
  // given to work on. After Close it waits for nothing.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `task` on a new thread; false (and nothing runs) once the group is closed or the
  // thread cannot be started. `task` and what it captures are released on its thread
  // before the task counts as finished.
  bool Spawn(std::function<void()> task);

  // Refuses further tasks and waits up to `grace` for the running ones. Returns how many
  // were still running then; those go on by themselves (their threads are detached), so
  // whatever they need must be kept alive by what their task captured.
  size_t Close(std::chrono::steady_clock::duration grace);

  // Tasks started and not yet finished.
  size_t Running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zu::runner
