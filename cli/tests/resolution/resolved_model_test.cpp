#include "engine/resolution/resolved_model.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../support/fake_directory.hpp"

namespace ardvex::resolution {
namespace {

namespace fs = std::filesystem;

// One library of every kind of name `run` and the worker meet.
serve::test::FakeDirectory library() {
  serve::test::FakeDirectory dir;
  auto chat = serve::test::catalog_entry("fam:chat", Category::Chat);
  chat.id = "fam-chat";
  auto companion = serve::test::catalog_entry("fam:aligner", Category::Asr);
  companion.companion = true;
  auto newer = serve::test::catalog_entry("fam:newer", Category::Chat);
  newer.engine_too_old = "needs a newer engine";
  auto ocr = serve::test::catalog_entry("fam:ocr", Category::Ocr);
  ocr.is_onnx_ocr = true;
  auto moving = serve::test::catalog_entry("fam:moving", Category::Embed);
  dir.catalog = {chat, companion, newer, ocr, moving};
  dir.installed["fam:chat"] = "/store/fam-chat/model.gguf";
  dir.custom = {{"ft-1", "fam:chat", "/ft/ft-1.gguf"}, {"ft-orphan", "gone:base", "/ft/orphan.gguf"}};
  dir.imported = {{"imp-1", "/other/imp.gguf", "embed"}, {"imp-2", "/other/imp2.gguf", std::nullopt}};
  dir.relocating = {"fam:moving"};
  return dir;
}

TEST(ResolutionModel, NamesBecomeOneIdentity) {
  struct Case {
    std::string name;
    std::string id;
    ModelSource source;
    std::optional<Category> category;
    ModelBlocker blocker;
    bool onnx;
  };
  const Case cases[] = {
      {"fam-chat", "fam:chat", ModelSource::Catalog, Category::Chat, ModelBlocker::None, false},
      {"fam:chat", "fam:chat", ModelSource::Catalog, Category::Chat, ModelBlocker::None, false},
      {"fam:aligner", "fam:aligner", ModelSource::Catalog, Category::Asr, ModelBlocker::Companion, false},
      {"fam:newer", "fam:newer", ModelSource::Catalog, Category::Chat, ModelBlocker::EngineTooOld, false},
      {"fam:ocr", "fam:ocr", ModelSource::Catalog, Category::Ocr, ModelBlocker::None, true},
      {"fam:moving", "fam:moving", ModelSource::Catalog, Category::Embed, ModelBlocker::Relocating, false},
      // A fine-tuned model takes its base model's kind, also when named by its file.
      {"ft-1", "ft-1", ModelSource::FineTuned, Category::Chat, ModelBlocker::None, false},
      {"/ft/ft-1.gguf", "ft-1", ModelSource::FineTuned, Category::Chat, ModelBlocker::None, false},
      {"ft-orphan", "ft-orphan", ModelSource::FineTuned, std::nullopt, ModelBlocker::None, false},
      {"imp-1", "imp-1", ModelSource::Imported, Category::Embed, ModelBlocker::None, false},
      {"imp-2", "imp-2", ModelSource::Imported, std::nullopt, ModelBlocker::None, false},
      {"/somewhere/else.gguf", "/somewhere/else.gguf", ModelSource::Name, std::nullopt, ModelBlocker::None,
       false},
  };
  const auto dir = library();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedModel model = resolve_model(dir, c.name);
    EXPECT_EQ(model.requested, c.name);
    EXPECT_EQ(model.id, c.id);
    EXPECT_EQ(model.source, c.source);
    EXPECT_EQ(model.category, c.category);
    EXPECT_EQ(model.blocker, c.blocker);
    EXPECT_EQ(model.onnx, c.onnx);
    EXPECT_FALSE(model.weights || model.to_download) << "identifying a model must not look for files";
  }
  EXPECT_EQ(resolve_model(dir, "fam:newer").blocker_text, "needs a newer engine");
}

TEST(ResolutionModel, WeightsComeFromRegistriesOrTheStore) {
  const auto dir = library();

  ResolvedModel installed = resolve_model(dir, "fam-chat");
  ASSERT_TRUE(locate_model_weights(dir, installed));
  EXPECT_EQ(installed.weights, fs::path("/store/fam-chat/model.gguf"));
  EXPECT_FALSE(installed.to_download);

  // The registries' files are taken as recorded, present or not: each
  // caller words a missing file its own way.
  ResolvedModel fine_tuned = resolve_model(dir, "ft-1");
  ASSERT_TRUE(locate_model_weights(dir, fine_tuned));
  EXPECT_EQ(fine_tuned.weights, fs::path("/ft/ft-1.gguf"));
  ResolvedModel imported = resolve_model(dir, "imp-1");
  ASSERT_TRUE(locate_model_weights(dir, imported));
  EXPECT_EQ(imported.weights, fs::path("/other/imp.gguf"));

  auto not_installed_dir = library();
  not_installed_dir.installed.clear();
  ResolvedModel missing = resolve_model(not_installed_dir, "fam-chat");
  ASSERT_TRUE(locate_model_weights(not_installed_dir, missing));
  EXPECT_FALSE(missing.weights);
  ASSERT_TRUE(missing.to_download);
  EXPECT_EQ(missing.to_download->run_id, "fam:chat");
  EXPECT_TRUE(not_installed_dir.fetched.empty()) << "locating never downloads";

  ResolvedModel unknown = resolve_model(dir, "no-such-model");
  const auto failed = locate_model_weights(dir, unknown);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "未知模型: no-such-model");
}

TEST(ResolutionModel, DisplayNamesOfModelIds) {
  struct Case {
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {"qwen3:8b", "qwen3:8b"},
      {"/models/Qwen3-8B/model-q4.gguf", "model-q4.gguf"},
      {"C:\\models\\Qwen\\m.gguf", "m.gguf"},
      {"/models/Qwen3-8B/model-q8.gguf", "model-q8.gguf"},  // a second file of the folder is its own model
      {"/models/folder", "folder"},
      {"/models/folder/", "folder"},
      // A byte that is not UTF-8, escaped as the logs keep it: part of the name.
      {"/models/x/m\\xe9.gguf", "m\\xe9.gguf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(model_display_name(c.id), c.name);
  }
}

}  // namespace
}  // namespace ardvex::resolution
