#include <sys/random.h>

#include <cerrno>

#include "base/crypto.h"
#include "base/error.h"
#include "base/openssl_api_posix.h"

namespace zu::base {
namespace {

// zu cannot work without hashes (file versions, the WebSocket handshake), just as it could
// not start if OpenSSL were linked in and missing.
const OpenSslApi& Crypto() {
  const OpenSslApi& api = OpenSsl();
  if (!api.ok) Panic("crypto: cannot load OpenSSL: " + api.loadError);
  return api;
}

}  // namespace

std::array<uint8_t, 32> Sha256(std::string_view data) {
  std::array<uint8_t, 32> out{};
  Crypto().SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

struct Sha256Stream::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() {
    if (ctx != nullptr) Crypto().EVP_MD_CTX_free(ctx);
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  const OpenSslApi& api = Crypto();
  state_->ctx = api.EVP_MD_CTX_new();
  if (state_->ctx == nullptr || api.EVP_DigestInit_ex(state_->ctx, api.EVP_sha256(), nullptr) != 1) {
    Panic("crypto: cannot start a SHA-256 digest");
  }
}

Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::Update(std::string_view data) {
  if (Crypto().EVP_DigestUpdate(state_->ctx, data.data(), data.size()) != 1) Panic("crypto: SHA-256 update failed");
}

std::array<uint8_t, 32> Sha256Stream::Finish() {
  std::array<uint8_t, 32> out{};
  unsigned int n = 0;
  if (Crypto().EVP_DigestFinal_ex(state_->ctx, out.data(), &n) != 1 || n != out.size()) {
    Panic("crypto: SHA-256 final failed");
  }
  return out;
}

std::array<uint8_t, 20> Sha1(std::string_view data) {
  std::array<uint8_t, 20> out{};
  Crypto().SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      Panic("crypto: getrandom failed");
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

}  // namespace zu::base
