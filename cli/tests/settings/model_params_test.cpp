// Per-model parameters: which key a model's overrides live under, the
// checks of `config model set`, and the rows of `config model show`.
#include "commands/config_cmd/model_params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "ardvex/common/profiles.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/settings/model_settings.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::cli::config_cmd {
namespace {

namespace fs = std::filesystem;
using settings::ModelSettingKey;
using settings::ModelSettings;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::pair<std::string, std::string>> values(const std::vector<ParamRow>& rows) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& r : rows) out.emplace_back(r.key, r.value);
  return out;
}

TEST(CliModelParams, ValuesAreCheckedAgainstTheirRanges) {
  struct Case {
    std::string key, value;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"temperature", "2", ""},
      {"TEMP", "0", ""},
      {"temperature", "2.5", "2.5 超出范围 [0, 2]"},
      {"temperature", "-0.1", "-0.1 超出范围 [0, 2]"},
      {"temperature", "nan", "nan 超出范围 [0, 2]"},
      {"temperature", "warm", "不是有效小数: warm（含非法字符）"},
      {"temperature", " 1", "不是有效小数:  1（含非法字符）"},
      {"top_p", "1.01", "1.01 超出范围 [0, 1]"},
      {"top-k", "-1", "-1 超出范围 [0, 2147483647]"},
      {"top-k", "+40", ""},
      {"top-k", "2147483648", "不是有效整数: 2147483648（超出该类型可表示的范围）"},
      {"repeat-last-n", "1.5", "不是有效整数: 1.5（含非法字符）"},
      {"repeat-penalty", "0", "0 超出范围 [0.01, 4]"},
      {"repeat-penalty", "4", ""},
      {"n-ctx", "511", "511 超出范围 [512, 4294967295]"},
      {"n_ctx", "512", ""},
      {"n-ctx", "-512", "不是有效非负整数: -512（含非法字符）"},
      {"n-ctx", "4294967296", "4294967296 超出范围 [512, 4294967295]"},
      {"max-out", "0", "0 超出范围 [1, 4294967295]"},
      {"max-output-tokens", "", "不是有效正整数: （空值）"},
      {"thinking", "ON", ""},
      {"enable_thinking", "maybe", "thinking 需 true/false（或 on/off）: maybe"},
      {"seed", "1",
       "未知参数: seed（采样类 temperature/top-p/top-k/repeat-last-n/repeat-penalty/thinking；通用 n-ctx 与 "
       "max-output-tokens——后者嵌入类除外）"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_param_value(c.key, c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.key << "=" << c.value << ": " << parsed.error().message();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.key << "=" << c.value;
      EXPECT_EQ(parsed.error().message(), c.error);
    }
  }
  EXPECT_EQ(std::get<bool>(parse_param_value("thinking", "ON")->value), true);
  EXPECT_EQ(std::get<uint32_t>(parse_param_value("n-ctx", "+4096")->value), 4096u);
}

TEST(CliModelParams, RowsShowEffectiveValuesAndTheirSources) {
  // Nothing set: the built-in values, which differ between serve and run.
  const auto serve_rows =
      param_rows_for_category(resolution::Category::Chat, std::nullopt, std::nullopt, resolution::kServeBuiltins);
  EXPECT_EQ(values(serve_rows),
            (std::vector<std::pair<std::string, std::string>>{{"max-output-tokens", "8192"},
                                                              {"temperature", "0.7"},
                                                              {"top-p", "0.9"},
                                                              {"top-k", "0"},
                                                              {"repeat-last-n", "64"},
                                                              {"repeat-penalty", "1.1"},
                                                              {"n-ctx", "32768"},
                                                              {"thinking", "模板默认"}}));
  for (const auto& r : serve_rows) EXPECT_EQ(r.source, ParamSource::Builtin) << r.key;
  const auto run_rows =
      param_rows_for_category(resolution::Category::Chat, std::nullopt, std::nullopt, resolution::kRunBuiltins);
  EXPECT_EQ(run_rows[0].value, "2048");
  EXPECT_EQ(run_rows[1].value, "0");
  EXPECT_EQ(run_rows[2].value, "0.8");

  ModelSettings factory;
  factory.temperature = 3.0f;
  factory.top_k = 0;
  factory.max_output_tokens = 4096;
  ModelSettings user;
  user.n_ctx = 100;
  user.max_output_tokens = 0;
  user.top_p = std::nanf("");
  const auto rows = param_rows_for_category(resolution::Category::Chat, factory, user, resolution::kServeBuiltins);
  EXPECT_EQ(rows[0].value, "4096");  // a user max of 0 counts as unset
  EXPECT_EQ(rows[0].source, ParamSource::Factory);
  EXPECT_EQ(rows[1].value, "2");  // a factory temperature of 3 is used as 2
  EXPECT_EQ(rows[1].source, ParamSource::Factory);
  EXPECT_EQ(rows[2].value, "0.9");  // a NaN override does not count
  EXPECT_EQ(rows[2].source, ParamSource::Builtin);
  EXPECT_EQ(rows[3].source, ParamSource::Factory);  // top-k names the factory even when it ignores 0
  EXPECT_EQ(rows[6].value, "512");
  EXPECT_EQ(rows[6].source, ParamSource::User);

  EXPECT_EQ(values(param_rows_for_category(resolution::Category::Embed, std::nullopt, std::nullopt,
                                           resolution::kServeBuiltins)),
            (std::vector<std::pair<std::string, std::string>>{{"n-ctx", "8192"}}));
  EXPECT_EQ(
      values(
          param_rows_for_category(resolution::Category::Asr, std::nullopt, std::nullopt, resolution::kServeBuiltins)),
      (std::vector<std::pair<std::string, std::string>>{{"n-ctx", "16384"}, {"max-output-tokens", "2048"}}));
  ModelSettings zero_max;
  zero_max.max_output_tokens = 0;
  const auto ocr =
      param_rows_for_category(resolution::Category::Ocr, std::nullopt, zero_max, resolution::kServeBuiltins);
  EXPECT_EQ(ocr[1].value, "1");
  EXPECT_EQ(ocr[1].source, ParamSource::User);
}

TEST(CliModelParams, WarningsForValuesWithoutEffectAndLargeContexts) {
  EXPECT_EQ(param_warnings("temperature", ModelSettingKey::Temperature, 0.5f, resolution::Category::Ocr),
            std::vector<std::string>{"⚠ 「temperature」对 Ocr 类模型不生效（该类适用：n-ctx, "
                                     "max-output-tokens）。设置会存但不影响推理。"});
  EXPECT_EQ(param_warnings("max-out", ModelSettingKey::MaxOutputTokens, uint32_t{5}, resolution::Category::Embed),
            std::vector<std::string>{
                "⚠ 「max-out」对 Embed 类模型不生效（该类适用：n-ctx）。设置会存但不影响推理。"});
  EXPECT_TRUE(
      param_warnings("max-out", ModelSettingKey::MaxOutputTokens, uint32_t{5}, resolution::Category::Asr).empty());
  EXPECT_EQ(param_warnings("n-ctx", ModelSettingKey::NCtx, uint32_t{8193}, resolution::Category::Embed),
            std::vector<std::string>{"⚠ 上下文（n-ctx=8193）设得越大越占内存，且不会超过模型本身的上限。"});
  EXPECT_TRUE(param_warnings("n-ctx", ModelSettingKey::NCtx, uint32_t{32768}, resolution::Category::Chat).empty());
}

class CliModelParamsTargets : public ::testing::Test {
 protected:
  ardvex::testing::TempHome home_;
};

TEST_F(CliModelParamsTargets, ModelsResolveToTheKeysTheServerReads) {
  const auto& catalog = models::builtin_catalog_models();
  const models::CatalogModel* embed = nullptr;
  for (const auto& m : catalog) {
    if (!embed && m.category == models::Category::embed && !m.aliases.empty()) embed = &m;
  }
  ASSERT_NE(embed, nullptr);
  auto by_alias = resolve_param_target(embed->aliases.front());
  ASSERT_TRUE(by_alias) << by_alias.error().message;
  EXPECT_EQ(by_alias->key, models::format_family_variant_run_id(*embed));
  EXPECT_EQ(by_alias->category, resolution::Category::Embed);
  EXPECT_TRUE(by_alias->factory.has_value());

  const auto profile = resolve_active_profile_dir();
  ASSERT_TRUE(profile);
  write_file(*profile / "custom-models.json",
             R"({"version":1,"models":[{"id":"my-ft","name":"n","recipe_id":"r","base_id":")" + embed->id +
                 R"(","job_id":"j","gguf":"model.gguf","sha256":"","bytes":1,"created_at":"2026-01-01"},)"
                 R"({"id":"orphan-ft","name":"n","recipe_id":"r","base_id":"gone-model","job_id":"j",)"
                 R"("gguf":"m.gguf","sha256":"","bytes":1,"created_at":"2026-01-01"}]})");
  write_file(
      *profile / "imported-models.json",
      R"({"version":1,"models":[{"id":"imp-1","name":"imp","source":"本地文件","quant":"Q8_0",)"
      R"("category":"asr","gguf_path":"/nowhere/a.gguf","sha256":"","bytes":1,"imported_at":1},)"
      R"({"id":"imp-2","name":"imp","source":"本地文件","quant":"Q8_0",)"
      R"("category":"painting","gguf_path":"/nowhere/b.gguf","sha256":"","bytes":1,"imported_at":1}]})");

  auto custom = resolve_param_target("my-ft");
  ASSERT_TRUE(custom) << custom.error().message;
  EXPECT_EQ(custom->key, "my-ft");
  EXPECT_EQ(custom->category, resolution::Category::Embed);
  EXPECT_EQ(custom->factory, by_alias->factory);

  auto orphan = resolve_param_target("orphan-ft");
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message, "专属模型「orphan-ft」的底模 gone-model 不在精选库，无法解析适用参数集");
  EXPECT_EQ(orphan.error().own_key, "orphan-ft");

  EXPECT_EQ(resolve_param_target("imp-1")->category, resolution::Category::Asr);
  EXPECT_EQ(resolve_param_target("/nowhere/a.gguf")->key, "imp-1");
  EXPECT_EQ(resolve_param_target("imp-2")->category, resolution::Category::Chat);
  EXPECT_FALSE(resolve_param_target("imp-2")->factory);

  auto unknown = resolve_param_target_checked("nobody");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(
      unknown.error().message(),
      "未知模型 id: nobody（`ardvex list` 查精选库；`ardvex finetune models` 查微调专属模型；`ardvex import "
      "list` 查本机导入模型）");

  // `run` reads the row of the resolved key and never fails.
  auto store = settings::open_model_settings_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(settings::set_model_setting(*store, by_alias->key, ModelSettingKey::NCtx, uint32_t{300}));
  std::ostringstream err;
  EXPECT_EQ(resolution::run_embedding_context(embed->aliases.front(), err), 512u);
  EXPECT_EQ(resolution::run_embedding_context("nobody", err), 8192u);
  EXPECT_EQ(err.str(), "");

  write_file(*profile / "custom-models.json", "{ damaged");
  EXPECT_EQ(resolution::run_embedding_context("my-ft", err), 8192u);
  EXPECT_TRUE(err.str().starts_with("警告：解析模型 my-ft 的参数覆盖键失败，本次用默认参数")) << err.str();
}

}  // namespace
}  // namespace ardvex::cli::config_cmd
