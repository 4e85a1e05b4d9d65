/*
 * Runs the blocking resolver on a detached thread and waits for it no longer than the deadline.
 * The two sides meet in a shared Pending block, whose mutex decides whether the caller or the
 * thread ends up owning the address list.
 */
#include "ws/lookup.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zu::ws {
namespace {

// Shared by the caller and the lookup thread; whichever finishes with it last frees it, and
// the list too when the caller gave up waiting.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  addrinfo* list = nullptr;
};

}  // namespace

base::Result<AddrList> LookupHost(const std::string& host, const std::string& port, Deadline deadline,
                                  LookupFn lookup) {
  auto fail = [&](const std::string& cause) { return base::Fail("lookup " + host + ": " + cause); };
  const addrinfo* hints = TcpHints();

  if (!deadline) {
    addrinfo* list = nullptr;
    if (const int rc = lookup(host.c_str(), port.c_str(), hints, &list); rc != 0) return fail(LookupErrorText(rc));
    return AddrList(list);
  }

  auto pending = std::make_shared<Pending>();
  // Captures copies, since the thread may outlive this call and its arguments.
  std::thread([pending, host, port, hints, lookup] {
    addrinfo* list = nullptr;
    const int rc = lookup(host.c_str(), port.c_str(), hints, &list);
    std::lock_guard lock(pending->mu);
    // The caller has already returned, so nobody else would free the list.
    if (pending->abandoned) {
      if (rc == 0) AddrListFree{}(list);
      return;
    }
    pending->rc = rc;
    pending->list = list;
    pending->done = true;
    pending->cv.notify_one();
  }).detach();

  std::unique_lock lock(pending->mu);
  // The wait checks `done` once more at the deadline, so a result that just made it is still used.
  if (!pending->cv.wait_until(lock, *deadline, [&] { return pending->done; })) {
    pending->abandoned = true;
    return base::Fail(base::Error::Wrap("lookup " + host + ": ", base::Error::From(kTimeout)));
  }
  if (pending->rc != 0) return fail(LookupErrorText(pending->rc));
  return AddrList(pending->list);
}

}  // namespace zu::ws
