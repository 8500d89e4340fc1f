#include "ardvex/llamacpp/load_info.hpp"

#include <charconv>
#include <cstdio>
#include <mutex>

#include "llama.h"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

std::mutex g_mutex;
LoadInfo g_info;
std::once_flag g_install_once;

template <class T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The piece after the first occurrence of `sep` up to its next occurrence.
std::optional<std::string_view> second_piece(std::string_view s, std::string_view sep) {
  const size_t first = s.find(sep);
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = s.substr(first + sep.size());
  const size_t next = rest.find(sep);
  return next == std::string_view::npos ? rest : rest.substr(0, next);
}

bool record_offload(std::string_view message) {
  const auto piece = second_piece(message, "offloaded ");
  if (!piece) return false;
  std::string_view span = piece->substr(0, piece->find(" layers to GPU"));
  span = text::trim(span);
  const size_t slash = span.find('/');
  if (slash == std::string_view::npos) return false;
  const auto done = parse_unsigned<uint32_t>(text::trim(span.substr(0, slash)));
  const auto total = parse_unsigned<uint32_t>(text::trim(span.substr(slash + 1)));
  if (!done || !total) return false;
  std::lock_guard lock(g_mutex);
  g_info.offloaded_layers = done;
  g_info.total_layers = total;
  return true;
}

void record_device(std::string_view message) {
  constexpr std::string_view kMarker = "using device ";
  const size_t at = message.find(kMarker);
  if (at == std::string_view::npos) return;
  const std::string_view rest = text::trim_end(message.substr(at + kMarker.size()));
  std::string_view device = text::trim(rest);
  std::optional<uint64_t> free_mib;
  const size_t dash = rest.rfind(" - ");
  if (dash != std::string_view::npos) {
    const std::string_view after = text::trim_end(rest.substr(dash + 3));
    if (after.ends_with("MiB free")) {
      free_mib = parse_unsigned<uint64_t>(text::trim(after.substr(0, after.find(" MiB free"))));
      device = text::trim(rest.substr(0, dash));
    }
  }
  if (device.empty()) return;
  std::lock_guard lock(g_mutex);
  if (!g_info.device) g_info.device = std::string(device);
  if (!g_info.free_mib) g_info.free_mib = free_mib;
}

void log_callback(ggml_log_level level, const char* text_ptr, void* /*user*/) {
  if (text_ptr == nullptr) return;
  const std::string message = text::to_valid_utf8(text_ptr);
  flockfile(stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  funlockfile(stderr);
  record_log_message(message);
  if (level == GGML_LOG_LEVEL_ERROR) record_log_error(message);
}

}  // namespace

void record_log_message(std::string_view message) {
  const std::string valid = text::to_valid_utf8(message);
  if (record_offload(valid)) return;
  record_device(valid);
}

void record_log_error(std::string_view message) {
  // "<function>: error loading model: <cause>": the cause is what a user reads.
  constexpr std::string_view kLoading = "error loading model: ";
  std::string_view cause = message;
  if (const size_t at = cause.find(kLoading); at != std::string_view::npos)
    cause.remove_prefix(at + kLoading.size());
  cause = text::trim(cause);
  if (cause.empty()) return;
  std::lock_guard lock(g_mutex);
  if (!g_info.first_error) g_info.first_error = text::to_valid_utf8(cause);
}

void install_log_callback() {
  std::call_once(g_install_once, [] { llama_log_set(log_callback, nullptr); });
}

void reset_load_info() {
  std::lock_guard lock(g_mutex);
  g_info = LoadInfo{};
}

LoadInfo snapshot_load_info() {
  std::lock_guard lock(g_mutex);
  return g_info;
}

}  // namespace ardvex::llamacpp
