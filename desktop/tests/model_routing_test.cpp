#include "app/model_routing.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/model_list_helpers.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/account_queries.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/cli_program.hpp"
#include "serve/library_queries.hpp"
#include "support.hpp"

namespace ardvex::desktop {
namespace {

ModelEntryView entry(std::string id, std::string family, std::string tier, bool derived = false) {
  return ModelEntryView{.id = std::move(id), .family = std::move(family), .tier = std::move(tier), .derived = derived};
}

TEST(DesktopRouting, DisplayNamesTakeTheFamilyFromTheFirstUsableId) {
  struct Case {
    std::vector<ModelEntryView> list;
    size_t shown;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{entry("qwen3:8b", "qwen3", "8b")}, 0, "qwen3-8B"},
      {{entry("qwen3:8b", "Qwen3", "8b")}, 0, "qwen3-8B"},
      {{entry("gemma-3:4b", "gemma-3", "4b")}, 0, "gemma-3-4B"},
      {{entry("Gemma-3-4b", "gemma3", "4b")}, 0, "gemma3-4B"},
      {{entry("QWEN3-x", "qwen3", "8b", true), entry("zzz", "qwen3", "8b")}, 1, "qwen3-8B"},
      {{entry("Hy-MT2-1.8B", "hy-mt2", "v2"), entry("hy-mt2-lite", "HY-MT2", "LITE")}, 1, "Hy-MT2-Lite"},
      {{entry("m", "fam", "V2")}, 0, "fam-v2"},
      {{entry("m", "fam", "v")}, 0, "fam-V"},
      {{entry("m", "fam", "30b-a3b")}, 0, "fam-30B-A3B"},
      {{entry("only-id", "", "8b")}, 0, "only-id"},
      {{entry("only-id", "fam", "")}, 0, "only-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(derive_model_display_name(c.list, c.list[c.shown]), c.expected);
  }
}

TEST(DesktopRouting, ParameterCounts) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"7B", 7},      {"1.5b", 1.5},       {"350M", 0.35},      {"350m", 0.35}, {"8x7B", 8},
      {"Qwen3-8B", 3}, {".5B", 0.5},       {"0B", std::nullopt}, {"B", std::nullopt},
      {"1.2.3B", std::nullopt}, {"", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = parse_param_count_billions(text);
    ASSERT_EQ(parsed.has_value(), expected.has_value());
    if (expected) {
      EXPECT_DOUBLE_EQ(*parsed, *expected);
    }
  }
}

TEST(DesktopRouting, InstalledIdsIgnoreOneEmptyReading) {
  Desktop desktop(DesktopPrefs{});
  EXPECT_FALSE(replace_installed_model_ids(desktop, std::nullopt));
  EXPECT_TRUE(replace_installed_model_ids(desktop, std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(replace_installed_model_ids(desktop, std::vector<std::string>{"b", "a"})) << "same set, other order";
  EXPECT_FALSE(replace_installed_model_ids(desktop, std::vector<std::string>{}));
  EXPECT_EQ(desktop.library.installed_model_ids.size(), 2u) << "one empty reading is a glitch";
  EXPECT_TRUE(replace_installed_model_ids(desktop, std::vector<std::string>{}));
  EXPECT_TRUE(desktop.library.installed_model_ids.empty());
  EXPECT_TRUE(replace_installed_model_ids(desktop, std::vector<std::string>{"a"}));
  EXPECT_FALSE(replace_installed_model_ids(desktop, std::vector<std::string>{}));
  EXPECT_FALSE(desktop.library.installed_model_ids.empty()) << "a non-empty reading re-arms the glitch guard";
}

TEST(DesktopRouting, TranscriptionSwitchesPreferTheUsersChoice) {
  Desktop desktop(DesktopPrefs{});
  desktop.library.models = {ModelEntryView{.id = "Asr-1", .category = "asr", .self_aligner = true}};
  EXPECT_TRUE(model_word_timestamps_enabled(desktop, "asr-1"));
  EXPECT_FALSE(model_diarization_enabled(desktop, "asr-1"));
  desktop.settings.word_timestamps["asr-1"] = false;
  desktop.settings.diarization["asr-1"] = true;
  EXPECT_FALSE(model_word_timestamps_enabled(desktop, "asr-1"));
  EXPECT_TRUE(model_diarization_enabled(desktop, "asr-1"));
  EXPECT_FALSE(model_punctuation_enabled(desktop, "unknown"));
}

TEST(DesktopRouting, CapabilityNames) {
  EXPECT_EQ(capability_order_index("code_agent"), CapabilityKind::CodeAgent);
  EXPECT_EQ(capability_order_index("code"), CapabilityKind::None);
  EXPECT_EQ(capability_order_index("search"), CapabilityKind::None);
  EXPECT_EQ(capability_order_index("Chat"), CapabilityKind::None);
  EXPECT_TRUE(capability_matches_name(CapabilityKind::None, "translate"));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string run_json(const std::vector<std::string>& args) {
  const auto reply = run_cli_capture_json(testing::built_cli_program(), args, std::chrono::seconds(60));
  EXPECT_TRUE(reply.has_value()) << (reply ? "" : reply.error().context);
  return reply.value_or("");
}

// Routing over what the real program lists: two catalog chat models (the
// first not installed), an installed embedding model, an imported model and
// a tuned model.
TEST(DesktopRoutingProcess, RoutesOverTheProgramsReplies) {
  ardvex::testing::TempHome home;
  using ardvex::testing::LibraryModel;
  const auto dir = ardvex::testing::test_models_dir();
  const std::vector<LibraryModel> library = {
      {"tinychat", "a", {"tiny-chat-a"}, models::Category::chat, {{dir / "tiny-qwen2-eog.gguf"}}, true, false, false},
      {"tinychat", "b", {"tiny-chat-b"}, models::Category::chat, {{dir / "tiny-qwen2-brief.gguf"}}},
      {"tinyembed", "v1", {"tiny-embed"}, models::Category::embed, {{dir / "tiny-bert.gguf"}}},
  };
  auto installed = ardvex::testing::install_model_library(library);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  run_json({"import", "add", (dir / "tiny-qwen2.gguf").string(), "--json"});
  const auto profile = home.data_root() / "profiles" / "default";
  write_file(profile / "custom-models.json",
             R"({"version":1,"models":[{"id":"my-tuned","name":"My tuned chat","recipe_id":"r",)"
             R"("base_id":"tiny-chat-b","job_id":"j","gguf":"model.gguf","sha256":"","bytes":1,)"
             R"("created_at":"2026-01-01"}]})");
  write_file(home.data_root() / "models" / "my-tuned" / "model.gguf", "x");

  Desktop base(DesktopPrefs{});
  const auto listed = query_model_list_json();
  ASSERT_TRUE(listed.has_value()) << listed.error().context;
  const std::vector<ModelEntryView>& models = *listed;
  const auto tuned = query_finetuned_models_json().value_or(std::vector<OwnModelView>{});
  const auto imported = query_imported_models_json();
  const auto ids = query_installed_models_json();
  ASSERT_FALSE(models.empty());
  ASSERT_TRUE(imported.has_value());
  ASSERT_TRUE(ids.has_value());
  base.library.models = models;
  base.library.custom_models = tuned;
  base.library.imported_models = *imported;
  replace_installed_model_ids(base, ids);
  ASSERT_EQ(tuned.size(), 1u);
  ASSERT_EQ(imported->size(), 1u);
  const std::string tuned_path = tuned.front().path;
  const std::string imported_path = imported->front().path;
  ASSERT_TRUE(tuned.front().installed);
  ASSERT_EQ(tuned.front().category, "chat");

  struct Case {
    const char* name;
    std::map<std::string, std::string> overrides;
    std::map<std::string, std::string> engine_defaults;
    CapabilityKind kind;
    std::string model;
    bool has_model;
  };
  const std::vector<Case> cases = {
      {"first chat model, not installed", {}, {}, CapabilityKind::Chat, "tiny-chat-a", false},
      {"installed choice, other case", {{"chat", "TINY-CHAT-B"}}, {}, CapabilityKind::Chat, "tiny-chat-b", true},
      {"imported path", {{"chat", imported_path}}, {}, CapabilityKind::Chat, imported_path, true},
      {"tuned path", {{"chat", tuned_path}}, {}, CapabilityKind::Chat, tuned_path, true},
      {"choice of another kind", {{"chat", "tiny-embed"}}, {}, CapabilityKind::Chat, "tiny-chat-a", false},
      {"search tab", {{"search", "tiny-embed"}}, {}, CapabilityKind::Embed, "tiny-embed", true},
      {"first embed model", {}, {}, CapabilityKind::Embed, "tiny-embed", true},
      {"engine default over the user", {{"code", tuned_path}}, {{"chat", "tiny-chat-b"}}, CapabilityKind::CodeAgent,
       "", false},
      {"engine chat default leaves chat", {{"chat", "tiny-chat-b"}}, {{"chat", "tiny-chat-a"}}, CapabilityKind::Chat,
       "tiny-chat-b", true},
      {"no model of the kind", {}, {}, CapabilityKind::Ocr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Desktop desktop = base;
    desktop.settings.model_overrides = c.overrides;
    desktop.engine.engine_default_models = c.engine_defaults;
    EXPECT_EQ(model_for_capability(desktop, c.kind), c.model);
    EXPECT_EQ(capability_has_model(desktop, c.kind), c.has_model);
  }

  EXPECT_EQ(desktop_model_display_name(base, tuned_path), "My tuned chat");
  EXPECT_EQ(desktop_model_display_name(base, imported_path), "tiny-qwen2");
  EXPECT_EQ(desktop_model_display_name(base, "tiny-chat-b"), "tinychat-Tiny") << "the tier the catalog gives, capitalised";
  EXPECT_EQ(desktop_model_display_name(base, "not-listed"), "not-listed");
  const auto kind_of = [&](const std::string& id) {
    const auto found = capability_for_model(base, id);
    return found ? found->kind : CapabilityKind::None;
  };
  EXPECT_EQ(kind_of("tiny-embed"), CapabilityKind::Embed);
  EXPECT_EQ(kind_of("my-tuned"), CapabilityKind::Chat);
  EXPECT_EQ(kind_of("tiny-qwen2"), CapabilityKind::Chat);
  EXPECT_FALSE(capability_for_model(base, "not-listed"));
}

}  // namespace
}  // namespace ardvex::desktop
