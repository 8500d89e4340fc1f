// A place where models live: the built-in models root (no volume) or a
// registered volume with its identifier and role. The store lists the roots
// built-in first, then the volumes, and fills in the rest of the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace ardvex::models {

enum class VolumeRole : std::uint8_t { general, frontier };

// In this order.
enum class RootState : std::uint8_t { online, read_only, unavailable, identity_conflict };

struct VolumeRef {
  std::string id;
  VolumeRole role = VolumeRole::general;
};

struct StoreRoot {
  std::optional<VolumeRef> volume;  // absent for the built-in models root
  std::filesystem::path store_path;
  std::filesystem::path mount_point;
  std::string label;  // "内置" for the built-in models root
  RootState state = RootState::online;
};

inline constexpr std::string_view kBuiltinRootLabel = "内置";

}  // namespace ardvex::models
