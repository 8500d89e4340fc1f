// How the engine uses the machine, from the environment: GPU offload
// (ARDVEX_FORCE_CPU), CPU threads per context (ARDVEX_INFERENCE_THREADS), a
// quantised KV cache (ARDVEX_KV_CACHE) and the RAM that saved prompt states may
// take (ARDVEX_PROMPT_CACHE_MB). Values are trimmed of Unicode white
// space and compared in ASCII lower case; an unset value or one that is not
// valid UTF-8 counts as unset. The environment is read on every call; only the
// acceleration preference is kept, and only its first value counts.
#pragma once

#include "ardvex/common/processor_load.hpp"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace ardvex::llamacpp {

// 0 means CPU only; 999 offloads every layer (llama.cpp caps it).
inline constexpr uint32_t kAllGpuLayers = 999;

enum class KvCacheType : uint8_t { F16, Q8_0 };

uint32_t gpu_layers_from_env();
// 1 means CPU only, any other value no preference. Later calls change nothing.
void set_accel_preference(uint8_t preference);
bool inference_is_cpu_only();
// Where a model will run before one is loaded: on the CPU when that is
// forced or no installed backend can offload layers.
bool inference_runs_on_cpu();
int32_t inference_threads();
// The threads the jobs (an answer, an embedding batch) of one model decode
// with: the user's ARDVEX_INFERENCE_THREADS when set, otherwise the usable
// processors other programs leave free, read over a short window. Only a
// model's first job waits for that reading; a later one starts with the last
// count and, when that is a second old, begins a new reading, whose count it
// takes up once the window has passed (settled(), asked between prompt
// batches and tokens), or else the next job does.
class JobThreadCount {
 public:
  int32_t for_job();
  // The count of the reading under way once its window has passed.
  std::optional<int32_t> settled();

 private:
  int32_t settle(std::chrono::steady_clock::time_point now);
  // The processors this process may run on, read again once a second: a
  // burst of short jobs (single embeddings) would read them on every job.
  int64_t usable(std::chrono::steady_clock::time_point now);
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> usable_at_;
  int64_t usable_ = 0;
  std::optional<std::chrono::steady_clock::time_point> read_at_;  // of the count in use
  std::optional<platform::ProcessorReading> reading_;             // under way, begun at reading_at_
  std::chrono::steady_clock::time_point reading_at_;
  int32_t threads_ = 0;  // 0: no count yet
};
// The threads a job of `multiply_adds` takes of the `threads` it may use: a
// thread for each kMultiplyAddsPerThread, at least one. Below that, waking a
// thread and meeting it at each of the graph's nodes costs more than the
// share of the work it takes over (a single short input to a very small
// embedding model); a real model's work is hundreds of times larger.
inline constexpr uint64_t kMultiplyAddsPerThread = uint64_t{1} << 20;
int32_t threads_for_work(int32_t threads, uint64_t multiply_adds);
// Absent means llama.cpp's default f16 cache.
std::optional<KvCacheType> kv_cache_type_from_env();
bool projector_uses_gpu();
// Bytes of RAM for the KV states of recent prompts kept beside the live one;
// 0 keeps only the live one.
uint64_t prompt_cache_bytes();

// The rules behind the readers, on explicit inputs.
uint32_t gpu_layers_from_value(std::optional<std::string_view> force_cpu, std::optional<uint8_t> preference);
int32_t inference_threads_from_value(std::optional<std::string_view> value, int64_t usable_processors);
// `free_processors` absent: the load could not be read.
int32_t job_threads_from_value(std::optional<std::string_view> value, int64_t usable_processors,
                               std::optional<unsigned> free_processors);
std::optional<KvCacheType> kv_cache_type_from_value(std::optional<std::string_view> value);
uint64_t prompt_cache_bytes_from_value(std::optional<std::string_view> megabytes);

// Enough for a few dozen long prompts of a small model, or a few thousand
// tokens of a 7B one.
inline constexpr uint64_t kDefaultPromptCacheMb = 1024;

}  // namespace ardvex::llamacpp
