#include "runner/core/task_group.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace zu::runner {

// Shared with every task's thread, so that a straggler left running after Close (and
// after the group itself is gone) still has somewhere to report its end.
struct TaskGroup::State {
  mutable std::mutex mu;
  std::condition_variable idle;
  std::unordered_map<uint64_t, std::thread> threads;
  uint64_t nextId = 0;
  size_t running = 0;
  bool closed = false;

  // Called on the task's own thread when its work is over.
  void Finish(uint64_t id) {
    std::lock_guard lock(mu);
    if (auto it = threads.find(id); it != threads.end()) {
      // Detached rather than joined: no one else waits for this thread, and a detached
      // thread gives its stack back the moment it returns.
      it->second.detach();
      threads.erase(it);
    }
    --running;
    idle.notify_all();
  }
};

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() {
  bool closed;
  {
    std::lock_guard lock(state_->mu);
    closed = state_->closed;
  }
  // After an explicit Close the stragglers were let go on purpose; one of them may be the
  // very thread destroying the group, and must not wait for itself.
  if (!closed) Close(std::chrono::steady_clock::duration::max());
}

bool TaskGroup::Spawn(std::function<void()> task) {
  std::lock_guard lock(state_->mu);
  if (state_->closed) return false;
  const uint64_t id = state_->nextId++;
  // The thread may run to its end before its handle is stored: finish() then waits for the
  // lock held here, and finds the handle stored.
  try {
    std::thread thread([state = state_, id, task = std::move(task)]() mutable {
      try {
        task();
      } catch (...) {
        // A task reports its own failures; one that escapes must not end the process.
      }
      task = nullptr;  // captures released before the task counts as finished
      state->Finish(id);
    });
    state_->threads.emplace(id, std::move(thread));
  } catch (const std::system_error&) {
    return false;
  }
  ++state_->running;
  return true;
}

size_t TaskGroup::Close(std::chrono::steady_clock::duration grace) {
  std::unique_lock lock(state_->mu);
  state_->closed = true;
  auto allDone = [this] { return state_->running == 0; };
  if (grace == std::chrono::steady_clock::duration::max()) {
    state_->idle.wait(lock, allDone);
  } else {
    state_->idle.wait_for(lock, grace, allDone);
  }
  const size_t left = state_->running;
  // Stragglers are let go: each still holds what its task captured, and `state`.
  for (auto& [id, thread] : state_->threads) {
    if (thread.joinable()) thread.detach();
  }
  state_->threads.clear();
  return left;
}

size_t TaskGroup::Running() const {
  std::lock_guard lock(state_->mu);
  return state_->running;
}

}  // namespace zu::runner
