#include "ardvex/common/curl_library.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ardvex/common/http_client.hpp"

namespace ardvex::http {
namespace {

TEST(CommonCurlLibrary, LoadsOnFirstUseAndNamesAMissingLibrary) {
  auto loaded = curl_library();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_NE((*loaded)->curl_easy_perform, nullptr);
  EXPECT_EQ(curl_library_name(), "libcurl.so.4");

  auto absent = load_curl("libcurl.so.0-absent");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().find("libcurl.so.0-absent"), std::string::npos) << absent.error();
  // A library that loads but is not libcurl names the first missing function.
  auto wrong = load_curl("libz.so.1");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("curl_global_init"), std::string::npos) << wrong.error();
}

// Query values are escaped byte for byte as curl's own escape does.
TEST(CommonCurlLibrary, QueryEscapingMatchesCurl) {
  std::string every_byte;
  for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
  every_byte += std::string(1, '\0');
  CURL* handle = (*curl_library())->curl_easy_init();
  ASSERT_NE(handle, nullptr);
  char* escaped = curl_easy_escape(handle, every_byte.data(), static_cast<int>(every_byte.size()));
  ASSERT_NE(escaped, nullptr);
  const std::string expected = "https://h.test/p?k%20%2B=" + std::string(escaped);
  curl_free(escaped);
  (*curl_library())->curl_easy_cleanup(handle);
  EXPECT_EQ(full_url(Request{"https://h.test/p", {{"k +", every_byte}}, {}, std::nullopt}), expected);
}

}  // namespace
}  // namespace ardvex::http
