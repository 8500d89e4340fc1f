#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <unordered_set>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/catalog_cache.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/records/json_reader.hpp"

namespace ardvex::models {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTarget = "ardvex_models::registry::cache";


bool is_excluded_name(std::string_view name) {
  return std::find(excluded_model_names.begin(), excluded_model_names.end(), name) !=
         excluded_model_names.end();
}

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kCachedCatalogMaxBytes) return std::nullopt;  // grew since its size was read
  }
  if (in.bad() || !records::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::uintmax_t> file_size_of(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

fs::path cached_catalog_path() {
  return resolve_home_dir() / ".ardvex" / "catalog.json";
}

std::optional<CatalogStamp> catalog_stamp_of(const fs::path& path) {
  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return CatalogStamp{modified, size};
}

std::optional<CatalogStamp> cached_catalog_stamp() {
  return catalog_stamp_of(cached_catalog_path());
}

std::optional<CatalogFile> read_cached_catalog_file_at(const fs::path& path) {
  const auto size = file_size_of(path);
  if (!size || *size > kCachedCatalogMaxBytes) return std::nullopt;
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  auto file = parse_catalog_file(*text);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::optional<CatalogFile> read_cached_catalog_file() {
  return read_cached_catalog_file_at(cached_catalog_path());
}

std::optional<std::vector<CatalogModel>> read_cached_catalog_at(const fs::path& path,
                                                                std::int64_t builtin_version) {
  const auto size = file_size_of(path);
  if (!size) return std::nullopt;
  if (*size > kCachedCatalogMaxBytes) {
    log::warn(kTarget, fmt::format("精选清单缓存超过 {} 字节，忽略并回退内置", kCachedCatalogMaxBytes));
    return std::nullopt;
  }
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  const auto file = parse_catalog_file(*text);
  if (!file) return std::nullopt;
  if (file->version < builtin_version) {
    log::info(kTarget,
              fmt::format("精选清单缓存版本 {} 旧于内置 {}（app 已升级、远端缓存待刷新），暂用内置兜底",
                          file->version, builtin_version));
    return std::nullopt;
  }
  auto list = expand_catalog_file(*file);
  if (!validate_catalog_models(list)) {
    log::warn(kTarget, "精选清单缓存含非法 id 或规模异常，忽略并回退内置");
    return std::nullopt;
  }
  return list;
}

std::optional<std::vector<CatalogModel>> read_cached_catalog() {
  return read_cached_catalog_at(cached_catalog_path(), builtin_catalog_version());
}

bool cached_catalog_rejected() {
  const fs::path path = cached_catalog_path();
  std::error_code ec;
  if (!fs::exists(path, ec)) return false;
  return !read_cached_catalog_at(path, builtin_catalog_version()).has_value();
}

std::expected<std::size_t, std::string> write_cached_catalog_at(const fs::path& path, std::string_view body,
                                                                const fs::path& models_root) {
  auto parsed = parse_catalog_file(body);
  if (!parsed) return std::unexpected("解析精选清单失败（非嵌套 families 结构）: " + parsed.error().context);
  const CatalogFile& fresh = *parsed;

  std::optional<CatalogFile> output;
  if (const auto old = read_cached_catalog_file_at(path)) {
    std::unordered_set<std::string> fresh_ids;
    for (const CatalogModel& m : expand_catalog_file(fresh)) fresh_ids.insert(ascii_lower(m.id));
    for (const Family& family : old->families) {
      for (const Variant& variant : family.variants) {
        const std::string id = variant_model_id(family.id, variant);
        if (fresh_ids.contains(ascii_lower(id)) || is_excluded_name(id) ||
            std::any_of(variant.aliases.begin(), variant.aliases.end(),
                        [](const std::string& a) { return is_excluded_name(a); }))
          continue;
        // The id becomes a path component: only a valid model name may be probed.
        std::error_code ec;
        if (!is_valid_model_name(id) || !fs::is_directory(models_root / id, ec)) continue;
        if (!output) output = fresh;
        auto target = std::find_if(output->families.begin(), output->families.end(),
                                   [&](const Family& f) { return f.id == family.id; });
        if (target == output->families.end()) {
          Family copy{family.id,   family.capabilities,   family.default_variant,
                      family.note, family.params_default, family.translation,
                      {variant}};
          output->families.push_back(std::move(copy));
          continue;
        }
        const std::string lower = ascii_lower(variant.id);
        if (std::none_of(target->variants.begin(), target->variants.end(),
                         [&](const Variant& v) { return ascii_lower(v.id) == lower; }))
          target->variants.push_back(variant);
      }
    }
  }
  const CatalogFile& document = output ? *output : fresh;
  const auto list = expand_catalog_file(document);
  if (!validate_catalog_models(list))
    return std::unexpected(std::string("精选清单含非法模型 id 或条目数异常，拒绝缓存（防路径穿越）"));

  const std::string bytes = catalog_file_to_json(document);
  std::error_code ec;
  if (path.has_parent_path()) {
    // The folder is normally the data root, which stays private to its user.
    ec = ensure_data_root(path.parent_path());
    if (ec) return std::unexpected(ec.message());
  }
  fs::path tmp = path;
  tmp.replace_extension(fmt::format("json.tmp.{}", platform::current_pid()));
  fs::remove(tmp, ec);
  auto file = platform::create_new_file(tmp, 0644);
  if (!file) return std::unexpected(file.error().message());
  ec = platform::write_all(*file, bytes);
  if (!ec) ec = platform::fsync_file(*file);
  if (!ec) ec = file->close();
  if (!ec) fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return std::unexpected(ec.message());
  }
  return list.size();
}

std::expected<std::size_t, std::string> write_cached_catalog(std::string_view body) {
  return write_cached_catalog_at(cached_catalog_path(), body, resolve_models_root());
}

}  // namespace ardvex::models
