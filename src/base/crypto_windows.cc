#include <windows.h>
// After windows.h, which defines the types it uses.
#include <bcrypt.h>

#include <algorithm>
#include <string>

#include "base/crypto.h"
#include "base/error.h"

namespace zu::base {
namespace {

// One provider per algorithm for the life of the process: opening one costs more than
// hashing a short text, and the handles are safe to share between threads.
BCRYPT_ALG_HANDLE Provider(const wchar_t* id, const char* name) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, id, nullptr, 0))) {
    Panic(std::string("crypto: cannot open the ") + name + " provider");
  }
  return alg;
}

template <size_t N>
std::array<uint8_t, N> Hash(BCRYPT_ALG_HANDLE alg, std::string_view data, const char* name) {
  std::array<uint8_t, N> out{};
  // BCryptHash takes the input as a non-const pointer but does not write to it.
  auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
  const NTSTATUS st = BCryptHash(alg, nullptr, 0, input, static_cast<ULONG>(data.size()), out.data(), N);
  // zu cannot work without hashes (file versions, the WebSocket handshake).
  if (!BCRYPT_SUCCESS(st)) Panic(std::string("crypto: BCryptHash ") + name + " failed");
  return out;
}

BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE kAlg = Provider(BCRYPT_SHA256_ALGORITHM, "SHA-256");
  return kAlg;
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view data) { return Hash<32>(Sha256Provider(), data, "SHA-256"); }

struct Sha256Stream::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(BCryptCreateHash(Sha256Provider(), &state_->hash, nullptr, 0, nullptr, 0, 0))) {
    Panic("crypto: cannot start a SHA-256 digest");
  }
}

Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::Update(std::string_view data) {
  // BCryptHashData takes the input as a non-const pointer and a 32-bit length.
  while (!data.empty()) {
    const ULONG n = static_cast<ULONG>(std::min<size_t>(data.size(), size_t{1} << 30));
    auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, input, n, 0))) Panic("crypto: SHA-256 update failed");
    data.remove_prefix(n);
  }
}

std::array<uint8_t, 32> Sha256Stream::Finish() {
  std::array<uint8_t, 32> out{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, out.data(), static_cast<ULONG>(out.size()), 0))) {
    Panic("crypto: SHA-256 final failed");
  }
  return out;
}

std::array<uint8_t, 20> Sha1(std::string_view data) {
  static const BCRYPT_ALG_HANDLE kAlg = Provider(BCRYPT_SHA1_ALGORITHM, "SHA-1");
  return Hash<20>(kAlg, data, "SHA-1");
}

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<PUCHAR>(out);
  while (n > 0) {
    const ULONG chunk = n > 0x10000000 ? 0x10000000 : static_cast<ULONG>(n);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      Panic("crypto: BCryptGenRandom failed");
    }
    p += chunk;
    n -= chunk;
  }
}

}  // namespace zu::base
