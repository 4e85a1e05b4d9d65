#pragma once
// libcurl, loaded on first use. Most runs of zu (--version, the terminal pass-through after
// start-up) never make an HTTP request, and libcurl's dependency tree is most of what the
// dynamic loader does at start-up; loading it on demand keeps start-up short.

#include <curl/curl.h>

#include <string>

namespace zu::base {

// The members mirror the library's entry points, so they keep the library's names.
// NOLINTBEGIN(readability-identifier-naming)
struct CurlApi {
  bool ok = false;
  std::string loadError;  // why libcurl could not be loaded, when !ok
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
  CURLMcode (*multi_wakeup)(CURLM*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
  const char* (*multi_strerror)(CURLMcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};
// NOLINTEND(readability-identifier-naming)

// The loaded library (and curl_global_init done), or ok == false with the reason.
const CurlApi& Curl();

}  // namespace zu::base
