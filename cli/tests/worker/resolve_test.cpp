// Which model serves a job, and the loads that follow from it.
#include "serve/resolve.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "../support/fake_directory.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine/last_load_error.hpp"
#include "fake_backend.hpp"
#include "serve/http/model_name.hpp"

namespace ardvex::serve {
namespace {

namespace fs = std::filesystem;

struct ServeResolve : ::testing::Test {
  void SetUp() override {
    chat_file = test::touch(dir.path() / "chat.gguf");
    embed_file = test::touch(dir.path() / "embed.gguf");
    ft_file = test::touch(dir.path() / "ft.gguf");
    loose_file = test::touch(dir.path() / "loose.gguf");
    directory->download_dir = dir.path();
    directory->catalog = {test::catalog_entry("fam:chat", Category::Chat),
                          test::catalog_entry("fam:embed", Category::Embed),
                          test::catalog_entry("fam:big", Category::Chat)};
    auto aligner = test::catalog_entry("fam:aligner", Category::Asr);
    aligner.companion = true;
    auto newer = test::catalog_entry("fam:next", Category::Chat);
    newer.engine_too_old = "此引擎版本过旧";
    directory->catalog.push_back(aligner);
    directory->catalog.push_back(newer);
    directory->installed = {{"fam:chat", chat_file}, {"fam:embed", embed_file}};
    directory->custom = {{"ft-1", "fam:chat", ft_file}};
    directory->imported = {{"imp-1", embed_file, "embed"}};
    core.env = test::fake_env(world);
    core.env.directory = directory;
  }
  void configure_defaults(std::map<std::string, std::string> defaults) {
    Config config = default_config();
    config.default_models = std::move(defaults);
    ASSERT_TRUE(save_config(config).has_value());
  }

  testing::TempHome home;
  testing::TempDir dir;
  fs::path chat_file, embed_file, ft_file, loose_file;
  std::shared_ptr<test::FakeDirectory> directory = std::make_shared<test::FakeDirectory>();
  std::shared_ptr<test::FakeWorld> world = std::make_shared<test::FakeWorld>();
  WorkerCore core;
};

TEST_F(ServeResolve, ChoosesTheServingModel) {
  struct Case {
    const char* name;
    std::optional<std::string> resident;
    std::optional<std::string> requested;
    std::string task;
    std::optional<std::string> served;  // nothing: the job fails
    std::string error;
    bool bad_request = true;
  };
  const std::string loose = loose_file.string();
  const std::string tiny_chat = ardvex::testing::tiny_chat_model().string();
  const Case cases[] = {
      {"nothing named, model of the task resident", "fam:embed", std::nullopt, "embed", "fam:embed", ""},
      {"blank name, model of the task resident", "fam:chat", "   ", "chat", "fam:chat", ""},
      {"nothing named, only a model of another task at hand", "fam:embed", std::nullopt, "chat", std::nullopt,
       "本机暂无通用对话模型——请先在 ardvex 下载/加载一个，或在请求里指定模型名"},
      {"nothing named, nothing resident", std::nullopt, std::nullopt, "chat", std::nullopt,
       "未指定 model 且无已加载模型"},
      {"default in any case, trimmed", std::nullopt, " DeFaUlT ", "chat", std::nullopt,
       "本机暂无通用对话模型——请先在 ardvex 下载/加载一个，或在请求里指定模型名"},
      {"default for a task without kind", std::nullopt, "default", "translate", std::nullopt,
       "本机暂无可用模型——请先在 ardvex 下载/加载一个，或在请求里指定模型名"},
      {"defaults is an unknown name served by the resident chat model", "fam:chat", "defaults", "chat",
       "fam:chat", ""},
      {"catalog id", std::nullopt, "fam:embed", "embed", "fam:embed", ""},
      {"fine-tuned model by its file", std::nullopt, ft_file.string(), "chat", "ft-1", ""},
      {"imported model by id", std::nullopt, "imp-1", "embed", "imp-1", ""},
      {"existing file", std::nullopt, loose, "chat", loose, ""},
      {"companion refused", std::nullopt, "fam:aligner", "asr", std::nullopt,
       "模型 fam:aligner 是「字级时间戳增强」companion、非独立推理模型；转写请用 Qwen3-ASR 并加 "
       "timestamp_granularities[]=word 获取字级时间戳"},
      {"engine too old", std::nullopt, "fam:next", "chat", std::nullopt, "此引擎版本过旧"},
      {"unknown name served by the chat model loaded from a path", tiny_chat, "gpt-4o", "chat", tiny_chat,
       ""},
  };
  for (const auto& c : cases) {
    core.resident.reset();
    core.last_model_of_task.clear();
    if (c.resident) {
      ASSERT_TRUE(resolve_and_load(core, *c.resident).has_value()) << c.name;
    }
    const auto result = ensure_model_for_job(core, c.requested, c.task, std::nullopt);
    if (c.served) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().message;
      ASSERT_TRUE(core.resident) << c.name;
      EXPECT_EQ(core.resident->id, *c.served) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message, c.error) << c.name;
      EXPECT_EQ(result.error().bad_request, c.bad_request) << c.name;
      EXPECT_EQ(result.error().code, std::nullopt) << c.name;
    }
  }
}

TEST_F(ServeResolve, DefaultModelOrder) {
  struct Case {
    const char* name;
    std::string task;
    std::map<std::string, std::string> configured;
    std::optional<std::string> resident;
    std::map<Category, std::string> catalog_defaults;
    std::optional<std::string> fallback;
    std::optional<std::string> expected;
  };
  const std::string tiny_chat = ardvex::testing::tiny_chat_model().string();
  const std::string tiny_bert = (ardvex::testing::test_models_dir() / "tiny-bert.gguf").string();
  // Spelled differently from tiny_bert so that the path cases do not find it.
  directory->imported.push_back(
      {"imp-2", ardvex::testing::test_models_dir() / "." / "tiny-bert.gguf", std::nullopt});
  const Case cases[] = {
      {"configured default wins",
       "chat",
       {{"chat", "fam:chat"}},
       "fam:big",
       {{Category::Chat, "fam:big"}},
       "x",
       "fam:chat"},
      {"configured but unknown is ignored", "chat", {{"chat", "nope"}}, "fam:big", {}, "x", "fam:big"},
      {"configured imported model counts",
       "embed",
       {{"embed", "imp-1"}},
       std::nullopt,
       {},
       std::nullopt,
       "imp-1"},
      {"resident of another kind is skipped",
       "chat",
       {},
       "fam:embed",
       {{Category::Chat, "fam:chat"}},
       "x",
       "fam:chat"},
      {"imported resident by its recorded kind", "embed", {}, "imp-1", {}, "x", "imp-1"},
      // A model loaded from a path (or imported without a kind) is judged by its file's header.
      {"chat model from a path", "chat", {}, tiny_chat, {{Category::Chat, "fam:chat"}}, "x", tiny_chat},
      {"embedding model from a path",
       "embed",
       {},
       tiny_bert,
       {{Category::Embed, "fam:embed"}},
       "x",
       tiny_bert},
      {"embedding model from a path is no chat model",
       "chat",
       {},
       tiny_bert,
       {{Category::Chat, "fam:chat"}},
       "x",
       "fam:chat"},
      {"a file that is no model has no kind",
       "chat",
       {},
       loose_file.string(),
       {{Category::Chat, "fam:chat"}},
       "x",
       "fam:chat"},
      {"imported without a recorded kind", "embed", {}, "imp-2", {}, "x", "imp-2"},
      {"fallback last", "chat", {}, std::nullopt, {}, "prev", "prev"},
      {"nothing", "chat", {}, std::nullopt, {}, std::nullopt, std::nullopt},
      // No name a request makes up ever starts a download.
      {"a catalog default that is not installed is never fetched",
       "chat",
       {},
       std::nullopt,
       {{Category::Chat, "fam:big"}},
       std::nullopt,
       std::nullopt},
      {"the server's own model goes before a catalog default that is not installed",
       "chat",
       {},
       std::nullopt,
       {{Category::Chat, "fam:big"}},
       "prev",
       "prev"},
      {"the server's own model of the task goes before the catalog default",
       "chat",
       {},
       tiny_bert,
       {{Category::Chat, "fam:chat"}},
       tiny_chat,
       tiny_chat},
      {"the server's own model of another kind is skipped",
       "chat",
       {},
       std::nullopt,
       {},
       tiny_bert,
       std::nullopt},
  };
  for (const auto& c : cases) {
    configure_defaults(c.configured);
    directory->catalog_defaults = c.catalog_defaults;
    const auto chosen = default_model_for_task(*directory, c.task, c.resident, c.fallback);
    if (c.expected) {
      ASSERT_TRUE(chosen.has_value()) << c.name;
      EXPECT_EQ(*chosen, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(chosen.has_value()) << c.name;
    }
  }
}

// A server started with a chat model, used by a retrieval app: each job that
// names no model or one unknown here goes to the model that last served its
// own task kind, whatever another kind of job left resident.
TEST_F(ServeResolve, EachTaskKindKeepsItsLastModel) {
  const std::string own = ardvex::testing::tiny_chat_model().string();
  const std::string other_chat = (ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf").string();
  const std::string embedder = (ardvex::testing::test_models_dir() / "tiny-bert.gguf").string();
  core.own_id = own;
  ASSERT_TRUE(resolve_and_load(core, own).has_value());
  struct Step {
    std::optional<std::string> requested;
    std::string task;
    std::optional<std::string> served;  // nothing: refused, and the resident model stays
  };
  const Step steps[] = {
      {embedder, "embed", embedder},
      {"text-embedding-3-small", "embed", embedder},
      {"gpt-4o", "chat", own},
      {"text-embedding-3-small", "embed", embedder},
      {std::nullopt, "chat", own},
      {std::nullopt, "embed", embedder},
      {"default", "chat", own},
      {other_chat, "chat", other_chat},
      {"text-embedding-3-small", "embed", embedder},
      {"gpt-4o", "chat", other_chat},
      {"  ", "embed", embedder},
      {"x", "ocr", std::nullopt},
      {std::nullopt, "chat", other_chat},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + ": " + step.task + " naming " + step.requested.value_or("nothing"));
    const std::string before = core.resident->id;
    const auto result = ensure_model_for_job(core, step.requested, step.task, core.default_id);
    if (step.served) {
      ASSERT_TRUE(result.has_value()) << result.error().message;
      EXPECT_EQ(core.resident->id, *step.served);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(result.error().bad_request);
      EXPECT_EQ(core.resident->id, before);
    }
    core.default_id = core.resident->id;
  }
}

TEST_F(ServeResolve, PathsOutsideTheLibraryAreRefusedWhenOpenToTheNetwork) {
  testing::TempDir library;
  const auto inside = test::touch(library.path() / "m.gguf");
  core.env.path_policy = {true, {library.path()}};
  const std::string outside_existing = loose_file.string();
  const std::string outside_missing = (dir.path() / "nope.gguf").string();
  const std::string sneaky = (library.path() / ".." / dir.path().filename() / "loose.gguf").string();
  for (const auto& path : {outside_existing, outside_missing, sneaky, std::string("/etc/passwd")}) {
    const auto result = ensure_model_for_job(core, path, "chat", std::nullopt);
    ASSERT_FALSE(result.has_value()) << path;
    // The same answer whether or not the file exists.
    EXPECT_EQ(result.error().message, kPathRefused) << path;
    EXPECT_TRUE(result.error().bad_request);
  }
  EXPECT_TRUE(world->snapshot().empty());
  // Inside the library, registry entries and catalog ids still work.
  ASSERT_TRUE(ensure_model_for_job(core, inside.string(), "chat", std::nullopt).has_value());
  EXPECT_EQ(core.resident->id, inside.string());
  ASSERT_TRUE(ensure_model_for_job(core, ft_file.string(), "chat", std::nullopt).has_value());
  EXPECT_EQ(core.resident->id, "ft-1");
  // Local use keeps arbitrary paths.
  core.env.path_policy = {};
  ASSERT_TRUE(ensure_model_for_job(core, outside_existing, "chat", std::nullopt).has_value());
  EXPECT_EQ(core.resident->id, outside_existing);
}

// Locally any .gguf file may be named; every other path is refused alike,
// before it is opened and without giving up the resident model.
TEST_F(ServeResolve, PathsThatNameNoModelFileAreRefusedAlike) {
  ASSERT_TRUE(ensure_model_for_job(core, loose_file.string(), "chat", std::nullopt).has_value());
  const auto loads = world->snapshot().size();
  const auto text_file = test::touch(dir.path() / "notes.txt");
  // A .gguf name is no promise: links to other files and files of other
  // content are refused like a missing file, before anything reads them.
  const auto not_gguf = dir.path() / "not-a-model.gguf";
  std::ofstream(not_gguf) << "root:x:0:0";
  const auto shadow_link = dir.path() / "x.gguf";
  fs::create_symlink("/etc/shadow", shadow_link);
  const auto text_link = dir.path() / "notes.gguf";
  std::ofstream(text_file) << "plain text";
  fs::create_symlink(text_file, text_link);
  const std::string paths[] = {text_file.string(),          dir.path().string(),
                               (dir.path() / "gone.gguf").string(), (dir.path() / "nope").string(),
                               "/etc/shadow",               not_gguf.string(),
                               shadow_link.string(),        text_link.string()};
  for (const auto& path : paths) {
    const auto result = ensure_model_for_job(core, path, "chat", std::nullopt);
    ASSERT_FALSE(result.has_value()) << path;
    EXPECT_EQ(result.error().message, kPathNotAModel) << path;
    EXPECT_TRUE(result.error().bad_request) << path;
  }
  EXPECT_EQ(core.resident->id, loose_file.string());
  EXPECT_EQ(world->snapshot().size(), loads);
  // A link to a model file is still that model.
  const auto model_link = dir.path() / "linked.gguf";
  fs::create_symlink(chat_file, model_link);
  ASSERT_TRUE(ensure_model_for_job(core, model_link.string(), "chat", std::nullopt).has_value());
  EXPECT_EQ(core.resident->id, model_link.string());
}

TEST_F(ServeResolve, LoadFailureSaysWhetherTheRequestWasAtFault) {
  world->build_errors[loose_file.string()] = "坏文件";
  world->build_errors["fam:chat"] = "坏文件";
  directory->catalog_defaults[Category::Chat] = "fam:chat";
  const std::string gone = (dir.path() / "gone.gguf").string();
  struct Case {
    std::string requested;
    std::string task;
    std::optional<std::string> fallback;
    bool bad_request;
    std::string error_part;
  };
  const Case cases[] = {
      {loose_file.string(), "chat", std::nullopt, false, "坏文件"},  // a known file that fails to load
      {"no-such-model", "chat", std::nullopt, false, "坏文件"},      // the catalog default is known
      {"no-such-model", "embed", gone, true, "模型文件不存在"},      // the previous model's file vanished
  };
  for (const auto& c : cases) {
    const auto result = ensure_model_for_job(core, c.requested, c.task, c.fallback);
    ASSERT_FALSE(result.has_value()) << c.requested;
    EXPECT_EQ(result.error().bad_request, c.bad_request) << c.requested;
    EXPECT_NE(result.error().message.find(c.error_part), std::string::npos) << result.error().message;
  }
}

TEST_F(ServeResolve, AutomaticDownloadsStopAtFortyGibibytes) {
  struct Case {
    uint64_t bytes;
    bool fetched;
  };
  const Case cases[] = {{42949672959ull, true}, {42949672960ull, false}};
  for (const auto& c : cases) {
    directory->catalog[2].expected_bytes = c.bytes;  // fam:big, not installed
    directory->fetched.clear();
    core.resident.reset();
    const auto result = resolve_and_load(core, "fam:big");
    EXPECT_EQ(result.has_value(), c.fetched) << c.bytes;
    EXPECT_EQ(directory->fetched.size(), c.fetched ? 1u : 0u) << c.bytes;
    if (!c.fetched) {
      EXPECT_EQ(result.error(),
                "「fam:big」是超大模型（约 42 "
                "GB）——为避免长时间占用，后台不会自动下载；请在应用内点「下载」完成后再使用"
                "（或用 `ardvex download fam:big` 手动下载）。");
      EXPECT_EQ(cli::get_last_load_error()->model, "fam:big");
    }
  }
}

TEST_F(ServeResolve, RefusalsBeforeLoadingTouchNoRecords) {
  directory->relocating.insert("fam:chat");
  cli::clear_last_load_error();
  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"fam:chat", "模型 fam:chat 正在移动到另一块盘，或上次移动尚未完成——完成后请重试"},
      {"fam:aligner",
       "模型 fam:aligner 是「字级时间戳增强」companion、非独立模型，不能加载为主模型；请用 Qwen3-ASR"},
      {"fam:next", "此引擎版本过旧"},
  };
  for (const auto& c : cases) {
    const auto result = resolve_and_load(core, c.name);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_FALSE(cli::get_last_load_error().has_value()) << c.name;
    EXPECT_EQ(snapshot_worker_schedule().loading, std::nullopt);
  }
}

TEST_F(ServeResolve, ProjectorOfAFineTunedVisionModelComesFromItsBase) {
  directory->catalog[0].accepts_images = true;  // fam:chat sees images
  const auto result = build_backend(*directory, "ft-1", ft_file, default_template_sandbox());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "多模态模型 ft-1 缺音频/图像编码器，请先取回底模 fam:chat（若为微调模型，也请检查 "
            "custom-models.json 是否可读）");
  EXPECT_EQ(build_backend(*directory, "x", std::nullopt, default_template_sandbox()).error(), "llama.cpp 后端 x 缺 gguf 路径");
}

}  // namespace
}  // namespace ardvex::serve

namespace ardvex::serve {
namespace {

TEST(ServeResolveNames, ControlCharactersAndOverlongTextMakeNoModelName) {
  struct Case {
    std::string name;
    std::optional<std::string_view> refusal;
  };
  const std::string longest_path = "/" + std::string(kModelNameMaxBytes - 6, 'm') + ".gguf";
  const Case cases[] = {
      {"qwen3:8b", std::nullopt},
      {"/models/Qwen3 8B/model-q4.gguf", std::nullopt},
      {"通义千问", std::nullopt},
      {"café\u00a0x", std::nullopt},  // U+00A0 is no control character
      {"", std::nullopt},
      {longest_path, std::nullopt},
      {longest_path + "x", kModelNameTooLongText},
      {std::string(10240, 'q'), kModelNameTooLongText},
      {std::string("/etc/passwd\0.gguf", 17), kModelNameControlText},
      {"gpt\n2026-12-16T08:01:02.000000Z  INFO forged", kModelNameControlText},
      {"a\rb", kModelNameControlText},
      {"tab\tname", kModelNameControlText},
      {"\x1b[31m", kModelNameControlText},
      {"del\x7f", kModelNameControlText},
      {"nel\u0085", kModelNameControlText},
      {"c1\u009f", kModelNameControlText},
      {"\u0080", kModelNameControlText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 64));
    EXPECT_EQ(model_name_refusal(c.name), c.refusal);
  }
}

TEST(ServeResolvePolicy, RootsFromTheConfiguration) {
  testing::TempHome home;
  struct Case {
    const char* name;
    bool expose_lan;
    std::optional<std::string> models_dir;
    std::optional<std::string> env;
    std::filesystem::path root;
  };
  const auto data_root = home.data_root();
  const Case cases[] = {
      {"local only", false, std::nullopt, std::nullopt, data_root / "models"},
      {"open, default root", true, std::nullopt, std::nullopt, data_root / "models"},
      {"configured folder", true, "/srv/models", std::nullopt, "/srv/models"},
      {"relative folder ignored", true, "rel/models", std::nullopt, data_root / "models"},
      {"environment wins", true, "/srv/models", "/mnt/m", "/mnt/m"},
      {"relative environment ignored", true, "/srv/models", "m", "/srv/models"},
  };
  for (const auto& c : cases) {
    if (c.env) {
      setenv("ARDVEX_MODELS_DIR", c.env->c_str(), 1);
    } else {
      unsetenv("ARDVEX_MODELS_DIR");
    }
    Config config = default_config();
    config.expose_lan = c.expose_lan;
    config.models_dir = c.models_dir;
    const auto policy = model_path_policy_for(config, data_root);
    EXPECT_EQ(policy.restrict_paths, c.expose_lan) << c.name;
    ASSERT_FALSE(policy.allowed_roots.empty()) << c.name;
    EXPECT_EQ(policy.allowed_roots[0], c.root) << c.name;
    EXPECT_EQ(path_refused_by_policy(policy, (c.root / "x.gguf").string()), false) << c.name;
    EXPECT_EQ(path_refused_by_policy(policy, "/elsewhere/x.gguf"), c.expose_lan) << c.name;
    // Names that are not paths are never refused here.
    EXPECT_FALSE(path_refused_by_policy(policy, "fam:chat")) << c.name;
  }
  unsetenv("ARDVEX_MODELS_DIR");
}

}  // namespace
}  // namespace ardvex::serve
