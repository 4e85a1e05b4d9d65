#include "base/curl_api.h"

#include <dlfcn.h>

#include <mutex>

namespace zu::base {
namespace {

template <class Fn>
bool Bind(void* lib, const char* name, Fn& out, std::string& err) {
  out = reinterpret_cast<Fn>(dlsym(lib, name));
  if (out == nullptr && err.empty()) err = std::string("missing ") + name;
  return out != nullptr;
}

CurlApi Load() {
  CurlApi api{};
  // The handle is kept for the life of the process: curl keeps global state.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    api.loadError = why != nullptr ? why : "libcurl.so.4 not found";
    return api;
  }
  std::string err;
  // Every name is bound (no short-circuit), so the error names the first one missing.
  bool all = true;
  all = Bind(lib, "curl_global_init", api.global_init, err) && all;
  all = Bind(lib, "curl_easy_init", api.easy_init, err) && all;
  all = Bind(lib, "curl_easy_cleanup", api.easy_cleanup, err) && all;
  all = Bind(lib, "curl_easy_setopt", api.easy_setopt, err) && all;
  all = Bind(lib, "curl_easy_getinfo", api.easy_getinfo, err) && all;
  all = Bind(lib, "curl_easy_strerror", api.easy_strerror, err) && all;
  all = Bind(lib, "curl_multi_init", api.multi_init, err) && all;
  all = Bind(lib, "curl_multi_cleanup", api.multi_cleanup, err) && all;
  all = Bind(lib, "curl_multi_add_handle", api.multi_add_handle, err) && all;
  all = Bind(lib, "curl_multi_remove_handle", api.multi_remove_handle, err) && all;
  all = Bind(lib, "curl_multi_perform", api.multi_perform, err) && all;
  all = Bind(lib, "curl_multi_poll", api.multi_poll, err) && all;
  all = Bind(lib, "curl_multi_wakeup", api.multi_wakeup, err) && all;
  all = Bind(lib, "curl_multi_info_read", api.multi_info_read, err) && all;
  all = Bind(lib, "curl_multi_strerror", api.multi_strerror, err) && all;
  all = Bind(lib, "curl_slist_append", api.slist_append, err) && all;
  all = Bind(lib, "curl_slist_free_all", api.slist_free_all, err) && all;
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
  static const CurlApi api = Load();
  return api;
}

}  // namespace zu::base
