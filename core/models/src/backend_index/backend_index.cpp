// The cached GPU backend index: freshness, back-off, fetch and parse.
#include "ardvex/models/backend_index.hpp"

#include <fmt/format.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/data_root.hpp"
#include "ardvex/common/http_client.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/system_info.hpp"
#include "ardvex/common/utf8.hpp"

#ifndef ARDVEX_DEFAULT_BACKENDS_CDN
#error "ARDVEX_DEFAULT_BACKENDS_CDN must name the download server's backend area"
#endif

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

constexpr auto kIndexFetchTimeout = std::chrono::seconds(8);

bool switched_on(const char* env) {
  const auto value = platform::env_value(env);
  if (!value) return false;
  const std::string word = ascii_lower(trim_unicode_ws(*value));
  return word == "1" || word == "true" || word == "yes";
}

std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> fetch_index_text() {
  const std::string url = backends_base_url() + "/index.json";
  if (!backend_url_allowed(url)) return std::nullopt;
  http::AgentSettings settings;
  settings.total_timeout = kIndexFetchTimeout;
  http::Session session(settings);
  // One byte over the limit is already a failure.
  auto body = session.get_text(http::Request{.url = url}, kBackendIndexBodyLimit);
  if (!body || !is_valid_utf8(*body)) return std::nullopt;
  return std::move(*body);
}

std::optional<std::uint32_t> bounded_integer(const nlohmann::json& value, std::int64_t low,
                                             std::int64_t high) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(n) < low) return std::nullopt;
    return static_cast<std::uint32_t>(n);
  }
  const auto n = value.get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::optional<CudaIndexEntry> parse_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto major_it = entry.find("major");
  const auto floor_it = entry.find("driver_floor");
  if (major_it == entry.end() || floor_it == entry.end()) return std::nullopt;
  const auto major = bounded_integer(*major_it, 1, 99);
  if (!major || !floor_it->is_array() || floor_it->size() != 2) return std::nullopt;
  const auto floor_major = bounded_integer((*floor_it)[0], 0, 99);
  const auto floor_minor = bounded_integer((*floor_it)[1], 0, 99);
  if (!floor_major || !floor_minor || *floor_major < *major) return std::nullopt;
  return CudaIndexEntry{*major, *floor_major, *floor_minor};
}

}  // namespace

std::string backends_base_url() {
  if (auto value = platform::env_value(kBackendsCdnEnv)) {
    std::string_view text = trim_unicode_ws(*value);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    if (!text.empty()) return std::string(text);
  }
  return ARDVEX_DEFAULT_BACKENDS_CDN;
}

std::string backend_platform_key() {
  return fmt::format("{}-{}", platform::build_os_name(), platform::build_arch_name());
}

bool backends_loopback_http_allowed() {
  return switched_on(kBackendsAllowLoopbackHttpEnv);
}

bool backend_url_allowed(std::string_view url) {
  if (url.starts_with("https://")) return true;
  return backends_loopback_http_allowed() && is_loopback_http_url(url);
}

bool is_loopback_http_url(std::string_view url) {
  constexpr std::string_view loopback = "http://127.0.0.1";
  if (!url.starts_with(loopback)) return false;
  std::string_view rest = url.substr(loopback.size());
  // The host must end right there: "http://127.0.0.1.example.com" and
  // "http://127.0.0.1:1@example.com" are other hosts.
  if (rest.starts_with(':')) {
    rest.remove_prefix(1);
    const auto digits = rest.find_first_not_of("0123456789");
    if (digits == 0) return false;
    rest.remove_prefix(digits == std::string_view::npos ? rest.size() : digits);
  }
  return rest.empty() || rest.front() == '/';
}

bool file_is_fresh(const fs::path& path, std::int64_t seconds) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return false;
  const auto now = fs::file_time_type::clock::now();
  if (written > now) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
  return age < seconds;
}

fs::path backend_index_cache_dir() {
  return resolve_data_root() / "cache";
}

std::optional<std::vector<CudaIndexEntry>> parse_backend_index(std::string_view text,
                                                               std::string_view platform_key) {
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  const auto schema = doc.find("schema");
  if (schema == doc.end() || !schema->is_number_integer() || schema->get<std::int64_t>() != 1)
    return std::nullopt;
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return std::nullopt;
  const auto platform = platforms->find(std::string(platform_key));
  if (platform == platforms->end() || !platform->is_object()) return std::nullopt;
  const auto cuda = platform->find("cuda");
  if (cuda == platform->end() || !cuda->is_array()) return std::nullopt;
  std::vector<CudaIndexEntry> entries;
  for (const auto& item : *cuda) {
    auto entry = parse_entry(item);
    // One bad entry voids the whole index: a half-read table could pick a
    // package the driver cannot run.
    if (!entry) return std::nullopt;
    entries.push_back(*entry);
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

std::optional<std::vector<CudaIndexEntry>> load_backend_index() {
  if (switched_on(kBackendsNoIndexEnv)) return std::nullopt;
  const fs::path dir = backend_index_cache_dir();
  const fs::path cache = dir / kBackendIndexFileName;
  const fs::path marker = dir / kBackendIndexFailFileName;

  std::optional<std::string> text;
  if (file_is_fresh(cache, kBackendIndexFreshSeconds)) text = read_text(cache);
  if (!text && file_is_fresh(marker, kBackendIndexBackoffSeconds)) {
    text = read_text(cache);
    if (!text) return std::nullopt;
  }
  if (!text) {
    if (auto fetched = fetch_index_text()) {
      std::error_code ec;
      fs::remove(marker, ec);
      (void)write_file_atomically(cache, *fetched);
      text = std::move(fetched);
    } else {
      (void)write_file_atomically(marker, "");
      text = read_text(cache);
      if (!text) return std::nullopt;
    }
  }
  return parse_backend_index(*text, backend_platform_key());
}

std::vector<CudaIndexEntry> backend_index_cuda_table() {
  return load_backend_index().value_or(std::vector<CudaIndexEntry>{});
}

}  // namespace ardvex::models
