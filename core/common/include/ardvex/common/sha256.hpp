// SHA-256 of files and texts, from libcrypto. libcrypto is opened on the
// first digest: linked, it would be loaded by every start of the program.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace ardvex {

class Sha256 {
 public:
  // Fails with `not_supported` when libcrypto cannot be opened, with
  // `not_enough_memory` when it cannot start a digest.
  static std::expected<Sha256, std::error_code> start();

  Sha256(Sha256&& other) noexcept : context_(other.context_) { other.context_ = nullptr; }
  Sha256& operator=(Sha256&&) = delete;
  Sha256(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);
  // Lowercase hex of the digest; the object is spent afterwards.
  std::string finish_hex();

 private:
  explicit Sha256(void* context) : context_(context) {}
  void* context_;
};

// The digest of `bytes` in lowercase hex, or the error of `Sha256::start`.
std::expected<std::string, std::error_code> sha256_hex(std::string_view bytes);

}  // namespace ardvex
