// `import add`, `ignore` and `set-capability` run in this process on the
// generated tiny models: refusals before anything is copied, the prompts,
// the repair of a lost registration and the guarded `--move`.
#include "commands/import_cmd/import_cmd.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ardvex/common/profiles.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/models_root.hpp"
#include "ardvex/models/store_installed.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine/import_registry.hpp"

namespace fs = std::filesystem;

namespace ardvex::cli::import_cmd {
namespace {

class CliImportAdd : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v :
         {"OLLAMA_MODELS", "HF_HUB_CACHE", "HF_HOME", "MODELSCOPE_CACHE", "ARDVEX_MODELS_DIR"})
      ::unsetenv(v);
    fs::create_directories(sources());
    fs::copy_file(ardvex::testing::tiny_chat_model(), model());
  }
  fs::path sources() const { return home_.path() / "downloads"; }
  fs::path model() const { return sources() / "tiny-chat.gguf"; }

  CommandResult<> add(AddOptions options, std::string answers = "", bool interactive = false) {
    out_.str("");
    err_.str("");
    in_.clear();
    in_.str(std::move(answers));
    return run_import_add(options, ImportIo{&out_, &err_, &in_, interactive});
  }

  ardvex::testing::TempHome home_;
  std::ostringstream out_;
  std::ostringstream err_;
  std::istringstream in_;
};

TEST_F(CliImportAdd, RefusesBeforeCopyingAnything) {
  std::ofstream(sources() / "notes.gguf") << "not a model";
  const std::string known = models::builtin_catalog_models().front().id;
  struct Case {
    AddOptions options;
    std::string error;
  };
  const std::vector<Case> cases{
      {{.path = (sources() / "notes.gguf").string()}, "无法导入：不是有效的 GGUF 文件（可能损坏或不完整）"},
      {{.path = (sources() / "missing.gguf").string()},
       "源 GGUF 路径不存在: " + (sources() / "missing.gguf").string()},
      {{.path = model().string(), .id = "Default"}, "id 不能为保留名 `default`（用 --id 换个名）"},
      {{.path = model().string(), .id = "my-mmproj"},
       "运行 id 不能含 `mmproj`（会让主权重被当成多模态编码器）: my-mmproj（用 --id 换个名）"},
      {{.path = model().string(), .id = "a/b"},
       "非法运行 id（空 / 含 / \\ : / 前导 . / 过长）: a/b（用 --id 指定合法 slug）"},
      {{.path = model().string(), .id = known}, "id 与精选库撞名: " + known + "（用 --id 换个名）"},
      {{.path = model().string(), .move = true},
       "--move 会删除源文件 " + model().string() + "，非交互环境请加 -y 确认"},
      {{.path = model().string(), .mmproj = model().string()},
       "这个文件不是多模态投影器（mmproj）: " + model().string() +
           "——`--mmproj` 要传的是编码器文件，不是主权重"},
  };
  for (const auto& c : cases) {
    const auto result = add(c.options);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().message(), c.error);
  }
  EXPECT_FALSE(fs::exists(models::resolve_models_root()));
  EXPECT_TRUE(load_imported_models()->models.empty());
}

TEST_F(CliImportAdd, AnsweringNoAtTheMovePromptCancels) {
  const auto result = add({.path = model().string(), .move = true}, " N \n", true);
  ASSERT_TRUE(result) << result.error().render();
  EXPECT_NE(err_.str().find("落地后将删除源文件 " + model().string()), std::string::npos);
  EXPECT_TRUE(err_.str().ends_with("已取消。\n"));
  EXPECT_FALSE(models::is_model_installed("tiny-chat"));
  EXPECT_TRUE(fs::exists(model()));
}

// The source is deleted only when the stored copy holds exactly its bytes.
TEST_F(CliImportAdd, MoveKeepsTheSourceWhenTheCopyDiffers) {
  AddOptions options{.path = model().string(), .move = true, .yes = true};
  options.after_copy = [](const fs::path& staged) {
    std::fstream f(staged, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-1, std::ios::end);
    f.put('\x5a');
  };
  const auto result = add(options);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with(
      "导入后校验失败（源文件可能在导入过程中被替换）：复制件的 SHA-256 "))
      << result.error().message();
  EXPECT_TRUE(result.error().message().ends_with("不一致（源文件未删除）"));
  EXPECT_TRUE(fs::exists(model()));
  EXPECT_FALSE(models::is_model_installed("tiny-chat"));
  EXPECT_TRUE(load_imported_models()->models.empty());

  // An intact copy lets the source go.
  const auto moved = add({.path = model().string(), .move = true, .yes = true, .json = true});
  ASSERT_TRUE(moved) << moved.error().render();
  const auto doc = nlohmann::json::parse(out_.str());
  EXPECT_EQ(doc["id"], "tiny-chat");
  EXPECT_EQ(doc["reclaimedSource"], true);
  EXPECT_EQ(doc["category"], "chat");
  EXPECT_FALSE(fs::exists(model()));
  EXPECT_TRUE(models::is_model_installed("tiny-chat"));
}

TEST_F(CliImportAdd, ASecondAddIsRefusedAndALostRegistrationIsRepaired) {
  ASSERT_TRUE(add({.path = model().string()}));
  EXPECT_TRUE(out_.str().starts_with("✓ 已导入 tiny-chat · ")) << out_.str();
  EXPECT_NE(out_.str().find(" · 源保留\n  运行：ardvex run tiny-chat\n"), std::string::npos) << out_.str();
  const auto again = add({.path = model().string()});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "tiny-chat 已导入（如需覆盖先 `ardvex rm tiny-chat`）");

  fs::remove(*resolve_active_profile_dir() / kRegistryFile);
  ASSERT_TRUE(add({.path = model().string(), .json = true}));
  EXPECT_EQ(out_.str(), "{\"category\":\"chat\",\"id\":\"tiny-chat\",\"ok\":true,\"repaired\":true}\n");
  const auto entry = find_imported_model("tiny-chat").value();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->source, "本地文件");
  EXPECT_TRUE(entry->sha256.empty());
  EXPECT_TRUE(fs::exists(entry->gguf_path));
}

TEST_F(CliImportAdd, IgnoreAndCapabilityReportWhatTheyDid) {
  std::ostringstream out;
  ASSERT_TRUE(run_import_ignore({"A", "A"}, false, false, out));
  EXPECT_EQ(out.str(), "✓ 已暂不导入 2 个候选（`ardvex import ignore --undo` 可恢复提醒）\n");
  out.str("");
  ASSERT_TRUE(run_import_ignore({"A", "B"}, true, true, out));
  EXPECT_EQ(out.str(), "{\"changed\":1,\"ignored\":false,\"ok\":true,\"paths\":[\"A\",\"B\"]}\n");

  const auto chat = run_import_set_capability("m", "Chat", false, out);
  ASSERT_FALSE(chat);
  EXPECT_EQ(chat.error().message(), "未知能力: Chat（可选：chat/code_agent/embed/ocr/asr/translate）");
  const auto unknown = run_import_set_capability("m", "embed", false, out);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "未找到导入模型: m（`ardvex import list` 查已导入模型）");

  ASSERT_TRUE(add({.path = model().string()}));
  out.str("");
  ASSERT_TRUE(run_import_set_capability("tiny-chat", "embed", true, out));
  EXPECT_EQ(out.str(), "{\"category\":\"embed\",\"id\":\"tiny-chat\",\"ok\":true}\n");
  out.str("");
  ASSERT_TRUE(run_import_list(false, out));
  EXPECT_NE(out.str().find("[嵌入检索]"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("      id=tiny-chat  "), std::string::npos) << out.str();
}

TEST(CliImportText, SizesAndLabels) {
  EXPECT_EQ(format_size(1000000000), "1.0 GB");
  EXPECT_EQ(format_size(999999999), "1000.0 MB");
  EXPECT_EQ(category_label(std::string("code_agent")), "编程·Agent");
  EXPECT_EQ(category_label(std::string("vision")), "对话·默认");
  EXPECT_EQ(category_label(std::nullopt), "对话·默认");
}

}  // namespace
}  // namespace ardvex::cli::import_cmd
