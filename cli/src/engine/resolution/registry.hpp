// A process-wide cache of one model registry file (fine-tuned or imported
// models) that reloads when the file's modification time changes, and the
// lookup by id or by the same model file.
//
// Invariants: a failed reload keeps the previous list and time, so the next
// lookup tries again and a damaged file keeps serving the last good list;
// callers always get copies.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ardvex/common/logging.hpp"

namespace ardvex::resolution {

inline constexpr std::string_view kCustomRegistryUnreadable =
    "读专属模型注册表失败（损坏？），本次按上次缓存匹配 ft 覆盖、否则回退默认: ";
inline constexpr std::string_view kImportedRegistryUnreadable =
    "读导入模型注册表失败（损坏？），本次按上次缓存匹配导入覆盖、否则回退默认: ";

// Whether two paths name the same file (canonical forms compared).
bool same_model_file(const std::filesystem::path& a, const std::filesystem::path& b);

template <class Entry>
class RegistryCache {
 public:
  using Loader = std::function<std::expected<std::vector<Entry>, std::string>(const std::filesystem::path&)>;

  RegistryCache(std::filesystem::path file, Loader load, std::string_view failure_prefix)
      : file_(std::move(file)), load_(std::move(load)), failure_prefix_(failure_prefix) {}

  // The entries, reloaded first when the file changed.
  std::vector<Entry> entries() {
    std::error_code ec;
    std::optional<std::filesystem::file_time_type> modified = std::filesystem::last_write_time(file_, ec);
    if (ec) modified.reset();
    std::lock_guard lock(mutex_);
    if (modified != loaded_time_) {
      if (auto fresh = load_(file_)) {
        entries_ = std::move(*fresh);
        loaded_time_ = modified;
      } else {
        log::warn("ardvex::serve::resolve", std::string(failure_prefix_) + fresh.error());
      }
    }
    return entries_;
  }

  // The entry with this id, else the one whose file is the same file.
  template <class PathOf>
  std::optional<Entry> find(std::string_view name, PathOf path_of) {
    const auto all = entries();
    for (const auto& e : all) {
      if (e.id == name) return e;
    }
    for (const auto& e : all) {
      if (same_model_file(path_of(e), std::filesystem::path(std::string(name)))) return e;
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path file_;
  Loader load_;
  std::string_view failure_prefix_;
  std::mutex mutex_;
  std::optional<std::filesystem::file_time_type> loaded_time_;
  std::vector<Entry> entries_;
};

}  // namespace ardvex::resolution
