#include "engine/resolution/registry.hpp"

namespace ardvex::resolution {

bool same_model_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.empty() || b.empty()) return false;
  std::error_code ec_a;
  std::error_code ec_b;
  const auto ca = std::filesystem::canonical(a, ec_a);
  const auto cb = std::filesystem::canonical(b, ec_b);
  if (!ec_a && !ec_b) return ca == cb;
  return a.lexically_normal() == b.lexically_normal();
}

}  // namespace ardvex::resolution
