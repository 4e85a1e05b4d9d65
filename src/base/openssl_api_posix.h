#pragma once
// OpenSSL (libssl and the libcrypto it needs), loaded on first use. Mapping and relocating
// libcrypto was most of zu's start-up cost, and most runs (--version, status, ls, a session
// over ws://) never hash or speak TLS. Loading it on demand, rather than linking a copy in,
// keeps the system's OpenSSL and its security updates.
//
// The members carry OpenSSL's own names; the library's function-like macros (SSL_set_mode,
// BIO_get_fd, ...) expand to calls that are not available here, so callers spell out the
// SSL_ctrl / BIO_ctrl / BIO_set_flags call the macro stands for.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

namespace zu::base {

// The members mirror the library's entry points, so they keep the library's names.
// NOLINTBEGIN(readability-identifier-naming)
struct OpenSslApi {
  bool ok = false;
  std::string loadError;  // why OpenSSL could not be loaded, when !ok

  decltype(&::SHA1) SHA1;
  decltype(&::SHA256) SHA256;
  decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free;
  decltype(&::EVP_sha256) EVP_sha256;
  decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex;
  decltype(&::EVP_DigestUpdate) EVP_DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex;

  decltype(&::ERR_get_error) ERR_get_error;
  decltype(&::ERR_peek_error) ERR_peek_error;
  decltype(&::ERR_clear_error) ERR_clear_error;
  decltype(&::ERR_error_string_n) ERR_error_string_n;
  decltype(&::X509_verify_cert_error_string) X509_verify_cert_error_string;
  decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc;

  decltype(&::BIO_new) BIO_new;
  decltype(&::BIO_s_socket) BIO_s_socket;
  decltype(&::BIO_ctrl) BIO_ctrl;
  decltype(&::BIO_int_ctrl) BIO_int_ctrl;
  decltype(&::BIO_set_flags) BIO_set_flags;
  decltype(&::BIO_clear_flags) BIO_clear_flags;
  decltype(&::BIO_get_new_index) BIO_get_new_index;
  decltype(&::BIO_meth_new) BIO_meth_new;
  decltype(&::BIO_meth_set_write) BIO_meth_set_write;
  decltype(&::BIO_meth_set_read) BIO_meth_set_read;
  decltype(&::BIO_meth_set_ctrl) BIO_meth_set_ctrl;
  decltype(&::BIO_meth_set_create) BIO_meth_set_create;
  decltype(&::BIO_meth_set_destroy) BIO_meth_set_destroy;
  decltype(&::BIO_meth_set_puts) BIO_meth_set_puts;
  decltype(&::BIO_meth_get_ctrl) BIO_meth_get_ctrl;
  decltype(&::BIO_meth_get_create) BIO_meth_get_create;
  decltype(&::BIO_meth_get_destroy) BIO_meth_get_destroy;
  decltype(&::BIO_meth_get_puts) BIO_meth_get_puts;

  decltype(&::TLS_client_method) TLS_client_method;
  decltype(&::SSL_CTX_new) SSL_CTX_new;
  decltype(&::SSL_CTX_free) SSL_CTX_free;
  decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify;
  decltype(&::SSL_CTX_set_default_verify_paths) SSL_CTX_set_default_verify_paths;
  decltype(&::SSL_new) SSL_new;
  decltype(&::SSL_free) SSL_free;
  decltype(&::SSL_ctrl) SSL_ctrl;
  decltype(&::SSL_set_bio) SSL_set_bio;
  decltype(&::SSL_get0_param) SSL_get0_param;
  decltype(&::SSL_set1_host) SSL_set1_host;
  decltype(&::SSL_connect) SSL_connect;
  decltype(&::SSL_read) SSL_read;
  decltype(&::SSL_write) SSL_write;
  decltype(&::SSL_get_error) SSL_get_error;
  decltype(&::SSL_get_verify_result) SSL_get_verify_result;
};
// NOLINTEND(readability-identifier-naming)

// The loaded library, or ok == false with the reason.
const OpenSslApi& OpenSsl();

}  // namespace zu::base
