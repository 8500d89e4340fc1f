// Architecture classes, quantisation labels and run ids of GGUF files
// that come without a catalog record.
#include "ardvex/models/gguf_names.hpp"

#include <gtest/gtest.h>

namespace ardvex::models {
namespace {

TEST(ModelsRegistryGguf, ArchitectureClasses) {
  struct Case {
    std::optional<std::string> arch;
    bool pooling;
    std::uint8_t category;
  };
  const std::vector<Case> cases{
      {"Qwen3", false, 0},     {"BERT", false, 2},          {"qwen3", true, 2},
      {"whisper", false, 255}, {std::nullopt, false, 255},  {std::nullopt, true, 2},
      {"qwen3vl", false, 255}, {"llama-embed", false, 255}, {"nomic-bert-moe", false, 2},
      {"command-r", false, 0},
  };
  for (const Case& c : cases) {
    const auto arch = c.arch ? std::optional<std::string_view>(*c.arch) : std::nullopt;
    EXPECT_EQ(classify_gguf_architecture(arch, c.pooling), c.category) << c.arch.value_or("-");
  }
}

TEST(ModelsRegistryGguf, QuantLabels) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Qwen3-8B-Q4_K_M.gguf", "Q4_K_M"},
      {"model-iq3_xxs.gguf", "IQ3_XXS"},
      {"model.bf16.gguf", "BF16"},
      {"latest", ""},
      {"x-Q2_K_S.gguf", "Q2_K_S"},
      {"x-Q4_K_L.gguf", ""},
      {"x-IQ1_M.gguf", ""},
      {"f16", "F16"},
  };
  for (const auto& [name, label] : cases) EXPECT_EQ(detect_quant_label(name), label) << name;
}

TEST(ModelsRegistryGguf, RunIdSlugs) {
  struct Case {
    std::string name, quant;
    std::optional<std::string> slug;
  };
  std::string dash_at_128 = std::string(127, 'a') + "/" + "bbb";
  const std::vector<Case> cases{
      {"Qwen/Qwen3-8B-GGUF", "Q4_K_M", "qwen-qwen3-8b-gguf-q4_k_m"},
      {"  Café Model  ", "", "caf-model"},
      {"---", "", std::nullopt},
      {".hidden", "", "hidden"},
      {"", "", std::nullopt},
      {std::string(200, 'A'), "", std::string(128, 'a')},
      {dash_at_128, "", std::string(127, 'a')},
      {"a:b\\c", "", "a-b-c"},
  };
  for (const Case& c : cases) EXPECT_EQ(slugify_run_id(c.name, c.quant), c.slug) << c.name;

  const std::vector<std::pair<std::string, std::optional<std::string>>> files{
      {"D:\\models\\Llama-3.2-3B-Instruct.Q8_0.gguf", "llama-3.2-3b-instruct.q8_0"},
      {"/m/x/Qwen3-8B-Q4_K_M.gguf", "qwen3-8b-q4_k_m"},
      {"/m/.hidden", "hidden"},
      {"/m/dir/", std::nullopt},
      {"/m/a.b.c", "a.b"},
  };
  for (const auto& [path, slug] : files) EXPECT_EQ(run_id_from_file_name(path), slug) << path;
}

}  // namespace
}  // namespace ardvex::models
