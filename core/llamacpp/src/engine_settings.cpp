#include "ardvex/llamacpp/engine_settings.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/processor_load.hpp"
#include "ardvex/common/system_info.hpp"
#include "backend_init.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

// 0 = unset; otherwise the stored preference + 1, so every byte value fits.
std::atomic<uint16_t> g_accel_preference{0};

// The variable's value trimmed and lower-cased; absent when unset or not UTF-8.
std::optional<std::string> normalized(std::optional<std::string_view> raw) {
  if (!raw || !text::is_valid_utf8(*raw)) return std::nullopt;
  return ascii_lower(text::trim(*raw));
}

std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::optional<uint8_t> accel_preference() {
  const uint16_t stored = g_accel_preference.load();
  if (stored == 0) return std::nullopt;
  return static_cast<uint8_t>(stored - 1);
}

}  // namespace

uint32_t gpu_layers_from_value(std::optional<std::string_view> force_cpu, std::optional<uint8_t> preference) {
  if (const auto v = normalized(force_cpu)) {
    if (*v == "1" || *v == "true" || *v == "yes") return 0;
    if (*v == "0" || *v == "false" || *v == "no") return kAllGpuLayers;
  }
  return preference == 1 ? 0 : kAllGpuLayers;
}

namespace {

// A positive count, or absent for an unset, empty or malformed value.
std::optional<int32_t> thread_count_of(std::optional<std::string_view> value) {
  const auto v = normalized(value);
  if (!v || v->empty()) return std::nullopt;
  std::string_view digits = *v;
  if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes '-' but not '+'
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  int32_t parsed = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
  if (ec != std::errc{} || end != digits.data() + digits.size() || parsed < 1) return std::nullopt;
  return parsed;
}

int32_t all_usable(int64_t usable) {
  return usable <= 0 ? 4 : static_cast<int32_t>(std::min<int64_t>(usable, INT32_MAX));
}

}  // namespace

int32_t inference_threads_from_value(std::optional<std::string_view> value, int64_t usable) {
  const int32_t avail = all_usable(usable);
  const auto count = thread_count_of(value);
  return count ? std::min(*count, avail) : avail;
}

int32_t job_threads_from_value(std::optional<std::string_view> value, int64_t usable,
                               std::optional<unsigned> free_processors) {
  if (thread_count_of(value) || !free_processors) return inference_threads_from_value(value, usable);
  const int32_t avail = all_usable(usable);
  return std::clamp(static_cast<int32_t>(std::min<unsigned>(*free_processors, INT32_MAX)), 1, avail);
}

int32_t threads_for_work(int32_t threads, uint64_t multiply_adds) {
  const uint64_t wanted = std::max<uint64_t>(multiply_adds / kMultiplyAddsPerThread, 1);
  return static_cast<int32_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(std::max(threads, 1))));
}

std::optional<KvCacheType> kv_cache_type_from_value(std::optional<std::string_view> value) {
  const auto v = normalized(value);
  if (!v) return std::nullopt;
  if (*v == "q8_0" || *v == "q8" || *v == "on") return KvCacheType::Q8_0;
  return std::nullopt;  // empty, f16, off, none, disabled, 0 and unknown words: the default cache
}

uint64_t prompt_cache_bytes_from_value(std::optional<std::string_view> megabytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const auto v = normalized(megabytes);
  if (!v || v->empty()) return kDefaultPromptCacheMb * kMiB;
  uint64_t parsed = 0;
  const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), parsed);
  if (ec != std::errc{} || end != v->data() + v->size()) return kDefaultPromptCacheMb * kMiB;
  return parsed > UINT64_MAX / kMiB ? UINT64_MAX : parsed * kMiB;
}

uint32_t gpu_layers_from_env() { return gpu_layers_from_value(env("ARDVEX_FORCE_CPU"), accel_preference()); }

void set_accel_preference(uint8_t preference) {
  uint16_t expected = 0;
  g_accel_preference.compare_exchange_strong(expected, static_cast<uint16_t>(preference + 1));
}

bool inference_is_cpu_only() { return gpu_layers_from_env() == 0; }

bool inference_runs_on_cpu() { return inference_is_cpu_only() || !gpu_offload_available(); }

int32_t inference_threads() {
  return inference_threads_from_value(env("ARDVEX_INFERENCE_THREADS"),
                                      static_cast<int64_t>(platform::usable_cpu_count()));
}

namespace {

// Long enough for a few of the kernel's 10 ms ticks on each processor.
constexpr std::chrono::milliseconds kReadingWindow{40};
// A burst of jobs (an indexing run's embedding batches) shares one reading.
constexpr std::chrono::seconds kReuseFor{1};

}  // namespace

int64_t JobThreadCount::usable(std::chrono::steady_clock::time_point now) {
  if (!usable_at_ || now - *usable_at_ >= kReuseFor) {
    usable_ = static_cast<int64_t>(platform::usable_cpu_count());
    usable_at_ = now;
  }
  return usable_;
}

int32_t JobThreadCount::for_job() {
  const auto value = env("ARDVEX_INFERENCE_THREADS");
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  const int64_t usable = this->usable(now);
  if (thread_count_of(value)) return inference_threads_from_value(value, usable);
  if (reading_ && now - reading_at_ >= kReadingWindow) settle(now);
  if (threads_ == 0) {
    // The model's first job has no count to start with, and every processor
    // on a loaded machine would stall its prompt: it waits for one reading.
    threads_ = job_threads_from_value(value, usable, platform::free_usable_processors(kReadingWindow));
    read_at_ = std::chrono::steady_clock::now();
    return threads_;
  }
  if (!reading_ && (!read_at_ || now - *read_at_ >= kReuseFor)) {
    reading_ = platform::read_processor_ticks();
    reading_at_ = now;
    if (!reading_) read_at_ = now;  // unreadable: keep the count, try again later
  }
  return threads_;
}

std::optional<int32_t> JobThreadCount::settled() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || !reading_) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  if (now - reading_at_ < kReadingWindow) return std::nullopt;
  return settle(now);
}

int32_t JobThreadCount::settle(std::chrono::steady_clock::time_point now) {
  const auto value = env("ARDVEX_INFERENCE_THREADS");
  threads_ = job_threads_from_value(value, usable(now), platform::free_usable_processors_since(*reading_));
  reading_.reset();
  read_at_ = now;
  return threads_;
}

std::optional<KvCacheType> kv_cache_type_from_env() { return kv_cache_type_from_value(env("ARDVEX_KV_CACHE")); }

bool projector_uses_gpu() { return gpu_layers_from_env() != 0; }

uint64_t prompt_cache_bytes() { return prompt_cache_bytes_from_value(env("ARDVEX_PROMPT_CACHE_MB")); }

}  // namespace ardvex::llamacpp
