#include "base/secret.h"

#include <atomic>

namespace zu::base {

void Wipe(std::span<char> bytes) {
  // Writes through a volatile pointer are observable behaviour: a dead-store pass keeps them.
  volatile char* p = bytes.data();
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void Wipe(std::string& s) {
  Wipe(std::span<char>(s.data(), s.size()));
  s.clear();
}

}  // namespace zu::base
