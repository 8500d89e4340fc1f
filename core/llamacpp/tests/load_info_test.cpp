#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/llamacpp/load_info.hpp"

namespace ardvex::llamacpp {
namespace {

TEST(EngineLoadInfo, FactsScrapedFromLogLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    LoadInfo expected;
  };
  const std::vector<Case> cases = {
      {"offload line", {"load_tensors: offloaded 33/33 layers to GPU\n"}, {.offloaded_layers = 33, .total_layers = 33}},
      {"zero offload", {"load_tensors: offloaded 0/33 layers to GPU\n"}, {.offloaded_layers = 0, .total_layers = 33}},
      {"offloading line is not an offload count", {"load_tensors: offloading 12 repeating layers to GPU\n"}, {}},
      {"offload without slash falls through", {"offloaded 12 layers to GPU"}, {}},
      {"device with free memory",
       {"llama_model_load_from_file_impl: using device CUDA0 (Card X) - 23000 MiB free\n"},
       {.free_mib = 23000, .device = "CUDA0 (Card X)"}},
      {"device line with bus id",
       {"using device CUDA0 (NVIDIA RTX) (0000:01:00.0) - +512 MiB free"},
       {.free_mib = 512, .device = "CUDA0 (NVIDIA RTX) (0000:01:00.0)"}},
      {"device without dash", {"using device Vulkan0   \n"}, {.device = "Vulkan0"}},
      {"free memory not a number", {"using device CUDA0 - lots MiB free"}, {.device = "CUDA0"}},
      {"free memory overflows", {"using device CUDA0 - 99999999999999999999999 MiB free"}, {.device = "CUDA0"}},
      {"first device wins, free from first line that has it",
       {"using device CUDA0", "using device CUDA1 - 100 MiB free"},
       {.free_mib = 100, .device = "CUDA0"}},
      {"later offload line overwrites", {"offloaded 1/2 layers to GPU", "offloaded 3/4 layers to GPU"},
       {.offloaded_layers = 3, .total_layers = 4}},
      {"invalid utf-8 still parsed", {"\xff\xfe using device GPU\xff - 7 MiB free"},
       {.free_mib = 7, .device = "GPU\xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    reset_load_info();
    for (const auto& line : c.lines) record_log_message(line);
    EXPECT_EQ(snapshot_load_info(), c.expected) << c.name;
  }
  reset_load_info();
  EXPECT_EQ(snapshot_load_info(), LoadInfo{});
}

}  // namespace
}  // namespace ardvex::llamacpp
