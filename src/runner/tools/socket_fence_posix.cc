#include "runner/tools/socket_fence_posix.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "base/fs.h"
#include "base/unique_fd.h"

namespace zu::runner {
namespace {

// The kernel's Landlock interface, spelled out here because the distribution's headers may
// predate the scope field.
struct LandlockRulesetAttr {
  uint64_t handledAccessFs = 0;
  uint64_t handledAccessNet = 0;
  uint64_t scoped = 0;
};
constexpr uint32_t kLandlockCreateRulesetVersion = 1U << 0;
constexpr uint64_t kLandlockScopeAbstractUnixSocket = 1U << 0;
// The first Landlock version that can scope abstract sockets.
constexpr long kLandlockScopeAbi = 6;

base::Status NoNewPrivileges() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    return base::Fail("no_new_privs: " + base::ErrnoText(errno));
  }
  return {};
}

#if defined(__x86_64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
#endif

// 64-bit x86 also takes x32 calls (the same numbers with this bit set) under its own arch value.
constexpr uint32_t kX32SyscallBit = 0x40000000;
// 32-bit x86 programs on a 64-bit kernel: their own numbers, and the old multiplexer.
constexpr uint32_t kI386Socket = 359;
constexpr uint32_t kI386SocketCall = 102;
constexpr uint32_t kI386IoUringSetup = 425;
constexpr uint32_t kSocketCallSocket = 1;  // SYS_SOCKET, the multiplexer's first argument

constexpr uint32_t Errno(int err) { return SECCOMP_RET_ERRNO | (static_cast<uint32_t>(err) & SECCOMP_RET_DATA); }
// The low half of the first argument: a socket's family is an int (little-endian machines only).
constexpr uint32_t kFirstArgLow = offsetof(seccomp_data, args);

}  // namespace

base::Status ScopeAbstractUnixSockets() {
  const long abi = ::syscall(__NR_landlock_create_ruleset, nullptr, 0, kLandlockCreateRulesetVersion);
  if (abi < 0) return base::Fail("landlock: " + base::ErrnoText(errno));
  if (abi < kLandlockScopeAbi) return base::Fail("landlock: version " + std::to_string(abi) + " cannot scope sockets");
  const LandlockRulesetAttr attr{.scoped = kLandlockScopeAbstractUnixSocket};
  base::UniqueFd ruleset(static_cast<int>(::syscall(__NR_landlock_create_ruleset, &attr, sizeof attr, 0)));
  if (!ruleset) return base::Fail("landlock: ruleset: " + base::ErrnoText(errno));
  if (auto st = NoNewPrivileges(); !st) return st;
  if (::syscall(__NR_landlock_restrict_self, ruleset.Get(), 0) != 0) {
    return base::Fail("landlock: restrict: " + base::ErrnoText(errno));
  }
  return {};
}

base::Status RefuseUnixSockets() {
#if defined(__x86_64__) || defined(__aarch64__)
  // Where each jump lands, by index, so that every offset can be read against its target.
  constexpr uint8_t kForeign = 7, kCheck = 12, kAllow = 14, kRefuse = 15, kNoSys = 16;
  const auto to = [](uint8_t from, uint8_t target) { return static_cast<uint8_t>(target - from - 1); };
  // The family (AF_UNIX) and the multiplexer's call (SYS_SOCKET) are compared at one place.
  static_assert(AF_UNIX == 1 && kSocketCallSocket == 1);
  const std::array<sock_filter, 17> program = {{
      /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 0, to(1, kForeign)),
      /* 2 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      /* 3 */ BPF_STMT(BPF_ALU | BPF_AND | BPF_K, ~kX32SyscallBit),
      /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, to(4, kCheck), 0),
      // io_uring makes sockets from its own requests, past this filter.
      /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, to(5, kNoSys), 0),
      /* 6 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
#if defined(__x86_64__)
      /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, to(7, kNoSys)),
#else
      /* 7 */ BPF_STMT(BPF_JMP | BPF_JA, to(7, kNoSys)),
#endif
      /* 8 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386Socket, to(9, kCheck), 0),
      /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386IoUringSetup, to(10, kNoSys), 0),
      // The multiplexer passes the family behind a pointer the filter cannot follow: every
      // socket made through it is refused.
      /* 11 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kI386SocketCall, 0, to(11, kAllow)),
      /* 12 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFirstArgLow),
      /* 13 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 1, to(13, kRefuse), to(13, kAllow)),
      /* 14 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* 15 */ BPF_STMT(BPF_RET | BPF_K, Errno(EPERM)),
      /* 16 */ BPF_STMT(BPF_RET | BPF_K, Errno(ENOSYS)),
  }};
  sock_fprog prog{.len = static_cast<unsigned short>(program.size()),
                  .filter = const_cast<sock_filter*>(program.data())};
  if (auto st = NoNewPrivileges(); !st) return st;
  if (::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
    return base::Fail("seccomp: " + base::ErrnoText(errno));
  }
  return {};
#else
  return base::Fail("seccomp: no filter for this machine");
#endif
}

base::Result<SocketFence> FenceOffHostSockets() {
  if (ScopeAbstractUnixSockets()) return SocketFence::kAbstractScope;
  if (auto st = RefuseUnixSockets(); !st) return base::Fail(st.error());
  return SocketFence::kNoUnixSockets;
}

}  // namespace zu::runner
