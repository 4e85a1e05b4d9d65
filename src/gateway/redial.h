#pragma once
// How long a peer waits before dialling a lost session connection again.

#include <chrono>

namespace zu::gateway {

inline constexpr std::chrono::milliseconds kFirstRedialDelay{300};
// The delay doubles while below this, so the waits run 0.3, 0.6, 1.2, 2.4, 4.8 and then
// 9.6 seconds for every further attempt: a gateway that restarts is found again quickly, one
// that stays down is not hammered.
inline constexpr std::chrono::milliseconds kRedialDoublingLimit{5000};

inline constexpr std::chrono::milliseconds NextRedialDelay(std::chrono::milliseconds delay) {
  return delay < kRedialDoublingLimit ? delay * 2 : delay;
}

}  // namespace zu::gateway
