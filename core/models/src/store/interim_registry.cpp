#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "ardvex/common/config.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/catalog_predicates.hpp"
#include "ardvex/models/store_interim_registry.hpp"
#include "ardvex/models/store_paths.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace ardvex::models {
namespace {

// Manifests are small; a huge file is not one.
constexpr std::uintmax_t kManifestMaxBytes = 4 * 1024 * 1024;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_bare_name(std::string_view name) { return is_safe_view_name(name); }

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

const json& required(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw std::runtime_error(fmt::format("缺少字段 `{}`", key));
  return *it;
}

std::uint64_t unsigned_field(const json& v, const char* key) {
  if (!v.is_number_unsigned()) throw std::runtime_error(fmt::format("字段 `{}` 须为非负整数", key));
  return v.get<std::uint64_t>();
}

std::string text_field(const json& v, const char* key) {
  if (!v.is_string()) throw std::runtime_error(fmt::format("字段 `{}` 须为文本", key));
  return v.get<std::string>();
}

}  // namespace

ManifestResult<void> validate_manifest(const Manifest& manifest) {
  if (manifest.layers.empty()) return fail(ManifestErrc::Invalid, "layers 为空（云 blobless 不在范围）");
  std::set<std::string> seen;
  for (const auto& layer : manifest.layers) {
    if (!is_bare_name(layer.view_name))
      return fail(ManifestErrc::Invalid, fmt::format("viewName 非法（须为纯 basename）: {}", layer.view_name));
    if (!seen.insert(lower_ascii(layer.view_name)).second)
      return fail(ManifestErrc::Invalid,
                  fmt::format("viewName 同 manifest 内重复（平铺视图冲突·大小写不敏感）: {}", layer.view_name));
    if (!is_hex64(layer.digest)) return fail(ManifestErrc::Invalid, fmt::format("digest 非法: {}", layer.digest));
  }
  return {};
}

ManifestResult<Manifest> assemble_manifest(std::string_view model_id, std::span<const ExpectedBlob> blobs) {
  Manifest m;
  m.id = std::string(model_id);
  for (const auto& b : blobs) {
    Layer layer;
    layer.media_type = std::string(expected_blob_media_type(b));
    layer.digest = lower_ascii(b.sha256);
    layer.view_name = std::string(expected_blob_file_name(b));
    layer.size = b.size;
    layer.necessity = b.necessity;
    layer.enables = b.enables;
    m.layers.push_back(std::move(layer));
  }
  if (auto ok = validate_manifest(m); !ok) return std::unexpected(ok.error());
  return m;
}

ManifestResult<Manifest> parse_manifest(std::string_view bytes) {
  json doc;
  try {
    doc = json::parse(bytes);
  } catch (const std::exception& e) {
    return fail(ManifestErrc::Json, fmt::format("manifest JSON: {}", e.what()));
  }
  if (!doc.is_object()) return fail(ManifestErrc::Json, "manifest JSON: 顶层须为对象");
  Manifest m;
  try {
    const auto schema = unsigned_field(required(doc, "schema"), "schema");
    if (schema != kManifestSchema)
      return fail(ManifestErrc::Schema, fmt::format("manifest schema={} 不支持（期望 {}）——引擎升级后须迁移", schema,
                                                    kManifestSchema));
    m.id = text_field(required(doc, "id"), "id");
    if (auto it = doc.find("revision"); it != doc.end() && !it->is_null()) m.revision = text_field(*it, "revision");
    const auto& layers = required(doc, "layers");
    if (!layers.is_array()) throw std::runtime_error("字段 `layers` 须为数组");
    for (const auto& l : layers) {
      if (!l.is_object()) throw std::runtime_error("layer 须为对象");
      Layer layer;
      layer.media_type = text_field(required(l, "mediaType"), "mediaType");
      layer.digest = text_field(required(l, "digest"), "digest");
      layer.view_name = text_field(required(l, "viewName"), "viewName");
      layer.size = unsigned_field(required(l, "size"), "size");
      if (auto it = l.find("necessity"); it != l.end() && !it->is_null()) {
        auto n = parse_necessity(text_field(*it, "necessity"));
        if (!n) throw std::runtime_error("字段 `necessity` 取值非法");
        layer.necessity = n;
      }
      if (auto it = l.find("enables"); it != l.end() && !it->is_null()) {
        if (!it->is_array()) throw std::runtime_error("字段 `enables` 须为数组");
        for (const auto& e : *it) layer.enables.push_back(text_field(e, "enables"));
      }
      m.layers.push_back(std::move(layer));
    }
  } catch (const std::exception& e) {
    return fail(ManifestErrc::Json, fmt::format("manifest JSON: {}", e.what()));
  }
  if (auto ok = validate_manifest(m); !ok) return fail(ManifestErrc::Invalid, "manifest 非法: " + ok.error().context);
  return m;
}

ManifestResult<Manifest> read_manifest_file(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (!ec && size > kManifestMaxBytes) return fail(ManifestErrc::Invalid, "manifest 非法: 文件过大");
  auto text = platform::read_whole_file(path);
  if (!text) return fail(ManifestErrc::Io, fmt::format("manifest I/O: {}", text.error().message()));
  return parse_manifest(*text);
}

std::string manifest_to_json(const Manifest& manifest) {
  json doc = json::object();
  doc["schema"] = manifest.schema;
  doc["id"] = manifest.id;
  if (manifest.revision) doc["revision"] = *manifest.revision;
  json layers = json::array();
  for (const auto& l : manifest.layers) {
    json o = json::object();
    o["mediaType"] = l.media_type;
    o["digest"] = l.digest;
    o["viewName"] = l.view_name;
    o["size"] = l.size;
    if (l.necessity) o["necessity"] = std::string(necessity_name(*l.necessity));
    if (!l.enables.empty()) o["enables"] = l.enables;
    layers.push_back(std::move(o));
  }
  doc["layers"] = std::move(layers);
  return doc.dump(2);
}

ManifestResult<void> write_manifest(const Manifest& manifest, const fs::path& path) {
  if (auto ok = validate_manifest(manifest); !ok) return ok;
  auto written = atomic_write_file(path, manifest_to_json(manifest));
  if (!written) return fail(ManifestErrc::Io, written.error().context);
  return {};
}

std::optional<std::string> weights_layer_view_name(const Manifest& manifest) {
  for (const auto& l : manifest.layers)
    if (l.media_type == kWeightsMediaTypeName) return l.view_name;
  return std::nullopt;
}

fs::path resolve_models_root() {
  if (auto env = platform::env_nonempty("ARDVEX_MODELS_DIR")) {
    fs::path p(*env);
    if (p.is_absolute()) return p;
    log::warn("ardvex_models::registry::models_root",
              fmt::format("ARDVEX_MODELS_DIR 须为绝对路径，已忽略（防随 CWD 漂移）: {}", *env));
  }
  if (auto config = load_config(); config && config->models_dir) {
    fs::path p(*config->models_dir);
    if (p.is_absolute()) return p;
    log::warn("ardvex_models::registry::models_root",
              fmt::format("config models_dir 非绝对路径（手改 config.toml？），已忽略: {}", *config->models_dir));
  }
  return resolve_data_root() / "models";
}

std::span<const CatalogModel> builtin_catalog_models() {
  static const std::vector<CatalogModel> list = load_builtin_catalog();
  return list;
}

std::optional<CatalogModel> find_catalog_model(std::string_view text) {
  for (const auto& entry : builtin_catalog_models()) {
    if (catalog_model_matches(entry, text)) return entry;
    auto stem = model_id_to_file_stem(entry.id);
    if (stem && lower_ascii(*stem) == lower_ascii(text)) return entry;
  }
  return std::nullopt;
}

bool catalog_entry_accepts_images(const CatalogModel& entry) {
  if (entry.companion || variant_has_ocr_blobs(entry) || variant_has_asr_blobs(entry)) return false;
  for (const auto& b : entry.expected_blobs)
    if (b.consumer == Consumer::llamacpp_mmproj && (!b.necessity || b.necessity == Necessity::required)) return true;
  if (entry.category == Category::ocr || entry.category == Category::asr) return true;
  return entry.multimodal;
}

bool catalog_model_accepts_images(std::string_view model_id) {
  auto entry = find_catalog_model(model_id);
  return entry && catalog_entry_accepts_images(*entry);
}

}  // namespace ardvex::models
