#include "base/openssl_api_posix.h"

#include "base/dynlib_posix.h"

namespace zu::base {
namespace {

OpenSslApi Load() {
  OpenSslApi api{};
  // libssl brings libcrypto, and a lookup through libssl's handle also finds libcrypto's names.
  std::string err;
  void* lib = OpenLibrary("libssl.so.3", err);
  if (lib == nullptr) {
    api.loadError = err;
    return api;
  }
  bool all = true;
  // Every name is bound (no short-circuit), so the error names the first one missing.
#define ZU_BIND(name) all = BindSymbol(lib, #name, api.name, err) && all
  ZU_BIND(SHA1);
  ZU_BIND(SHA256);
  ZU_BIND(EVP_MD_CTX_new);
  ZU_BIND(EVP_MD_CTX_free);
  ZU_BIND(EVP_sha256);
  ZU_BIND(EVP_DigestInit_ex);
  ZU_BIND(EVP_DigestUpdate);
  ZU_BIND(EVP_DigestFinal_ex);
  ZU_BIND(ERR_get_error);
  ZU_BIND(ERR_peek_error);
  ZU_BIND(ERR_clear_error);
  ZU_BIND(ERR_error_string_n);
  ZU_BIND(X509_verify_cert_error_string);
  ZU_BIND(X509_VERIFY_PARAM_set1_ip_asc);
  ZU_BIND(BIO_new);
  ZU_BIND(BIO_s_socket);
  ZU_BIND(BIO_ctrl);
  ZU_BIND(BIO_int_ctrl);
  ZU_BIND(BIO_set_flags);
  ZU_BIND(BIO_clear_flags);
  ZU_BIND(BIO_get_new_index);
  ZU_BIND(BIO_meth_new);
  ZU_BIND(BIO_meth_set_write);
  ZU_BIND(BIO_meth_set_read);
  ZU_BIND(BIO_meth_set_ctrl);
  ZU_BIND(BIO_meth_set_create);
  ZU_BIND(BIO_meth_set_destroy);
  ZU_BIND(BIO_meth_set_puts);
  ZU_BIND(BIO_meth_get_ctrl);
  ZU_BIND(BIO_meth_get_create);
  ZU_BIND(BIO_meth_get_destroy);
  ZU_BIND(BIO_meth_get_puts);
  ZU_BIND(TLS_client_method);
  ZU_BIND(SSL_CTX_new);
  ZU_BIND(SSL_CTX_free);
  ZU_BIND(SSL_CTX_set_verify);
  ZU_BIND(SSL_CTX_set_default_verify_paths);
  ZU_BIND(SSL_new);
  ZU_BIND(SSL_free);
  ZU_BIND(SSL_ctrl);
  ZU_BIND(SSL_set_bio);
  ZU_BIND(SSL_get0_param);
  ZU_BIND(SSL_set1_host);
  ZU_BIND(SSL_connect);
  ZU_BIND(SSL_read);
  ZU_BIND(SSL_write);
  ZU_BIND(SSL_get_error);
  ZU_BIND(SSL_get_verify_result);
#undef ZU_BIND
  if (!all) {
    api.loadError = err;
    return api;
  }
  api.ok = true;
  return api;
}

}  // namespace

const OpenSslApi& OpenSsl() {
  static const OpenSslApi kApi = Load();
  return kApi;
}

}  // namespace zu::base
