#pragma once
// Hashes and random bytes from the system's cryptographic sources (crypto_posix.cc: OpenSSL
// loaded on first use and the kernel's getrandom), and the portable encodings around them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zu::base {

std::array<uint8_t, 32> Sha256(std::string_view data);
// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(std::string_view data);
std::array<uint8_t, 20> Sha1(std::string_view data);

// SHA-256 over data given in pieces, for what is too large to hold whole.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void Update(std::string_view data);
  // The hash of everything given; the stream is spent afterwards.
  std::array<uint8_t, 32> Finish();
  // The same as lower-case hexadecimal.
  std::string FinishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// Fills `out` from the kernel's cryptographic random source; never fails silently.
void RandomBytes(void* out, size_t n);
std::string HexLower(const uint8_t* data, size_t n);
std::string Base64Encode(std::string_view data);

}  // namespace zu::base
