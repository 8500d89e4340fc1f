// libcurl's functions, loaded on first use. Linking libcurl made every start
// of the program load it and its thirty-odd dependencies (TLS, Kerberos,
// LDAP, SSH), which costs a short command like `list` more than its own
// work; only a process that makes an HTTP request pays for it now. The
// type checks of curl.h's setopt/getinfo macros are off here so that the
// calls can go through these pointers.
#pragma once

#ifndef CURL_DISABLE_TYPECHECK
#define CURL_DISABLE_TYPECHECK
#endif
#include <curl/curl.h>

#include <expected>
#include <string>

namespace ardvex::http {

#define ARDVEX_CURL_FUNCTIONS(X) \
  X(curl_global_init)            \
  X(curl_easy_init)              \
  X(curl_easy_cleanup)           \
  X(curl_easy_reset)             \
  X(curl_easy_setopt)            \
  X(curl_easy_getinfo)           \
  X(curl_easy_perform)           \
  X(curl_easy_strerror)          \
  X(curl_free)                   \
  X(curl_slist_append)           \
  X(curl_slist_free_all)         \
  X(curl_url)                    \
  X(curl_url_cleanup)            \
  X(curl_url_get)                \
  X(curl_url_set)

struct Curl {
#define ARDVEX_CURL_POINTER(function) decltype(&::function) function = nullptr;
  ARDVEX_CURL_FUNCTIONS(ARDVEX_CURL_POINTER)
#undef ARDVEX_CURL_POINTER
};

// The file name libcurl is loaded by (its ABI has kept soname 4).
std::string curl_library_name();

// libcurl loaded from `name`, its global state initialised; the error names
// the library and says what is missing.
std::expected<Curl, std::string> load_curl(const std::string& name);

// The process-wide libcurl, loaded and initialised by the first call; later
// calls answer the same, a failure included.
std::expected<const Curl*, std::string> curl_library();

}  // namespace ardvex::http
