#include "app/model_library.hpp"

#include <gtest/gtest.h>

#include "app/desktop.hpp"
#include "app/desktop_host.hpp"
#include "app/models_page_actions.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/catalog_queries.hpp"
#include "serve/cli_runners.hpp"
#include "serve/library_queries.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

using testing::wait_until;

TEST(DesktopModelLibrary, AnUnchangedFilterStartsNoQueryAndANewSortIsAscending) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    LibraryState& library = f.state().library;
    library.discover_page = 3;
    library.discover_sort_reversed = true;
    library.copied_model_key = "sub-x";
    apply_discover_filters(f, current_discover_filters(library));
    EXPECT_EQ(library.discover_generation, 0u);
    EXPECT_EQ(library.discover_page, 3u);

    choose_discover_sort(f, "size");  // the active sort again: only the order flips
    EXPECT_EQ(library.discover_generation, 0u);
    EXPECT_FALSE(library.discover_sort_reversed);
    EXPECT_EQ(library.discover_page, 0u);
    EXPECT_FALSE(library.copied_model_key.has_value());

    library.discover_sort_reversed = true;
    library.discover_page = 2;
    choose_discover_sort(f, "fit");
    EXPECT_EQ(library.discover_generation, 1u);
    EXPECT_FALSE(library.discover_sort_reversed);
    EXPECT_EQ(library.discover_page, 0u);

    toggle_runnable_only(f);
    toggle_runnable_only(f);
    EXPECT_EQ(library.discover_generation, 3u) << "two changes, two queries";
    choose_task_filter(f, std::nullopt);
    EXPECT_EQ(library.discover_generation, 3u) << "already all tasks";
  });
}

TEST(DesktopModelLibrary, TheCatalogIsRefreshedAtMostOnceAMinute) {
  DesktopHost host;
  auto now = std::chrono::system_clock::time_point{} + std::chrono::hours(1);
  host.now = [&now] { return now; };
  UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
  const auto asked = [&] { return frame.state().library.catalog_refresh_requested_at; };
  frame.update([](Frame& f) { spawn_refresh_installed_models(f); });
  const auto first = asked();
  ASSERT_TRUE(first.has_value());
  now += std::chrono::milliseconds(59'999);
  frame.update([](Frame& f) { spawn_refresh_installed_models(f); });
  EXPECT_EQ(asked(), first) << "59 s still counts as recent";
  now += std::chrono::milliseconds(1);
  frame.update([](Frame& f) { spawn_refresh_installed_models(f); });
  EXPECT_EQ(asked(), now);
}

TEST(DesktopModelLibrary, PopupsOneAtATimeAndClosingDropsTheConfirmation) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    LibraryState& library = f.state().library;
    library.capability_edit_model_id = "m";
    toggle_open_menu(f, "more-mine-chat-a");
    EXPECT_FALSE(library.capability_edit_model_id.has_value());
    ask_remove_model(f, "a");
    toggle_open_menu(f, "more-mine-chat-b");
    EXPECT_EQ(library.open_menu_key, "more-mine-chat-b");
    EXPECT_EQ(library.remove_confirm_model_id, "a") << "switching menus keeps it";
    toggle_open_menu(f, "more-mine-chat-b");
    EXPECT_FALSE(library.open_menu_key.has_value());
    EXPECT_FALSE(library.remove_confirm_model_id.has_value());
  });
}

TEST(DesktopModelLibrary, ASecondRemovalIsRefusedWithAReason) {
  set_ui_language("en");
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    LibraryState& library = f.state().library;
    library.removing_model_id = "first";
    library.open_menu_key = "more-imp-chat-b";
    library.remove_confirm_model_id = "b";
    confirm_remove_imported_model(f, "b");
    EXPECT_EQ(library.removing_model_id, "first");
    EXPECT_FALSE(library.open_menu_key.has_value());
    EXPECT_FALSE(library.remove_confirm_model_id.has_value());
    EXPECT_EQ(library.remove_error, "Another model is being removed — try again when it finishes");
  });
}

// A private HOME whose catalog holds the tiny chat model, installed.
class DesktopModelLibraryProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    const std::vector<ardvex::testing::LibraryModel> library = {
        {"tinyl", "v1", {}, models::Category::chat, {{ardvex::testing::test_models_dir() / "tiny-qwen2.gguf"}}}};
    ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  }

  bool installed(const std::string& id) {
    const auto ids = query_installed_models_json();
    return ids && std::ranges::find(*ids, id) != ids->end();
  }

  ardvex::testing::TempHome home_;
  UpdateFrame frame_{Desktop(DesktopPrefs{}), DesktopHost{}};
};

TEST_F(DesktopModelLibraryProcess, RemovalUpdatesTheInstalledIdsAndTheEngineList) {
  ASSERT_TRUE(installed("tinyl-v1"));
  frame_.update([](Frame& f) {
    f.state().library.installed_model_ids = {"tinyl-v1"};
    f.state().library.open_menu_key = "more-mine-chat-tinyl-v1";
    spawn_model_removal(f, "tinyl-v1");
    EXPECT_FALSE(f.state().library.open_menu_key.has_value());
    spawn_model_removal(f, "other");  // refused while the first runs
  });
  const std::uint64_t generation = frame_.state().engine_generation;
  ASSERT_TRUE(wait_until([&] { return !frame_.state().library.removing_model_id; }, std::chrono::seconds(30)));
  EXPECT_FALSE(frame_.state().library.remove_error.has_value()) << *frame_.state().library.remove_error;
  EXPECT_FALSE(frame_.state().library.installed_model_ids.contains("tinyl-v1"));
  EXPECT_EQ(frame_.state().engine_generation, generation + 1);
  EXPECT_FALSE(installed("tinyl-v1"));

  // Removing what is gone fails with the program's message and keeps state.
  frame_.update([](Frame& f) {
    f.state().library.installed_model_ids = {"tinyl-v1"};
    spawn_model_removal(f, "tinyl-v1");
  });
  ASSERT_TRUE(wait_until([&] { return !frame_.state().library.removing_model_id; }, std::chrono::seconds(30)));
  ASSERT_TRUE(frame_.state().library.remove_error.has_value());
  EXPECT_FALSE(frame_.state().library.remove_error->starts_with("Error"));
  EXPECT_TRUE(frame_.state().library.installed_model_ids.contains("tinyl-v1"));
}

TEST_F(DesktopModelLibraryProcess, TheInstalledListAndTheDiscoverRowsArrive) {
  frame_.update([](Frame& f) {
    f.state().library.discover_loaded = true;
    spawn_refresh_installed_models(f);
  });
  ASSERT_TRUE(wait_until([&] { return !frame_.state().library.models.empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(std::ranges::any_of(frame_.state().library.models, [](const ModelEntryView& m) { return m.id == "tinyl-v1"; }));
  // The rerun of the discover query follows the list.
  ASSERT_TRUE(wait_until([&] { return !frame_.state().library.discover_models.empty(); }, std::chrono::seconds(30)));
  EXPECT_FALSE(frame_.state().library.discover_error.has_value());

  // A sort the program refuses keeps the rows and shows its error.
  const auto rows = frame_.state().library.discover_models.size();
  frame_.update([](Frame& f) { choose_discover_sort(f, "no-such-sort"); });
  ASSERT_TRUE(wait_until([&] { return frame_.state().library.discover_error.has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(frame_.state().library.discover_models.size(), rows);
}

// The engine card names models of the installed list: the list's answer
// and a removal read the engine status again, without waiting for the
// periodic refresh.
TEST_F(DesktopModelLibraryProcess, TheListAndARemovalReadTheEngineStatusAgain) {
  struct Case {
    const char* name;
    void (*act)(Frame&);
  };
  const Case cases[] = {
      {"installed list", [](Frame& f) { spawn_refresh_installed_models(f); }},
      {"removal", [](Frame& f) { spawn_model_removal(f, "tinyl-v1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A port nothing answers on: the status says the engine is off.
    UpdateFrame frame{Desktop(DesktopPrefs{}, ardvex::testing::unused_loopback_port()), DesktopHost{}};
    frame.update([&](Frame& f) {
      f.state().library.installed_model_ids = {"tinyl-v1"};
      c.act(f);
    });
    ASSERT_TRUE(testing::wait_for_background_work(frame, std::chrono::seconds(60)));
    ASSERT_TRUE(testing::wait_for_background_work(frame, std::chrono::seconds(60))) << "the follow-up reads";
    EXPECT_TRUE(frame.state().engine.status_known) << "the engine status was read";
  }
  EXPECT_FALSE(installed("tinyl-v1"));
}

// A read that asks the engine to refresh its catalog takes longer than a
// plain one: when it answers after a read set off later (after a removal),
// its older list must not replace the newer one.
TEST_F(DesktopModelLibraryProcess, AListReadOvertakenByANewerOneChangesNothing) {
  // A port nothing answers on, for the engine status the list reads again.
  UpdateFrame frame{Desktop(DesktopPrefs{}, ardvex::testing::unused_loopback_port()), DesktopHost{}};
  std::uint64_t older = 0;
  frame.update([&](Frame& f) {
    spawn_refresh_installed_models(f);
    older = f.state().library.models_generation;
    spawn_refresh_installed_models(f);
  });
  ASSERT_TRUE(testing::wait_for_background_work(frame, std::chrono::seconds(60)));
  QCoreApplication::processEvents();
  const auto listed = [&](const std::string& id) {
    return std::ranges::any_of(frame.state().library.models, [&](const ModelEntryView& m) { return m.id == id; });
  };
  ASSERT_TRUE(listed("tinyl-v1")) << "the newest read's list";
  frame.update([&](Frame& f) {
    apply_model_list_reply(f, older, std::vector<ModelEntryView>{{.id = "gone-model", .category = "chat"}});
  });
  EXPECT_TRUE(listed("tinyl-v1"));
  EXPECT_FALSE(listed("gone-model")) << "the older read came last and replaced the list";
}

TEST_F(DesktopModelLibraryProcess, TheCapabilityEditorMovesAnImport) {
  // An import of the tiny model file, as another tool would hold it.
  const auto tool_copy = home_.path() / "tool" / "tiny-tool.gguf";
  std::filesystem::create_directories(tool_copy.parent_path());
  std::filesystem::copy_file(ardvex::testing::test_models_dir() / "tiny-qwen2.gguf", tool_copy);
  ASSERT_TRUE(run_cli_checked({"import", "add", tool_copy.string()}).has_value());
  auto imported = query_imported_models_json().value_or(std::vector<OwnModelView>{});
  ASSERT_EQ(imported.size(), 1u);
  const std::string id = imported[0].id;

  frame_.update([&](Frame& f) {
    f.state().library.capability_edit_model_id = id;
    choose_imported_capability(f, CapabilityKind::Chat, id, "code_agent");
    EXPECT_FALSE(f.state().library.capability_edit_model_id.has_value());
  });
  ASSERT_TRUE(wait_until(
      [&] {
        const auto& list = frame_.state().library.imported_models;
        return list.size() == 1 && list[0].category == "code_agent";
      },
      std::chrono::seconds(30)));
  const auto after = query_imported_models_json();
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].category, "code_agent");

  frame_.update([&](Frame& f) { choose_imported_capability(f, CapabilityKind::Asr, id, "no-such-capability"); });
  ASSERT_TRUE(wait_until([&] { return frame_.state().engine.switch_notice.has_value(); }, std::chrono::seconds(30)));
  EXPECT_EQ(frame_.state().engine.switch_notice_capability, CapabilityKind::Asr);
}

}  // namespace
}  // namespace ardvex::desktop
