#include "ardvex/common/sha256.hpp"

#include <openssl/evp.h>

#include "ardvex/common/hex_text.hpp"
#include "ardvex/common/library_api.hpp"
#include "ardvex/common/logging.hpp"

namespace ardvex {
namespace {

#define ARDVEX_CRYPTO_FUNCTIONS(X) \
  X(EVP_MD_CTX_new)                \
  X(EVP_MD_CTX_free)               \
  X(EVP_DigestInit_ex)             \
  X(EVP_DigestUpdate)              \
  X(EVP_DigestFinal_ex)            \
  X(EVP_sha256)

struct CryptoApi {
  ARDVEX_CRYPTO_FUNCTIONS(ARDVEX_LIBRARY_FUNCTION)
};

const CryptoApi* crypto() {
  static const std::expected<CryptoApi, std::string> loaded = [] {
    auto opened = open_library_api<CryptoApi>(
        ARDVEX_LIBCRYPTO_SONAME, [](const platform::SharedLibrary& library, CryptoApi& api) -> std::string {
          ARDVEX_CRYPTO_FUNCTIONS(ARDVEX_RESOLVE_LIBRARY_FUNCTION)
          return {};
        });
    if (!opened)
      log::warn("ardvex::store", "libcrypto 加载失败，无法计算 SHA-256", {{"error", opened.error()}});
    return opened;
  }();
  return loaded ? &*loaded : nullptr;
}

}  // namespace

std::expected<Sha256, std::error_code> Sha256::start() {
  const CryptoApi* api = crypto();
  if (api == nullptr) return std::unexpected(std::make_error_code(std::errc::not_supported));
  EVP_MD_CTX* context = api->EVP_MD_CTX_new();
  if (context == nullptr || api->EVP_DigestInit_ex(context, api->EVP_sha256(), nullptr) != 1) {
    api->EVP_MD_CTX_free(context);
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  }
  return Sha256(context);
}

Sha256::~Sha256() {
  // A live digest means the library was opened.
  if (context_ != nullptr) crypto()->EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_));
}

void Sha256::update(std::string_view bytes) {
  crypto()->EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  crypto()->EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &length);
  std::string hex;
  bytes_to_hex_lower(std::span<const unsigned char>(digest, length), hex);
  return hex;
}

std::expected<std::string, std::error_code> sha256_hex(std::string_view bytes) {
  auto digest = Sha256::start();
  if (!digest) return std::unexpected(digest.error());
  digest->update(bytes);
  return digest->finish_hex();
}

}  // namespace ardvex
