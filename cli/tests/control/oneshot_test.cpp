// `run` in this process with a stand-in model library: which refusals come
// before anything is loaded, the download consent, the input rules, and a
// real answer from the tiny model through an in-memory output.
#include "commands/run/oneshot.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../support/local_file_directory.hpp"
#include "ardvex/settings/model_settings.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "common/yes_answer.hpp"

namespace ardvex::cli {
namespace {

using resolution::CatalogEntry;
using resolution::Category;

// A library whose catalog knows a few entries; nothing is installed except
// what `installed` names, and a download only records that it was asked for.
class StubLibrary : public serve::LocalFileDirectory {
 public:
  std::vector<CatalogEntry> catalog;
  std::optional<std::filesystem::path> installed_weights;  // where any fetch lands
  mutable int fetches = 0;

  std::optional<CatalogEntry> find_catalog_model(std::string_view name) const override {
    for (const CatalogEntry& e : catalog) {
      if (e.id == name) return e;
    }
    return std::nullopt;
  }
  std::expected<resolution::ModelArgument, std::string> resolve_model_argument(
      std::string_view name) const override {
    if (auto e = find_catalog_model(name)) return resolution::NotInstalled{*e};
    return LocalFileDirectory::resolve_model_argument(name);
  }
  std::expected<std::filesystem::path, std::string> fetch_and_locate_weights(
      const CatalogEntry&) const override {
    ++fetches;
    if (installed_weights) return *installed_weights;
    return std::unexpected(std::string("no network in tests"));
  }
};

CatalogEntry entry(std::string id, Category category) {
  CatalogEntry e;
  e.id = std::move(id);
  e.run_id = e.id;
  e.category = category;
  return e;
}

struct Captured {
  std::FILE* file = std::tmpfile();
  ~Captured() { std::fclose(file); }
  std::string text() {
    std::fflush(file);
    std::rewind(file);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, n);
    return out;
  }
};

TEST(CliRun, RefusesBeforeLoadingWithTheReasonThatApplies) {
  ardvex::testing::TempHome home;
  StubLibrary library;
  library.catalog = {entry("qwen", Category::Chat), entry("ocr1", Category::Ocr),
                     entry("asr1", Category::Asr)};
  library.catalog[1].is_onnx_ocr = true;
  library.catalog[2].is_asr = true;
  CatalogEntry companion = entry("aligner", Category::Asr);
  companion.companion = true;
  CatalogEntry too_new = entry("future", Category::Chat);
  too_new.engine_too_old = "需要更新的引擎";
  library.catalog.push_back(companion);
  library.catalog.push_back(too_new);
  const std::string model = ardvex::testing::tiny_chat_model().string();

  struct Case {
    std::string target;
    std::optional<std::string> input;
    bool yes;
    bool terminal;
    std::string stdin_text;
    std::optional<bool> answer;  // the terminal's answer to the download question
    std::string error;
    int fetches;
  };
  const Case cases[] = {
      {"aligner", "x", false, false, "", std::nullopt,
       "aligner 是「字级时间戳增强」companion、非独立转写/推理模型；请用 Qwen3-ASR 转写（serve verbose_json "
       "+ "
       "timestamp_granularities[]=word 自动配本模型出字级时间戳）",
       0},
      {"future", "x", false, false, "", std::nullopt, "需要更新的引擎", 0},
      {"ocr1", std::nullopt, false, false, "", std::nullopt,
       "文档 OCR 需图片文件：`ardvex run ocr1 <图片.png/jpg>`", 0},
      {"asr1", std::nullopt, false, false, "", std::nullopt,
       "语音识别需音频文件：`ardvex run asr1 <音频.wav/mp3/flac>`", 0},
      {"qwen", "hi", false, false, "", std::nullopt,
       "qwen 尚未下载。先运行 `ardvex download qwen`，或加 -y 自动下载", 0},
      {"qwen", "hi", false, true, "", false, "qwen 尚未下载。先运行 `ardvex download qwen`，或加 -y 自动下载",
       0},
      {"qwen", "hi", false, true, "", true, "no network in tests", 1},
      {"qwen", "hi", true, false, "", std::nullopt, "no network in tests", 1},
      {"nope", "hi", false, false, "", std::nullopt,
       "未知模型: nope（`ardvex list` 查看精选库；或直接给 .gguf 路径）", 0},
      {"/no/such/model.gguf", "hi", false, false, "", std::nullopt, "模型文件不存在：/no/such/model.gguf", 0},
      {model, std::nullopt, false, true, "", std::nullopt,
       "缺少输入：`ardvex run <模型> \"文本\"` 或 `echo 文本 | ardvex run <模型>`", 0},
      {model, " \t\n", false, false, "", std::nullopt,
       "输入为空：`ardvex run <模型> \"你的文本\"` 或 `echo 文本 | ardvex run <模型>`", 0},
      {model, std::nullopt, false, false, "  \n", std::nullopt,
       "输入为空：`ardvex run <模型> \"你的文本\"` 或 `echo 文本 | ardvex run <模型>`", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.input.value_or("<stdin>"));
    library.fetches = 0;
    std::istringstream in(c.stdin_text);
    Captured out;
    std::vector<std::string> prompts;
    OneshotIo io;
    io.in = &in;
    io.in_is_terminal = c.terminal;
    io.out = out.file;
    io.confirm = [&](std::string_view prompt) -> CommandResult<bool> {
      prompts.emplace_back(prompt);
      return c.answer.value_or(false);
    };
    auto result = run_oneshot_with(library, c.target, c.input, false, c.yes, io);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(library.fetches, c.fetches);
    EXPECT_EQ(out.text(), "");
    if (c.answer) {
      EXPECT_EQ(prompts, std::vector<std::string>{"模型 qwen 尚未下载，现在通过 ModelScope 下载？[Y/n] "});
    } else {
      EXPECT_TRUE(prompts.empty());
    }
  }
}

TEST(CliRun, ConfirmationAndVectorFormsFollowTheirRules) {
  struct Answer {
    std::string text;
    bool yes;
  };
  for (const Answer& a : {Answer{"", true}, Answer{"  Y \n", true}, Answer{"YES", true},
                          Answer{"yes please", false}, Answer{"n", false}, Answer{"no", false}}) {
    EXPECT_EQ(is_yes_answer(a.text), a.yes) << a.text;
  }
  EXPECT_EQ(compact_vector_json({0.1f, -2.0f, 1e-8f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()}),
            "[0.1,-2,1e-08,null,null]");
  EXPECT_EQ(compact_vector_json({}), "[]");
}

TEST(CliRun, DownloadedCatalogModelAnswersAsJson) {
  ardvex::testing::TempHome home;
  StubLibrary library;
  library.catalog = {entry("tiny", Category::Chat)};
  library.installed_weights = ardvex::testing::tiny_chat_model();
  // A short answer: the user's saved maximum for this model applies to runs.
  auto store = settings::open_model_settings_store();
  ASSERT_TRUE(store);
  ASSERT_TRUE(
      settings::set_model_setting(*store, "tiny", settings::ModelSettingKey::MaxOutputTokens, uint32_t{4}));
  std::istringstream in("");
  Captured out;
  OneshotIo io;
  io.in = &in;
  io.out = out.file;
  auto result = run_oneshot_with(library, "tiny", "hi", true, true, io);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(library.fetches, 1);
  const auto record = nlohmann::json::parse(out.text());
  EXPECT_EQ(record["model"], "tiny");
  EXPECT_TRUE(record["content"].is_string());
  const auto& usage = record["usage"];
  EXPECT_GT(usage["prompt_tokens"].get<uint64_t>(), 0u);
  EXPECT_LE(usage["completion_tokens"].get<uint64_t>(), 4u);
  EXPECT_EQ(usage["total_tokens"].get<uint64_t>(),
            usage["prompt_tokens"].get<uint64_t>() + usage["completion_tokens"].get<uint64_t>());
}

}  // namespace
}  // namespace ardvex::cli
