// The capability matrix.
#include "engine/abilities.hpp"

#include <gtest/gtest.h>

#include "../support/fake_directory.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "fake_backend.hpp"

namespace ardvex::cli {
namespace {

using resolution::Category;

std::map<std::string, std::optional<std::string>> models_of(const std::vector<AbilityEntry>& entries) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& e : entries) out[e.ability] = e.model;
  return out;
}

TEST(CliAbilities, EntriesInFixedOrder) {
  const auto empty = build_ability_entries({}, {}, {});
  ASSERT_EQ(empty.size(), 6u);
  const char* order[] = {"translate", "asr", "ocr", "chat", "embed", "code_agent"};
  const char* labels[] = {"翻译", "语音识别", "OCR", "通用对话", "嵌入检索", "编程·Agent"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(empty[i].ability, order[i]);
    EXPECT_EQ(empty[i].label, labels[i]);
    EXPECT_FALSE(empty[i].available);
    EXPECT_EQ(empty[i].model, std::nullopt);
  }
  EXPECT_EQ(records::abilities_document(ability_records(empty))["abilities"][0].dump(),
            R"({"ability":"translate","available":false,"label":"翻译","model":null})");

  // A code model serves both chat and code_agent; a user default only counts
  // when it is an installed candidate of an accepted kind.
  const auto entries = build_ability_entries(
      {{"code:1", Category::CodeAgent}, {"ocr:a", Category::Ocr}, {"ocr:b", Category::Ocr}},
      {Category::Embed}, {{"ocr", "ocr:b"}, {"chat", "ocr:a"}, {"asr", "asr:missing"}});
  const auto models = models_of(entries);
  EXPECT_EQ(models.at("chat"), "code:1");
  EXPECT_EQ(models.at("code_agent"), "code:1");
  EXPECT_EQ(models.at("ocr"), "ocr:b");
  EXPECT_EQ(models.at("asr"), std::nullopt);
  EXPECT_TRUE(entries[4].available);  // embed: a fine-tuned embed model, no curated one
  EXPECT_EQ(entries[4].model, std::nullopt);
  EXPECT_FALSE(entries[1].available);
}

TEST(CliAbilities, MatrixFromTheLibrary) {
  testing::TempHome home;
  testing::TempDir dir;
  serve::test::FakeDirectory directory;
  auto chat = serve::test::catalog_entry("fam:chat", Category::Chat);
  auto vision = serve::test::catalog_entry("fam:vision", Category::Ocr);
  vision.accepts_images = true;
  auto not_ready = serve::test::catalog_entry("fam:soon", Category::Embed);
  not_ready.ready = false;
  directory.catalog = {chat, vision, not_ready, serve::test::catalog_entry("fam:asr", Category::Asr)};
  directory.installed = {{"fam:soon", "/x"}, {"fam:asr", "/y"}};
  const auto ft_file = serve::test::touch(dir.path() / "ft.gguf");
  directory.custom = {{"ft-chat", "fam:chat", ft_file},
                      {"ft-missing", "fam:chat", dir.path() / "absent.gguf"},
                      {"ft-vision", "fam:vision", ft_file}};
  Config config = default_config();
  config.default_models = {{"asr", "fam:asr"}, {"ocr", "fam:vision"}};
  ASSERT_TRUE(save_config(config).has_value());

  auto entries = build_abilities_matrix(directory);
  auto models = models_of(entries);
  EXPECT_EQ(models.at("asr"), "fam:asr");
  EXPECT_EQ(models.at("embed"), std::nullopt);  // installed but not ready
  EXPECT_TRUE(entries[3].available);            // chat through the fine-tuned model
  EXPECT_FALSE(entries[2].available);           // the vision fine-tune has no projector
  directory.projectors["fam:vision"] = dir.path() / "mmproj.gguf";
  entries = build_abilities_matrix(directory);
  EXPECT_TRUE(entries[2].available);
  EXPECT_EQ(entries[2].model, std::nullopt);

  // An unreadable registry leaves the curated models only.
  directory.custom_registry_error = "损坏";
  entries = build_abilities_matrix(directory);
  EXPECT_FALSE(entries[3].available);
  EXPECT_TRUE(entries[1].available);
}

}  // namespace
}  // namespace ardvex::cli
