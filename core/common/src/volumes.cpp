#include "ardvex/common/volumes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/random_id.hpp"
#include "json_record.hpp"

namespace ardvex {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kUnusableFileText =
    "卷注册表 {} 已损坏或格式不认识，拒绝用空表覆盖（请修复或删除该文件后重试）";
constexpr size_t kSpeedBlockBytes = 1 << 20;
constexpr uint32_t kSpeedTestBlocks = 256;

fs::path registry_path(const fs::path& root) {
  return root / "volumes.json";
}

std::optional<VolumeRole> parse_role(const json* v) {
  if (!v) return std::nullopt;
  const json* name = v;
  std::string text;
  if (v->is_object()) {
    // A variant written as {"frontier": null}.
    if (v->size() != 1 || !v->begin().value().is_null()) return std::nullopt;
    text = v->begin().key();
  } else if (name->is_string()) {
    text = name->get<std::string>();
  } else {
    return std::nullopt;
  }
  if (text == "frontier") return VolumeRole::Frontier;
  if (text == "general") return VolumeRole::General;
  return std::nullopt;
}

std::optional<RegisteredVolume> parse_volume(const json& v) {
  auto m = detail::record_members(v, {"nonce", "uuid", "owner", "role", "label", "last_mount_point",
                                      "fs_type", "write_mbps", "random_read_mbps", "registered_at_ms"});
  if (!m) return std::nullopt;
  auto nonce = detail::json_string((*m)[0]);
  auto uuid = detail::json_opt_string((*m)[1]);
  auto owner = detail::json_string((*m)[2]);
  auto role = parse_role((*m)[3]);
  auto label = detail::json_string((*m)[4]);
  auto mount = detail::json_string((*m)[5]);
  auto fs_type = detail::json_string((*m)[6]);
  auto write = detail::json_opt_f64((*m)[7]);
  auto random_read = detail::json_opt_f64((*m)[8]);
  auto registered = detail::json_u64((*m)[9]);
  if (!nonce || !uuid || !owner || !role || !label || !mount || !fs_type || !write || !random_read ||
      !registered) {
    return std::nullopt;
  }
  return RegisteredVolume{*nonce, *uuid,    *owner, *role,        *label,
                          *mount, *fs_type, *write, *random_read, *registered};
}

std::optional<VolumeRegistry> parse_registry(std::string_view text) {
  auto doc = detail::parse_strict_json(text);
  if (!doc) return std::nullopt;
  auto m = detail::record_members(*doc, {"schema", "volumes", "default_frontier"});
  if (!m) return std::nullopt;
  auto schema = detail::json_u32((*m)[0]);
  const json* list = (*m)[1];
  auto default_frontier = detail::json_opt_string((*m)[2]);
  if (!schema || !list || !list->is_array() || !default_frontier) return std::nullopt;
  VolumeRegistry r;
  r.schema = *schema;
  r.default_frontier = *default_frontier;
  for (const auto& item : *list) {
    auto volume = parse_volume(item);
    if (!volume) return std::nullopt;
    r.volumes.push_back(std::move(*volume));
  }
  return r;
}

json optional_number(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

template <class T>
json optional_value(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

VolumeResult<void> io_fail(std::string context) {
  return fail(VolumeErrc::Io, std::move(context));
}

}  // namespace

std::string_view volume_role_name(VolumeRole role) {
  return role == VolumeRole::Frontier ? "frontier" : "general";
}

VolumeRegistry load_volume_registry() {
  return load_volume_registry_at(resolve_data_root());
}

VolumeRegistry load_volume_registry_at(const fs::path& data_root) {
  auto text = platform::read_whole_file(registry_path(data_root));
  if (!text) {
    VolumeRegistry empty;
    empty.from_unusable_file = text.error() != std::errc::no_such_file_or_directory;
    return empty;
  }
  auto parsed = parse_registry(*text);
  if (!parsed || parsed->schema != 1) {
    VolumeRegistry empty;
    empty.from_unusable_file = true;
    return empty;
  }
  return *parsed;
}

std::string volume_registry_to_json(const VolumeRegistry& registry) {
  detail::OrderedJson doc;
  doc["schema"] = registry.schema;
  auto volumes = detail::OrderedJson::array();
  for (const auto& v : registry.volumes) {
    detail::OrderedJson item;
    item["nonce"] = v.nonce;
    item["uuid"] = optional_value(v.uuid);
    item["owner"] = v.owner;
    item["role"] = std::string(volume_role_name(v.role));
    item["label"] = v.label;
    item["last_mount_point"] = v.last_mount_point;
    item["fs_type"] = v.fs_type;
    item["write_mbps"] = optional_number(v.write_mbps);
    item["random_read_mbps"] = optional_number(v.random_read_mbps);
    item["registered_at_ms"] = v.registered_at_ms;
    volumes.push_back(std::move(item));
  }
  doc["volumes"] = std::move(volumes);
  doc["default_frontier"] = optional_value(registry.default_frontier);
  return detail::pretty_json(doc);
}

VolumeResult<void> save_volume_registry(const fs::path& data_root, const VolumeRegistry& registry) {
  const fs::path path = registry_path(data_root);
  if (registry.from_unusable_file) {
    return fail(VolumeErrc::UnusableFile, fmt::format(fmt::runtime(kUnusableFileText), path.string()));
  }
  if (auto ec = ensure_data_root(data_root)) {
    return fail(VolumeErrc::Io, fmt::format("{}: {}", data_root.string(), ec.message()));
  }
  auto w = write_file_atomically(path, volume_registry_to_json(registry));
  if (!w) return io_fail(w.error().context);
  return {};
}

VolumeResult<FileLock> lock_volume_registry(const fs::path& data_root) {
  if (auto ec = ensure_data_root(data_root)) {
    return fail(VolumeErrc::Io, fmt::format("{}: {}", data_root.string(), ec.message()));
  }
  auto lock = acquire_exclusive_file_lock(data_root / "volumes.json.lock", kVolumeRegistryBusyText);
  if (!lock) {
    return fail(lock.error().kind == LockErrc::Busy ? VolumeErrc::Busy : VolumeErrc::Io,
                lock.error().context);
  }
  return std::move(*lock);
}

const RegisteredVolume* find_volume(const VolumeRegistry& registry, std::string_view nonce) {
  for (const auto& v : registry.volumes) {
    if (v.nonce == nonce) return &v;
  }
  return nullptr;
}

bool set_default_frontier(VolumeRegistry& registry, std::string_view nonce) {
  const RegisteredVolume* v = find_volume(registry, nonce);
  if (!v || v->role != VolumeRole::Frontier) return false;
  registry.default_frontier = std::string(nonce);
  return true;
}

std::optional<RegisteredVolume> default_frontier_volume(const VolumeRegistry& registry) {
  if (!registry.default_frontier) return std::nullopt;
  const RegisteredVolume* v = find_volume(registry, *registry.default_frontier);
  if (!v || v->role != VolumeRole::Frontier) return std::nullopt;
  return *v;
}

bool remove_volume(VolumeRegistry& registry, std::string_view nonce) {
  const size_t before = registry.volumes.size();
  std::erase_if(registry.volumes, [&](const RegisteredVolume& v) { return v.nonce == nonce; });
  if (registry.default_frontier == nonce) registry.default_frontier.reset();
  return registry.volumes.size() < before;
}

std::optional<VolumeMarker> read_volume_marker(const fs::path& mount_point) {
  auto text = platform::read_whole_file(mount_point / kVolumeMarkerName);
  if (!text) return std::nullopt;
  auto doc = detail::parse_strict_json(*text);
  if (!doc) return std::nullopt;
  auto m = detail::record_members(*doc, {"schema", "nonce", "uuid", "owner"});
  if (!m) return std::nullopt;
  auto schema = detail::json_u32((*m)[0]);
  auto nonce = detail::json_string((*m)[1]);
  auto uuid = detail::json_opt_string((*m)[2]);
  auto owner = detail::json_string((*m)[3]);
  if (!schema || !nonce || !uuid || !owner || *schema != 1) return std::nullopt;
  return VolumeMarker{*schema, *nonce, *uuid, *owner};
}

VolumeIdentity verify_volume_identity(const VolumeRegistry& registry, const fs::path& mount_point,
                                      std::string_view expected_user,
                                      const std::optional<std::string>& live_uuid) {
  auto marker = read_volume_marker(mount_point);
  if (!marker) return VolumeIdentity::NoMarker;
  const RegisteredVolume* entry = find_volume(registry, marker->nonce);
  if (!entry) return VolumeIdentity::NotRegistered;
  if (entry->owner != expected_user || marker->owner != expected_user) return VolumeIdentity::OwnerMismatch;
  if (!entry->uuid && !marker->uuid) return VolumeIdentity::Verified;
  if (!live_uuid) return VolumeIdentity::UuidMismatch;
  std::vector<const std::string*> present;
  const std::optional<std::string>* candidates[] = {&entry->uuid, &marker->uuid, &live_uuid};
  for (const auto* id : candidates) {
    if (id->has_value()) present.push_back(&**id);
  }
  const bool all_equal = std::all_of(present.begin(), present.end(),
                                     [&](const std::string* id) { return *id == *present.front(); });
  return all_equal ? VolumeIdentity::Verified : VolumeIdentity::UuidMismatch;
}

std::string current_user_name() {
  return platform::env_nonempty("USER").value_or("unknown");
}

VolumeResult<double> measure_write_speed(const fs::path& dir, uint32_t blocks) {
  const fs::path file = dir / (".ardvex-wtest." + generate_random_hex_id() + ".tmp");
  // Knuth's MMIX generator: the same bytes every run, which file-system
  // compression cannot shrink.
  std::string buffer(kSpeedBlockBytes, '\0');
  uint64_t state = 2685821657737387293ULL;
  for (char& b : buffer) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    b = static_cast<char>((state >> 33) & 0xFF);
  }
  const auto start = std::chrono::steady_clock::now();
  std::error_code ec;
  {
    auto created = platform::create_new_file(file, 0644);
    if (!created)
      return fail(VolumeErrc::Io, fmt::format("{}: {}", file.string(), created.error().message()));
    for (uint32_t i = 0; i < blocks && !ec; ++i) ec = platform::write_all(*created, buffer);
    if (!ec) ec = platform::fsync_file(*created);
    if (auto close_ec = created->close(); !ec) ec = close_ec;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::error_code ignored;
  fs::remove(file, ignored);
  if (ec) return fail(VolumeErrc::Io, fmt::format("{}: {}", file.string(), ec.message()));
  if (elapsed.count() <= 0.0) return 0.0;
  return static_cast<double>(blocks) * static_cast<double>(kSpeedBlockBytes) / elapsed.count() / 1'000'000.0;
}

VolumeResult<double> volume_write_speed(std::string_view nonce, const fs::path& dir) {
  const VolumeRegistry registry = load_volume_registry();
  if (const RegisteredVolume* v = find_volume(registry, nonce); v && v->write_mbps) return *v->write_mbps;
  auto measured = measure_write_speed(dir, kSpeedTestBlocks);
  if (!measured) return measured;
  (void)record_volume_write_speed(nonce, *measured);
  return measured;
}

VolumeResult<void> record_volume_write_speed(std::string_view nonce, double mbps) {
  const fs::path root = resolve_data_root();
  auto lock = lock_volume_registry(root);
  if (!lock) return std::unexpected(lock.error());
  VolumeRegistry registry = load_volume_registry_at(root);
  for (auto& v : registry.volumes) {
    if (v.nonce == nonce) v.write_mbps = mbps;
  }
  return save_volume_registry(root, registry);
}

}  // namespace ardvex
