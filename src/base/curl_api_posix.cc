#include "base/curl_api_posix.h"

#include "base/dynlib_posix.h"

namespace zu::base {
namespace {

CurlApi Load() {
  CurlApi api{};
  std::string err;
  void* lib = OpenLibrary("libcurl.so.4", err);
  if (lib == nullptr) {
    api.loadError = err;
    return api;
  }
  // Every name is bound (no short-circuit), so the error names the first one missing.
  bool all = true;
  all = BindSymbol(lib, "curl_global_init", api.global_init, err) && all;
  all = BindSymbol(lib, "curl_easy_init", api.easy_init, err) && all;
  all = BindSymbol(lib, "curl_easy_cleanup", api.easy_cleanup, err) && all;
  all = BindSymbol(lib, "curl_easy_setopt", api.easy_setopt, err) && all;
  all = BindSymbol(lib, "curl_easy_getinfo", api.easy_getinfo, err) && all;
  all = BindSymbol(lib, "curl_easy_strerror", api.easy_strerror, err) && all;
  all = BindSymbol(lib, "curl_multi_init", api.multi_init, err) && all;
  all = BindSymbol(lib, "curl_multi_cleanup", api.multi_cleanup, err) && all;
  all = BindSymbol(lib, "curl_multi_add_handle", api.multi_add_handle, err) && all;
  all = BindSymbol(lib, "curl_multi_remove_handle", api.multi_remove_handle, err) && all;
  all = BindSymbol(lib, "curl_multi_perform", api.multi_perform, err) && all;
  all = BindSymbol(lib, "curl_multi_poll", api.multi_poll, err) && all;
  all = BindSymbol(lib, "curl_multi_wakeup", api.multi_wakeup, err) && all;
  all = BindSymbol(lib, "curl_multi_info_read", api.multi_info_read, err) && all;
  all = BindSymbol(lib, "curl_multi_strerror", api.multi_strerror, err) && all;
  all = BindSymbol(lib, "curl_slist_append", api.slist_append, err) && all;
  all = BindSymbol(lib, "curl_slist_free_all", api.slist_free_all, err) && all;
  if (!all) {
    api.loadError = err;
    return api;
  }
  api.global_init(CURL_GLOBAL_DEFAULT);
  api.ok = true;
  return api;
}

}  // namespace

const CurlApi& Curl() {
  static const CurlApi kApi = Load();
  return kApi;
}

}  // namespace zu::base
