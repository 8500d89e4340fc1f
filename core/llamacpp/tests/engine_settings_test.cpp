#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "ardvex/common/system_info.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/testing/one_processor.hpp"

namespace ardvex::llamacpp {
namespace {

TEST(EngineSettings, GpuLayersFromForceCpuAndPreference) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<uint8_t> preference;
    uint32_t layers;
  };
  const Case cases[] = {
      {" TRUE ", std::nullopt, 0},  {"1", std::nullopt, 0},   {"Yes", 2, 0},
      {"0", 1, 999},                {"false", 1, 999},        {"NO", std::nullopt, 999},
      {"2", std::nullopt, 999},     {"2", 1, 0},              {"maybe", 1, 0},
      {std::nullopt, std::nullopt, 999}, {std::nullopt, 1, 0}, {"", 0, 999},
      {"\u3000true\n", std::nullopt, 0},  {"\xff", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu_layers_from_value(c.value, c.preference), c.layers)
        << (c.value ? std::string(*c.value) : "<unset>");
  }
}

TEST(EngineSettings, ThreadCountParsing) {
  struct Case {
    std::optional<std::string_view> value;
    int64_t processors;
    int32_t threads;
  };
  const Case cases[] = {
      {"+8", 4, 4},   {"2", 4, 2},         {" 3 ", 8, 3},   {"0", 4, 4},     {"-3", 4, 4},
      {"8 cores", 4, 4}, {"+", 4, 4},      {"++2", 4, 4},   {"99999999999", 4, 4},
      {std::nullopt, 6, 6}, {"", 6, 6},    {"5", 0, 4},     {"16", int64_t{1} << 40, 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inference_threads_from_value(c.value, c.processors), c.threads)
        << (c.value ? std::string(*c.value) : "<unset>") << " on " << c.processors;
  }
}

// Without the user's count, a job takes the processors other programs leave
// free (at least one, at most the usable ones); with it, the count.
TEST(EngineSettings, JobThreadsFromTheFreeProcessors) {
  struct Case {
    std::optional<std::string_view> value;
    int64_t usable;
    std::optional<unsigned> free;
    int32_t threads;
  };
  const Case cases[] = {
      {std::nullopt, 8, 8u, 8},  {std::nullopt, 8, 7u, 7},  {std::nullopt, 8, 0u, 1},
      {std::nullopt, 8, 12u, 8}, {std::nullopt, 8, std::nullopt, 8},
      {"", 8, 3u, 3},            {"many", 8, 3u, 3},        {"0", 8, 3u, 3},
      {"8", 8, 1u, 8},           {"4", 8, 0u, 4},           {"16", 8, 2u, 8},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(job_threads_from_value(c.value, c.usable, c.free), c.threads)
        << (c.value ? std::string(*c.value) : "<unset>") << " on " << c.usable << ", free "
        << (c.free ? std::to_string(*c.free) : "unknown");
  }
}

// Only a model's first job waits for the processor reading; a later one
// starts at once with the last count, begins a new reading once that is a
// second old, and the count it settles to is what the next job starts with.
// The user's count is never replaced.
// A thread per 2^20 multiply-adds, within the job's count and at least one.
TEST(EngineSettings, SmallWorkTakesFewerThreads) {
  struct Case {
    int32_t threads;
    uint64_t multiply_adds;
    int32_t want;
  };
  const Case cases[] = {
      {8, 0, 1},
      {8, 786432, 1},            // one short input to a 2-layer, 64-wide encoder
      {8, 3u << 20, 3},          // three threads' worth
      {8, 106000000, 8},         // a 10-token input to a 6-layer, 384-wide encoder
      {1, 106000000, 1},
      {0, 5u << 20, 1},          // no count: one thread
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads_for_work(c.threads, c.multiply_adds), c.want) << c.threads << " threads, " << c.multiply_adds;
  }
}

TEST(EngineSettings, JobThreadCountStartsAtOnceAndSettlesLater) {
  const char* saved = std::getenv("ARDVEX_INFERENCE_THREADS");
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("ARDVEX_INFERENCE_THREADS");
  const auto usable = static_cast<int32_t>(platform::usable_cpu_count());
  {
    JobThreadCount count;
    const int32_t first = count.for_job();
    EXPECT_GE(first, 1);
    EXPECT_LE(first, usable);
    EXPECT_EQ(count.settled(), std::nullopt);  // the first reading is done; none under way
    std::optional<int32_t> settled;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!settled && std::chrono::steady_clock::now() < deadline) {
      const int32_t at_start = count.for_job();  // begins a reading once the last is a second old
      EXPECT_GE(at_start, 1);
      EXPECT_LE(at_start, usable);
      // Only settled() takes a begun reading up here, so it is not missed.
      const auto poll_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (!(settled = count.settled()) && std::chrono::steady_clock::now() < poll_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ASSERT_TRUE(settled.has_value());
    EXPECT_GE(*settled, 1);
    EXPECT_LE(*settled, usable);
    EXPECT_EQ(count.for_job(), *settled);
  }
  setenv("ARDVEX_INFERENCE_THREADS", "1", 1);  // at most the usable processors, so one fits anywhere
  {
    JobThreadCount count;
    EXPECT_EQ(count.for_job(), 1);
    EXPECT_EQ(count.settled(), std::nullopt);
  }
  if (restore) {
    setenv("ARDVEX_INFERENCE_THREADS", restore->c_str(), 1);
  } else {
    unsetenv("ARDVEX_INFERENCE_THREADS");
  }
}

TEST(EngineSettings, KvCacheTypeWords) {
  struct Case {
    std::optional<std::string_view> value;
    std::optional<KvCacheType> type;
  };
  const Case cases[] = {
      {"Q8", KvCacheType::Q8_0},   {"q8_0", KvCacheType::Q8_0}, {" on ", KvCacheType::Q8_0},
      {"q4_0", std::nullopt},      {"f16", std::nullopt},       {"off", std::nullopt},
      {"none", std::nullopt},      {"disabled", std::nullopt},  {"0", std::nullopt},
      {"", std::nullopt},          {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kv_cache_type_from_value(c.value), c.type);
}

TEST(EngineSettings, PromptCacheMegabytes) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  struct Case {
    std::optional<std::string_view> value;
    uint64_t bytes;
  };
  const Case cases[] = {
      {std::nullopt, kDefaultPromptCacheMb * kMiB}, {"", kDefaultPromptCacheMb * kMiB},
      {"0", 0},                                     {" 256 ", 256 * kMiB},
      {"-1", kDefaultPromptCacheMb * kMiB},         {"1.5", kDefaultPromptCacheMb * kMiB},
      {"lots", kDefaultPromptCacheMb * kMiB},       {"18446744073709551615", UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prompt_cache_bytes_from_value(c.value), c.bytes) << (c.value ? std::string(*c.value) : "<unset>");
  }
}

// Each test runs in its own process under ctest, so the process-wide
// preference starts unset here.
TEST(EngineSettings, PreferenceIsSetOnceAndEnvironmentIsReadEveryCall) {
  unsetenv("ARDVEX_FORCE_CPU");
  set_accel_preference(2);
  set_accel_preference(1);  // ignored: only the first value counts
  EXPECT_EQ(gpu_layers_from_env(), 999u);
  EXPECT_FALSE(inference_is_cpu_only());
  EXPECT_TRUE(projector_uses_gpu());
  setenv("ARDVEX_FORCE_CPU", "yes", 1);
  EXPECT_EQ(gpu_layers_from_env(), 0u);
  EXPECT_TRUE(inference_is_cpu_only());
  EXPECT_FALSE(projector_uses_gpu());
  unsetenv("ARDVEX_FORCE_CPU");

  setenv("ARDVEX_INFERENCE_THREADS", "1", 1);
  EXPECT_EQ(inference_threads(), 1);
  unsetenv("ARDVEX_INFERENCE_THREADS");
  cpu_set_t usable;
  ASSERT_EQ(sched_getaffinity(0, sizeof(usable), &usable), 0);
  EXPECT_EQ(inference_threads(), CPU_COUNT(&usable));

  setenv("ARDVEX_KV_CACHE", "Q8", 1);
  EXPECT_EQ(kv_cache_type_from_env(), KvCacheType::Q8_0);
  unsetenv("ARDVEX_KV_CACHE");
  EXPECT_EQ(kv_cache_type_from_env(), std::nullopt);
}

// A process confined to fewer processors than the machine has (a container's
// CPU set, taskset) gets one thread per processor it may use: llama.cpp's
// threads wait by spinning, so more of them than processors stall each other.
TEST(EngineSettings, InferenceThreadsFollowTheProcessorsThisProcessMayUse) {
  unsetenv("ARDVEX_INFERENCE_THREADS");
  ardvex::testing::OneProcessor one;
  ASSERT_TRUE(one.pinned());
  EXPECT_EQ(inference_threads(), 1);
  setenv("ARDVEX_INFERENCE_THREADS", "8", 1);
  EXPECT_EQ(inference_threads(), 1);
  unsetenv("ARDVEX_INFERENCE_THREADS");
}

}  // namespace
}  // namespace ardvex::llamacpp
