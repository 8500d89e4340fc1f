// SHA-256 through the libcrypto opened on first use: the standard test
// vectors, whole and fed in pieces across the 64-byte block edges.
#include "ardvex/common/sha256.hpp"

#include "ardvex/common/hex_text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace ardvex {
namespace {

TEST(CommonSha256, MatchesTheStandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  for (const Case& c : {
           Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
           Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
           Case{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
           Case{std::string(1000000, 'a'),
                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
       }) {
    SCOPED_TRACE(c.input.substr(0, 16));
    const auto whole = sha256_hex(c.input);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    EXPECT_EQ(*whole, c.digest);

    auto pieces = Sha256::start();
    ASSERT_TRUE(pieces.has_value()) << pieces.error().message();
    for (std::size_t at = 0; at < c.input.size(); at += 63)
      pieces->update(std::string_view(c.input).substr(at, 63));
    EXPECT_EQ(pieces->finish_hex(), c.digest);
  }
}

TEST(CommonSha256, WritesBytesAsLowerCaseHex) {
  std::string hex = "x";
  const std::array<unsigned char, 3> bytes{0x00, 0xAB, 0x0F};
  bytes_to_hex_lower(bytes, hex);
  EXPECT_EQ(hex, "x00ab0f");
}

}  // namespace
}  // namespace ardvex
