// The vision check the routes make before decoding any picture: it refuses
// exactly what the worker would refuse for the same model, and stays silent
// whenever the model or its files are not settled before the job runs.
#include "serve/worker/image_ability.hpp"

#include <gguf.h>
#include <gtest/gtest.h>

#include "../support/fake_directory.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "fake_backend.hpp"
#include "serve/resolve.hpp"

namespace ardvex::serve {
namespace {

namespace fs = std::filesystem;

fs::path write_projector(const fs::path& path, bool vision) {
  gguf_context* g = gguf_init_empty();
  gguf_set_val_str(g, "general.architecture", "clip");
  gguf_set_val_bool(g, "clip.has_vision_encoder", vision);
  gguf_set_val_bool(g, "clip.has_audio_encoder", !vision);
  EXPECT_TRUE(gguf_write_to_file(g, path.c_str(), false));
  gguf_free(g);
  return path;
}

class ServeWorkerImageAbility : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(save_config(default_config()).has_value());
    const fs::path dir = home.path();
    auto vision = test::catalog_entry("fam:vision", Category::Chat);
    vision.accepts_images = true;
    auto unfetched_vision = test::catalog_entry("fam:vision-later", Category::Chat);
    unfetched_vision.accepts_images = true;
    auto omni = test::catalog_entry("fam:omni", Category::Chat);
    omni.accepts_images = true;
    directory.catalog = {vision, unfetched_vision, omni, test::catalog_entry("fam:text", Category::Chat),
                         test::catalog_entry("fam:text-later", Category::Chat)};
    const auto weights = test::touch(dir / "w.gguf");
    directory.installed = {{"fam:vision", weights}, {"fam:omni", weights}, {"fam:text", weights}};
    directory.projectors = {{"fam:vision", write_projector(dir / "vision.gguf", true)},
                            {"fam:omni", write_projector(dir / "audio.gguf", false)}};
    directory.custom = {{"ft-vision", "fam:vision", weights}, {"ft-text", "fam:text", weights}};
    local_file = test::touch(dir / "local.gguf").string();
  }

  testing::TempHome home;
  test::FakeDirectory directory;
  std::string local_file;
};

TEST_F(ServeWorkerImageAbility, RefusesOnlyWhatTheWorkerWouldRefuse) {
  struct Case {
    const char* name;
    std::optional<std::string> requested;
    std::optional<std::string> resident;
    std::optional<std::string> refused_for;  // the model the refusal names
  };
  const std::vector<Case> cases = {
      {"vision model", "fam:vision", std::nullopt, std::nullopt},
      {"text model", "fam:text", std::nullopt, "fam:text"},
      {"text model, spaces around the name", "  fam:text ", std::nullopt, "fam:text"},
      {"projector without a vision encoder", "fam:omni", std::nullopt, "fam:omni"},
      {"fine-tune of a vision model", "ft-vision", std::nullopt, std::nullopt},
      {"fine-tune of a text model", "ft-text", std::nullopt, "ft-text"},
      {"a local file", local_file, std::nullopt, local_file},
      {"text model still to download", "fam:text-later", std::nullopt, std::nullopt},
      {"vision model still to download", "fam:vision-later", std::nullopt, std::nullopt},
      {"no name, text model resident", std::nullopt, "fam:text", "fam:text"},
      {"no name, vision model resident", std::nullopt, "fam:vision", std::nullopt},
      {"no name, nothing resident", std::nullopt, std::nullopt, std::nullopt},
      {"unknown name falls back to the resident", "nope", "fam:text", "fam:text"},
      {"unknown name with nothing to fall back to", "nope", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = image_refusal_before_decode(directory, {}, c.requested, c.resident);
    if (!c.refused_for) {
      EXPECT_EQ(got, std::nullopt);
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got,
              "模型 " + *c.refused_for + " 不支持图像（非视觉模型）；带图对话请用视觉模型（如 Qwen3.6-27B）");
  }

  // Nothing named with an embedding model resident: the worker answers with
  // the chat model it remembers, not with the catalog's default.
  directory.catalog.push_back(test::catalog_entry("fam:embed", Category::Embed));
  directory.installed.insert({"fam:embed", directory.installed.at("fam:text")});
  directory.catalog_defaults[Category::Chat] = "fam:text";
  EXPECT_EQ(image_refusal_before_decode(directory, {}, std::nullopt, std::string("fam:embed")), std::nullopt);
  EXPECT_EQ(image_refusal_before_decode(directory, {}, std::string(" "), std::string("fam:embed")),
            std::nullopt);
  directory.catalog_defaults.clear();

  // A model on the move answers through the worker.
  directory.relocating.insert("fam:text");
  EXPECT_EQ(image_refusal_before_decode(directory, {}, std::string("fam:text"), std::nullopt), std::nullopt);
}

TEST_F(ServeWorkerImageAbility, WorkerGivesTheSameAnswerOnceTheModelIsResident) {
  for (const std::string model : {"fam:vision", "fam:text", "fam:omni", "ft-vision", "ft-text"}) {
    SCOPED_TRACE(model);
    const bool refused_early = image_refusal_before_decode(directory, {}, model, std::nullopt).has_value();
    EXPECT_EQ(refused_early, !model_sees_images(directory, resolution::resolve_model(directory, model).id));
  }
}

}  // namespace
}  // namespace ardvex::serve
