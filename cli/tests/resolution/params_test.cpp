// The merge of request values, user overrides and catalog defaults.
#include <gtest/gtest.h>

#include <cmath>

#include "../support/fake_directory.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine/resolution/params.hpp"

namespace ardvex::resolution {
namespace {

using settings::ModelSettings;

TEST(ServeResolveParams, ChatMergeTable) {
  ModelSettings factory;
  factory.temperature = 3.0f;  // out of range in the catalog: clamped
  factory.top_k = 0;           // not above 0: ignored
  factory.repeat_last_n = -5;
  factory.max_output_tokens = 4096;
  factory.enable_thinking = false;
  ModelSettings user;
  user.max_output_tokens = 0;  // 0 falls through
  user.n_ctx = 300;
  user.top_k = -3;
  user.top_p = std::nanf("");

  struct Case {
    const char* name;
    std::optional<ModelSettings> factory, user;
    RequestParams request;
    GenerationParams expected;
  };
  const Case cases[] = {
      {"built-in values",
       std::nullopt,
       std::nullopt,
       {},
       {8192, 0.7f, 0.9f, 0, 64, 1.1f, 32768, std::nullopt}},
      {"layers", factory, user, {}, {4096, 2.0f, 0.9f, 0, 0, 1.1f, 512, false}},
      {"request wins and is clamped",
       factory,
       user,
       {0, 3.5f, -1.0f, true},
       {0, 2.0f, 0.0f, 0, 0, 1.1f, 512, true}},
      {"a request's top_k wins over the user's", factory, user, {{}, {}, {}, {}, 1},
       {4096, 2.0f, 0.9f, 1, 0, 1.1f, 512, false}},
      {"a request's repeat_penalty and min_p count", factory, user,
       {{}, {}, {}, {}, {}, 0.25f, 1.3f},
       {4096, 2.0f, 0.9f, 0, 0, 1.3f, 512, false, 0.25f}},
      {"a request's sampling values are clamped", std::nullopt, std::nullopt,
       {{}, {}, {}, {}, {}, 7.0f, 9.0f},
       {8192, 0.7f, 0.9f, 0, 64, 4.0f, 32768, std::nullopt, 1.0f}},
      {"NaN request does not count",
       std::nullopt,
       std::nullopt,
       {std::nullopt, std::nanf(""), std::nullopt, std::nullopt},
       {8192, 0.7f, 0.9f, 0, 64, 1.1f, 32768, std::nullopt}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_generation_params(c.factory, c.user, c.request, kServeBuiltins), c.expected) << c.name;
  }
  ModelSettings penalties;
  penalties.repeat_penalty = 9.0f;
  penalties.top_k = 40;
  penalties.repeat_last_n = 128;
  const auto p = merge_generation_params(penalties, std::nullopt, {}, kRunBuiltins);
  EXPECT_EQ(p.repeat_penalty, 4.0f);
  RequestParams gentle;
  gentle.repeat_penalty = 1.0f;
  EXPECT_EQ(merge_generation_params(penalties, penalties, gentle, kRunBuiltins).repeat_penalty, 1.0f)
      << "the request's own value wins over the catalog's and the user's";
  EXPECT_EQ(p.top_k, 40);
  EXPECT_EQ(p.repeat_last_n, 128);
  EXPECT_EQ(p.max_tokens, 2048u);
  EXPECT_EQ(p.temperature, 0.0f);
}

TEST(ServeResolveParams, RecognitionAndContextLimits) {
  ModelSettings zero_max;
  zero_max.max_output_tokens = 0;
  EXPECT_EQ(ocr_asr_limits(std::nullopt, std::nullopt, 4096, 16384),
            (std::pair<uint64_t, uint32_t>{4096, 16384}));
  EXPECT_EQ(ocr_asr_limits(std::nullopt, zero_max, 2048, 16384), (std::pair<uint64_t, uint32_t>{1, 16384}));
  ModelSettings small_ctx;
  small_ctx.n_ctx = 100;
  EXPECT_EQ(effective_n_ctx(std::nullopt, small_ctx, 8192), 512u);
  EXPECT_EQ(effective_n_ctx(small_ctx, std::nullopt, 8192), 512u);
}

TEST(ServeResolveParams, SourcesFollowTheRequestedName) {
  testing::TempHome home;
  SettingsHandle handle;
  auto store = settings::open_model_settings_store_at(home.path() / "ardvex.sqlite");
  ASSERT_TRUE(store.has_value()) << store.error().context;
  handle.store = std::move(*store);
  ASSERT_TRUE(
      settings::set_model_setting(*handle.store, "fam:chat", settings::ModelSettingKey::Temperature, 0.3f));
  ASSERT_TRUE(
      settings::set_model_setting(*handle.store, "ft-1", settings::ModelSettingKey::NCtx, uint32_t{2048}));

  serve::test::FakeDirectory directory;
  auto chat = serve::test::catalog_entry("fam:chat", Category::Chat);
  chat.defaults.max_output_tokens = 1000;
  chat.defaults.n_ctx = 4096;
  directory.catalog = {chat, serve::test::catalog_entry("fam:ocr", Category::Ocr)};
  directory.custom = {{"ft-1", "fam:chat", "/x/ft.gguf"}, {"ft-2", "gone:base", "/x/ft2.gguf"}};

  struct Case {
    std::optional<std::string> requested;
    uint64_t max_tokens;
    float temperature;
    uint32_t n_ctx;
  };
  const Case cases[] = {
      {"fam:chat", 1000, 0.3f, 4096},  // catalog defaults and the user's override
      {"ft-1", 1000, 0.7f, 2048},      // the base model's defaults, its own override
      {"ft-2", 8192, 0.7f, 32768},     // base unknown: built-in values
      {"default", 8192, 0.7f, 32768},  // "default" gets the built-in values
      {"/some/path.gguf", 8192, 0.7f, 32768},
      {std::nullopt, 8192, 0.7f, 32768},
  };
  for (const auto& c : cases) {
    const auto p = resolve_chat_generation_params(directory, &handle, c.requested, {});
    EXPECT_EQ(p.max_tokens, c.max_tokens) << c.requested.value_or("none");
    EXPECT_EQ(p.temperature, c.temperature) << c.requested.value_or("none");
    EXPECT_EQ(p.n_ctx, c.n_ctx) << c.requested.value_or("none");
  }
  EXPECT_EQ(resolve_embedding_params(directory, &handle, std::nullopt), 8192u);
  EXPECT_EQ(resolve_ocr_asr_generation_params(directory, &handle, "fam:ocr", false),
            (std::pair<uint64_t, uint32_t>{4096, 16384}));
  EXPECT_EQ(resolve_ocr_asr_generation_params(directory, &handle, "fam:ocr", true),
            (std::pair<uint64_t, uint32_t>{2048, 16384}));
  // Without a store the overrides are gone but nothing fails.
  EXPECT_EQ(resolve_chat_generation_params(directory, nullptr, "fam:chat", {}).temperature, 0.7f);
}

}  // namespace
}  // namespace ardvex::resolution

namespace ardvex::resolution {
namespace {

TEST(ServeResolveParams, CatalogContextIsCappedByTheTrainedContext) {
  serve::test::FakeDirectory directory;
  auto chat = serve::test::catalog_entry("fam:chat", Category::Chat);
  auto small = serve::test::catalog_entry("fam:small", Category::Chat);
  small.defaults.n_ctx = 2048;
  auto absent = serve::test::catalog_entry("fam:absent", Category::Chat);
  directory.catalog = {chat, small, absent};
  directory.installed = {{"fam:chat", testing::tiny_chat_model()}, {"fam:small", testing::tiny_chat_model()}};
  // The tiny model was trained for 4096 tokens.
  EXPECT_EQ(catalog_model_context_size(directory, nullptr, chat), 4096u);
  EXPECT_EQ(catalog_model_context_size(directory, nullptr, small), 2048u);
  EXPECT_EQ(catalog_model_context_size(directory, nullptr, absent), 32768u);  // not installed: not capped
}

}  // namespace
}  // namespace ardvex::resolution
