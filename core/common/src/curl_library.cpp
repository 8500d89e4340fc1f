#include "ardvex/common/curl_library.hpp"

#include "ardvex/common/platform.hpp"

namespace ardvex::http {

std::string curl_library_name() {
  return platform::versioned_library_name("curl", 4);
}

std::expected<Curl, std::string> load_curl(const std::string& name) {
  auto library = platform::SharedLibrary::open(name);
  if (!library) return std::unexpected("无法加载 HTTP 库 " + name + "：" + library.error());
  Curl api;
#define ARDVEX_CURL_RESOLVE(function)                                                    \
  if (auto found = library->symbol(#function); !found) {                                 \
    return std::unexpected("HTTP 库 " + name + " 缺少 " #function "：" + found.error()); \
  } else {                                                                               \
    api.function = reinterpret_cast<decltype(&::function)>(*found);                      \
  }
  ARDVEX_CURL_FUNCTIONS(ARDVEX_CURL_RESOLVE)
#undef ARDVEX_CURL_RESOLVE
  // Not thread-safe by curl's contract: done once, before any handle exists.
  if (const CURLcode code = api.curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return std::unexpected("HTTP 库 " + name + " 初始化失败：" + std::string(api.curl_easy_strerror(code)));
  }
  library->leak();
  return api;
}

std::expected<const Curl*, std::string> curl_library() {
  static const std::expected<Curl, std::string> loaded = load_curl(curl_library_name());
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace ardvex::http
