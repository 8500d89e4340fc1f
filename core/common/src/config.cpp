#include "ardvex/common/config.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/atomic_write.hpp"
#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/common/quoted.hpp"
#include "ardvex/common/utf8.hpp"
#include "text_util.hpp"

#ifndef ARDVEX_FALLBACK_API_KEY
#error "ARDVEX_FALLBACK_API_KEY is a build setting (see core/common/CMakeLists.txt)"
#endif
#ifndef ARDVEX_DEFAULT_CLOUD_URL
#error "ARDVEX_DEFAULT_CLOUD_URL is a build setting (see core/common/CMakeLists.txt)"
#endif

namespace ardvex {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReadFailedText = "读取配置失败: ";
constexpr std::string_view kParseFailedText = "配置解析失败: ";
constexpr std::string_view kParseRepairText = "（请修复或删除该文件）";
constexpr std::string_view kInvalidTextText = "配置值不是合法的 UTF-8 文本，未保存: ";
constexpr std::string_view kBusyText = "配置文件正被另一进程修改，请稍后重试";
constexpr std::string_view kEmptyPieceText =
    "` 里有空的一段（多打了逗号？）；正确写法如 `auto` / `modelscope` / `modelscope,huggingface`";
constexpr std::string_view kAutoMixedText =
    "download-source: `auto` 是整体语义（按 catalog 源序），不能与具体来源混写；要回退链就直接写出顺序，如 "
    "`modelscope,huggingface`";

// A type or range problem of one key, described the way the TOML reader
// describes its own errors: what was wrong, which key, where.
struct KeyError {
  std::string text;
};

std::string where(const toml::node& node) {
  const auto& at = node.source().begin;
  return fmt::format("line {}, column {}", at.line, at.column);
}

KeyError type_error(std::string_view key, const toml::node& node, std::string_view expected) {
  return {fmt::format("invalid type for key `{}` at {}: expected {}", key, where(node), expected)};
}

template <class T>
std::optional<KeyError> read_unsigned(const toml::table& t, std::string_view key, T& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  constexpr auto max = std::numeric_limits<T>::max();
  const auto expected = fmt::format("an integer from 0 to {}", max);
  if (!n->is_integer()) return type_error(key, *n, expected);
  int64_t v = n->as_integer()->get();
  if (v < 0 || static_cast<uint64_t>(v) > max) {
    return KeyError{
        fmt::format("invalid value {} for key `{}` at {}: expected {}", v, key, where(*n), expected)};
  }
  out = static_cast<T>(v);
  return std::nullopt;
}

std::optional<KeyError> read_string(const toml::table& t, std::string_view key, std::string& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_string()) return type_error(key, *n, "a string");
  out = n->as_string()->get();
  return std::nullopt;
}

std::optional<KeyError> read_opt_string(const toml::table& t, std::string_view key,
                                        std::optional<std::string>& out) {
  if (!t.get(key)) return std::nullopt;
  std::string v;
  if (auto e = read_string(t, key, v)) return e;
  out = std::move(v);
  return std::nullopt;
}

std::optional<KeyError> read_bool(const toml::table& t, std::string_view key, bool& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_boolean()) return type_error(key, *n, "a boolean");
  out = n->as_boolean()->get();
  return std::nullopt;
}

std::optional<KeyError> read_float(const toml::table& t, std::string_view key, std::optional<double>& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (n->is_floating_point()) {
    out = n->as_floating_point()->get();
  } else if (n->is_integer()) {
    out = static_cast<double>(n->as_integer()->get());
  } else {
    return type_error(key, *n, "a number");
  }
  return std::nullopt;
}

std::optional<KeyError> read_string_map(const toml::table& t, std::string_view key,
                                        std::map<std::string, std::string>& out) {
  const toml::node* n = t.get(key);
  if (!n) return std::nullopt;
  if (!n->is_table()) return type_error(key, *n, "a table of strings");
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : *n->as_table()) {
    const std::string full = fmt::format("{}.{}", key, k.str());
    if (!v.is_string()) return type_error(full, v, "a string");
    m.emplace(std::string(k.str()), v.as_string()->get());
  }
  out = std::move(m);
  return std::nullopt;
}

std::optional<KeyError> map_config(const toml::table& t, Config& c) {
  std::optional<KeyError> e;
  (e = read_unsigned(t, "serve_port", c.serve_port)) ||
      (e = read_string(t, "download_source", c.download_source)) ||
      (e = read_string(t, "cloud_url", c.cloud_url)) ||
      (e = read_string(t, "memory_guard", c.memory_guard)) ||
      (e = read_float(t, "memory_guard_max_gb", c.memory_guard_max_gb)) ||
      (e = read_opt_string(t, "api_key", c.api_key)) ||
      (e = read_unsigned(t, "image_max_px", c.image_max_px)) ||
      (e = read_unsigned(t, "idle_unload_minutes", c.idle_unload_minutes)) ||
      (e = read_string_map(t, "default_models", c.default_models)) ||
      (e = read_bool(t, "artifacts_copy_input", c.artifacts_copy_input)) ||
      (e = read_opt_string(t, "models_dir", c.models_dir)) ||
      (e = read_bool(t, "allow_local_access", c.allow_local_access)) ||
      (e = read_bool(t, "expose_lan", c.expose_lan)) || (e = read_string(t, "accel_mode", c.accel_mode));
  return e;
}

std::string toml_string(std::string_view s) {
  return quoted(s, QuoteStyle::Toml);
}

std::string toml_key(std::string_view k) {
  bool bare = !k.empty();
  for (char c : k) {
    bare = bare && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-');
  }
  return bare ? std::string(k) : toml_string(k);
}

std::string toml_float(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

ConfigResult<Config> load_config_at(const fs::path& path) {
  auto read = platform::read_whole_file(path);
  if (!read) {
    const auto ec = read.error();
    if (ec == std::errc::no_such_file_or_directory) return default_config();
    return fail(ConfigErrc::Read,
                detail::over(fmt::format("{}{}", kReadFailedText, path.string()), ec.message()));
  }
  const auto parse_context = fmt::format("{}{}{}", kParseFailedText, path.string(), kParseRepairText);
  if (!is_valid_utf8(*read)) {
    return fail(ConfigErrc::Read, detail::over(fmt::format("{}{}", kReadFailedText, path.string()),
                                               "stream did not contain valid UTF-8"));
  }
  toml::table table;
  try {
    table = toml::parse(*read);
  } catch (const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return fail(ConfigErrc::Parse,
                detail::over(parse_context,
                             fmt::format("{} at line {}, column {}", e.description(), at.line, at.column)));
  }
  Config config = default_config();
  if (auto e = map_config(table, config))
    return fail(ConfigErrc::Parse, detail::over(parse_context, e->text));
  return config;
}

// TOML text is UTF-8: a value that is not would make the saved file
// unreadable, so it is refused before anything is written.
ConfigResult<void> check_text_values(const Config& c) {
  std::vector<std::pair<std::string_view, const std::string*>> texts{{"download_source", &c.download_source},
                                                                     {"cloud_url", &c.cloud_url},
                                                                     {"memory_guard", &c.memory_guard},
                                                                     {"accel_mode", &c.accel_mode}};
  if (c.api_key) texts.emplace_back("api_key", &*c.api_key);
  if (c.models_dir) texts.emplace_back("models_dir", &*c.models_dir);
  for (const auto& [task, model] : c.default_models) {
    texts.emplace_back("default_models", &task);
    texts.emplace_back("default_models", &model);
  }
  for (const auto& [key, text] : texts) {
    if (!is_valid_utf8(*text)) {
      return fail(ConfigErrc::InvalidText, fmt::format("{}{}", kInvalidTextText, key));
    }
  }
  return {};
}

ConfigResult<void> save_config_unlocked(const fs::path& path, const Config& config) {
  if (auto ok = check_text_values(config); !ok) return ok;
  // A writer killed mid-write left its temporary, with the API key in it.
  sweep_dead_writers_temps(path);
  auto w = write_file_atomically(path, config_to_toml(config), FileAccess::Private);
  if (!w) return fail(ConfigErrc::Write, w.error().context);
  return {};
}

// Writers hold the lock for a few milliseconds, but waiters poll and are
// served in no order, so in a burst of setters (scripts, a desktop applying
// several settings) one can miss its turn for seconds. A setter waits
// rather than fail; only a writer stuck far longer than any write counts
// as busy.
constexpr std::chrono::seconds kConfigLockTimeLimit{30};

ConfigResult<FileLock> lock_config(const fs::path& path) {
  auto lock = acquire_exclusive_file_lock(fs::path(path) += ".lock", kBusyText, kConfigLockTimeLimit);
  if (!lock) {
    return fail(lock.error().kind == LockErrc::Busy ? ConfigErrc::Busy : ConfigErrc::Write,
                lock.error().context);
  }
  return std::move(*lock);
}

}  // namespace

Config default_config() {
  Config c;
  c.cloud_url = ARDVEX_DEFAULT_CLOUD_URL;
  return c;
}

std::string_view fallback_api_key() {
  return ARDVEX_FALLBACK_API_KEY;
}

ConfigResult<fs::path> config_file_path() {
  auto dir = resolve_active_profile_dir();
  if (!dir) return fail(ConfigErrc::Profile, dir.error().context);
  return *dir / "config.toml";
}

ConfigResult<Config> load_config() {
  auto path = config_file_path();
  if (!path) return std::unexpected(path.error());
  return load_config_at(*path);
}

ConfigResult<void> save_config(const Config& config) {
  auto path = config_file_path();
  if (!path) return std::unexpected(path.error());
  auto lock = lock_config(*path);
  if (!lock) return std::unexpected(lock.error());
  return save_config_unlocked(*path, config);
}

ConfigResult<Config> update_config(const std::function<void(Config&)>& change) {
  auto path = config_file_path();
  if (!path) return std::unexpected(path.error());
  auto lock = lock_config(*path);
  if (!lock) return std::unexpected(lock.error());
  auto config = load_config_at(*path);
  if (!config) return config;
  change(*config);
  if (auto saved = save_config_unlocked(*path, *config); !saved) return std::unexpected(saved.error());
  return config;
}

std::string config_to_toml(const Config& c) {
  std::string out;
  auto line = [&out](std::string_view key, const std::string& value) {
    out += fmt::format("{} = {}\n", key, value);
  };
  line("serve_port", std::to_string(c.serve_port));
  line("download_source", toml_string(c.download_source));
  line("cloud_url", toml_string(c.cloud_url));
  line("memory_guard", toml_string(c.memory_guard));
  if (c.memory_guard_max_gb) line("memory_guard_max_gb", toml_float(*c.memory_guard_max_gb));
  if (c.api_key) line("api_key", toml_string(*c.api_key));
  line("image_max_px", std::to_string(c.image_max_px));
  line("idle_unload_minutes", std::to_string(c.idle_unload_minutes));
  line("artifacts_copy_input", c.artifacts_copy_input ? "true" : "false");
  if (c.models_dir) line("models_dir", toml_string(*c.models_dir));
  line("allow_local_access", c.allow_local_access ? "true" : "false");
  line("expose_lan", c.expose_lan ? "true" : "false");
  line("accel_mode", toml_string(c.accel_mode));
  // A table has to follow the plain keys in TOML.
  out += "\n[default_models]\n";
  for (const auto& [task, model] : c.default_models) line(toml_key(task), toml_string(model));
  return out;
}

std::string_view download_source_name(DownloadSource source) {
  return source == DownloadSource::ModelScope ? "modelscope" : "huggingface";
}

ConfigResult<DownloadSourceChain> parse_download_source(std::string_view text) {
  if (trim_unicode_ws(text).empty()) return DownloadSourceChain{};
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    pieces.push_back(ascii_lower(
        trim_unicode_ws(text.substr(start, comma == std::string_view::npos ? comma : comma - start))));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (pieces.size() == 1 && pieces[0] == "auto") return DownloadSourceChain{};
  DownloadSourceChain chain;
  for (const auto& piece : pieces) {
    std::optional<DownloadSource> source;
    if (piece.empty()) {
      return fail(ConfigErrc::DownloadSource, fmt::format("download-source: `{}{}", text, kEmptyPieceText));
    } else if (piece == "auto") {
      return fail(ConfigErrc::DownloadSource, std::string(kAutoMixedText));
    } else if (piece == "modelscope") {
      source = DownloadSource::ModelScope;
    } else if (piece == "huggingface") {
      source = DownloadSource::HuggingFace;
    } else {
      return fail(ConfigErrc::DownloadSource,
                  fmt::format("download-source: 不认识的来源 `{}`（可用 modelscope / huggingface）", piece));
    }
    if (std::find(chain.begin(), chain.end(), *source) == chain.end()) chain.push_back(*source);
  }
  return chain;
}

bool is_aggressive_accel_mode(const Config& config) {
  return ascii_lower(trim_unicode_ws(config.accel_mode)) == "aggressive";
}

std::string resolve_server_api_key(const Config& config) {
  if (config.api_key) {
    std::string_view key = trim_unicode_ws(*config.api_key);
    bool printable = !key.empty();
    for (char ch : key) {
      auto c = static_cast<unsigned char>(ch);
      printable = printable && c >= 33 && c <= 126;
    }
    if (printable) return std::string(key);
  }
  return std::string(fallback_api_key());
}

}  // namespace ardvex
