// The import panel's operations and result handlers: pure state rules on a
// frame, and whole runs of the real `ardvex import` over fake folders of
// other tools in a private HOME.
#include "app/import_ops/import_operations.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QSignalSpy>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/desktop.hpp"
#include "app/import_ops/import_results.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/loopback_port.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/cli_runners.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

namespace fs = std::filesystem;

ImportCandidate candidate(std::string path, bool importable = true, bool imported = false,
                          bool ignored = false) {
  ImportCandidate c;
  c.source = "LM Studio";
  c.display_name = path;
  c.gguf_path = std::move(path);
  c.importable = importable;
  c.already_imported = imported;
  c.ignored = ignored;
  c.size_bytes = 1'500'000;
  return c;
}

TEST(DesktopImportOps, TicksOnlySelectableCandidatesAndARescanUnticksTheRest) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    f.state().imports.import_candidates = {candidate("/a"), candidate("/b", false),
                                           candidate("/c", true, true), candidate("/d", true, false, true)};
    for (const char* path : {"/a", "/b", "/c", "/d", "/missing"}) toggle_import_selection(f, path);
  });
  // A dismissed candidate can be ticked; imported and rejected ones cannot.
  EXPECT_EQ(frame.state().imports.import_selection, (std::set<std::string>{"/a", "/d"}));

  frame.update([](Frame& f) {
    f.state().imports.import_move_confirm = true;
    apply_import_scan_result(
        f, std::vector<ImportCandidate>{candidate("/a", true, true), candidate("/d", true, false, true)});
  });
  EXPECT_EQ(frame.state().imports.import_selection, (std::set<std::string>{"/d"}));
  EXPECT_TRUE(frame.state().imports.import_move_confirm);
  frame.update([](Frame& f) { apply_import_scan_result(f, std::vector<ImportCandidate>{}); });
  EXPECT_TRUE(frame.state().imports.import_selection.empty());
  EXPECT_FALSE(frame.state().imports.import_move_confirm) << "no tick left, no confirmation";

  // A failed scan keeps the list and shows its message.
  frame.update([](Frame& f) {
    f.state().imports.import_candidates = {candidate("/a")};
    f.state().imports.import_busy = true;
    apply_import_scan_result(f, fail(LibraryQueryErrc::Failed, std::string("scan broke")));
  });
  EXPECT_FALSE(frame.state().imports.import_busy);
  EXPECT_EQ(frame.state().imports.import_error, "scan broke");
  EXPECT_EQ(frame.state().imports.import_candidates.size(), 1u);
}

TEST(DesktopImportOps, PickedFilesAreCheckedBeforeAnythingRuns) {
  set_ui_language("en");
  struct Case {
    std::string name;
    bool stale;
    DialogChoice picked;
    std::optional<std::string> error;
    bool busy_after;
  };
  const std::string bad = std::string("/m/bad\xff") + ".gguf";
  const std::vector<Case> cases = {
      {"stale", true, {}, std::string(translate_ui_key("models.import.pick_stale")), true},
      {"nothing picked", false, {}, std::nullopt, false},
      {"one path not UTF-8",
       false,
       {"/m/good.gguf", bad, "/m/also\xfe"},
       translate_ui_key_with_args("models.import.bad_path",
                                  {{"files", "/m/bad\xEF\xBF\xBD.gguf、/m/also\xEF\xBF\xBD"}}),
       false},
  };
  for (const Case& c : cases) {
    UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
    frame.update([&](Frame& f) {
      f.state().imports.import_busy = true;
      f.state().imports.import_generation = 4;
      apply_picked_import_files(f, c.stale ? 3 : 4, c.picked);
    });
    const ImportState& imports = frame.state().imports;
    EXPECT_EQ(imports.import_error, c.error) << c.name;
    EXPECT_EQ(imports.import_busy, c.busy_after) << c.name;
    EXPECT_EQ(imports.import_generation, 4u) << c.name << ": no run started";
  }
}

TEST(DesktopImportOps, ProgressRendersOnVisibleChangesAndEveryFourthQuietReading) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) { f.state().imports.import_generation = 7; });
  frame.flush();
  QSignalSpy renders(&frame, &UpdateFrame::render_due);
  unsigned quiet = 0;
  struct Step {
    std::optional<DownloadProgress> figures;
    bool copying;
    bool renders;
  };
  const std::vector<Step> steps = {
      {DownloadProgress{"10", "5.0"}, true, true},   // figures appear
      {DownloadProgress{"10", "6.0"}, true, false},  // speed alone
      {DownloadProgress{"10", "7.0"}, true, false},
      {DownloadProgress{"10", "8.0"}, true, false},
      {DownloadProgress{"10", "9.0"}, true, true},   // fourth quiet reading
      {DownloadProgress{"10", "9.0"}, false, true},  // copying flag changed
      {DownloadProgress{"11", "9.0"}, false, true},  // percent changed
      {std::nullopt, false, true},                   // figures gone
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const int before = renders.count();
    frame.update([&](Frame& f) { apply_import_progress(f, 7, steps[i].figures, steps[i].copying, quiet); });
    frame.flush();
    EXPECT_EQ(renders.count() > before, steps[i].renders) << "step " << i;
  }
  // A reading of another run changes nothing.
  frame.update([&](Frame& f) { apply_import_progress(f, 6, DownloadProgress{"99", "1"}, true, quiet); });
  EXPECT_FALSE(frame.state().imports.import_progress.has_value());
}

TEST(DesktopImportOps, ARunResultOfACancelledRunChangesNothing) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    f.state().imports.import_candidates = {candidate("/a")};
    f.state().imports.import_selection = {"/a"};
    f.state().imports.import_generation = 2;
    cancel_model_import(f);
    apply_import_run_result(f, 2, {"/a"}, std::string("late failure"));
  });
  const ImportState& imports = frame.state().imports;
  EXPECT_FALSE(imports.import_error.has_value());
  EXPECT_TRUE(imports.import_selection.contains("/a"));
  EXPECT_FALSE(imports.import_candidates[0].already_imported);
}

// Fake folders of other tools in a private HOME, holding the tiny model.
class DesktopImportProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"OLLAMA_MODELS", "HF_HUB_CACHE", "HF_HOME", "MODELSCOPE_CACHE", "ARDVEX_MODELS_DIR"})
      ::unsetenv(name);
    model_ = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
    lmstudio_ = home_.path() / ".lmstudio/models/pub";
  }
  void TearDown() override {
    EXPECT_TRUE(testing::wait_until([] { return ardvex_children().empty(); }, std::chrono::seconds(30)))
        << "an ardvex child outlived the test";
  }

  fs::path place(const std::string& relative) {
    const fs::path path = lmstudio_ / relative;
    fs::create_directories(path.parent_path());
    fs::copy_file(model_, path);
    return path;
  }
  fs::path place_broken(const std::string& relative) {
    const fs::path path = lmstudio_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not a model";
    return path;
  }

  static std::vector<pid_t> ardvex_children() {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) continue;
      std::ifstream stat(fs::path("/proc") / entry->d_name / "stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos || line.find("(ardvex)") == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == ::getpid() && state != 'Z') children.push_back(pid);
    }
    ::closedir(proc);
    return children;
  }

  static std::size_t imported_count() {
    const auto out = run_cli_json({"--json", "import", "list"});
    return out ? nlohmann::json::parse(*out)["models"].size() : 0;
  }

  ardvex::testing::TempHome home_;
  fs::path model_;
  fs::path lmstudio_;
};

TEST_F(DesktopImportProcess, PickedFilesImportOneByOneAndTheRunStopsAtTheFirstFailure) {
  set_ui_language("en");
  const fs::path first = place("One-GGUF/one-Q4_K_M.gguf");
  const fs::path second = place("Two-GGUF/two-Q8_0.gguf");
  const fs::path broken = place_broken("Bad-GGUF/bad.gguf");
  const fs::path never = place("Four-GGUF/four-Q4_0.gguf");
  DesktopHost host;
  // The same file picked twice is imported once.
  host.open_dialog = [&](const DialogRequest& request, std::function<void(DialogChoice)> done) {
    EXPECT_EQ(request.kind, DialogRequest::Kind::OpenFiles);
    EXPECT_FALSE(request.modal);
    done({first, second, first, broken, never});
  };
  UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
  frame.update(browse_import_files);
  std::set<std::pair<uint64_t, uint64_t>> positions;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        if (const auto& p = frame.state().imports.import_file_position) positions.insert(*p);
        return frame.state().imports.import_error.has_value();
      },
      std::chrono::seconds(120)));
  const ImportState& imports = frame.state().imports;
  EXPECT_EQ(positions, (std::set<std::pair<uint64_t, uint64_t>>{{1, 4}, {2, 4}, {3, 4}}))
      << "the fourth file is never tried";
  EXPECT_FALSE(imports.import_busy);
  EXPECT_FALSE(imports.import_done_count.has_value());
  EXPECT_FALSE(imports.import_file_position.has_value());
  EXPECT_NE(*imports.import_error, translate_ui_key("models.import.err")) << "the log's own reason";
  EXPECT_EQ(imported_count(), 2u);
  EXPECT_TRUE(fs::exists(first) && fs::exists(second)) << "copies keep their sources";
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().library.imported_models.size() == 2; },
                                  std::chrono::seconds(30)));
}

// Two links to one file are two picks: each is imported under the name
// the user picked, not under the file they point to.
TEST_F(DesktopImportProcess, PickedLinksAreImportedUnderTheirOwnNames) {
  const fs::path elsewhere = home_.path() / "Downloads";
  fs::create_directories(elsewhere / "links");
  fs::copy_file(model_, elsewhere / "target-Q4_K_M.gguf");
  const fs::path alpha = elsewhere / "links/alpha-Q4_K_M.gguf";
  const fs::path beta = elsewhere / "links/beta-Q4_K_M.gguf";
  fs::create_symlink("../target-Q4_K_M.gguf", alpha);
  fs::create_symlink(elsewhere / "target-Q4_K_M.gguf", beta);
  DesktopHost host;
  host.open_dialog = [&](const DialogRequest&, std::function<void(DialogChoice)> done) {
    done({alpha, beta});
  };
  UpdateFrame frame(Desktop(DesktopPrefs{}), std::move(host));
  frame.update(browse_import_files);
  ASSERT_TRUE(testing::wait_until(
      [&] { return frame.state().imports.import_done_count || frame.state().imports.import_error; },
      std::chrono::seconds(120)));
  ASSERT_FALSE(frame.state().imports.import_error.has_value()) << *frame.state().imports.import_error;
  const auto listed = run_cli_json({"--json", "import", "list"});
  ASSERT_TRUE(listed.has_value());
  const auto document = nlohmann::json::parse(*listed);
  std::vector<std::string> ids;
  for (const auto& m : document["models"]) ids.push_back(m.value("id", ""));
  ASSERT_EQ(ids.size(), 2u) << *listed;
  EXPECT_TRUE(std::ranges::any_of(ids, [](const std::string& id) { return id.starts_with("alpha"); }))
      << *listed;
  EXPECT_TRUE(std::ranges::any_of(ids, [](const std::string& id) { return id.starts_with("beta"); }))
      << *listed;
}

TEST_F(DesktopImportProcess, ATickedCandidateImportsAndRescans) {
  set_ui_language("en");
  place("One-GGUF/one-Q4_K_M.gguf");
  place("Two-GGUF/two-Q8_0.gguf");
  // The engine's port is the test's own and nothing can listen there: the
  // status read after the run finds no engine, whatever else runs here.
  const ardvex::testing::DeadPort no_engine;
  UpdateFrame frame(Desktop(DesktopPrefs{}, no_engine.port()), DesktopHost{});
  frame.update(toggle_import_panel);
  ASSERT_TRUE(
      testing::wait_until([&] { return !frame.state().imports.import_busy; }, std::chrono::seconds(30)));
  ASSERT_EQ(frame.state().imports.import_candidates.size(), 2u);
  const std::string path = frame.state().imports.import_candidates[0].gguf_path;
  frame.update([&](Frame& f) {
    // What the engine was last seen as; the run's end reads it again.
    f.state().engine.engine_reachable = true;
    toggle_import_selection(f, path);
    import_selected_models(f);
  });
  ASSERT_TRUE(testing::wait_until([&] { return frame.state().imports.import_done_count.has_value(); },
                                  std::chrono::seconds(60)));
  EXPECT_EQ(*frame.state().imports.import_done_count, 1u);
  EXPECT_FALSE(frame.state().imports.import_error.has_value());
  EXPECT_TRUE(testing::wait_until(
      [&] { return !frame.state().library.models.empty() && !frame.state().engine.engine_reachable; },
      std::chrono::seconds(60)))
      << "the model list and the engine status are read again";
  // The fresh scan shows the file as imported.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto& c = frame.state().imports.import_candidates;
        return !frame.state().imports.import_busy && c.size() == 2 &&
               std::ranges::count_if(c, [](const ImportCandidate& x) { return x.already_imported; }) == 1;
      },
      std::chrono::seconds(30)));
}

// A list that cannot be read keeps the models shown; a readable one replaces them.
TEST_F(DesktopImportProcess, AnUnreadableListKeepsTheModelsShown) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([](Frame& f) {
    f.state().library.imported_models.push_back(
        OwnModelView{.id = "shown", .name = "Shown", .category = "chat", .installed = true, .path = "/m/shown.gguf"});
  });
  const fs::path registry = home_.data_root() / "profiles/default/imported-models.json";
  fs::create_directories(registry.parent_path());
  std::ofstream(registry) << "{broken";
  frame.update(spawn_refresh_imported_models);
  ASSERT_TRUE(testing::wait_for_background_work(frame));
  ASSERT_EQ(frame.state().library.imported_models.size(), 1u) << "a failed import list emptied the list";
  EXPECT_EQ(frame.state().library.imported_models[0].id, "shown");

  fs::remove(registry);
  frame.update(spawn_refresh_imported_models);
  ASSERT_TRUE(testing::wait_for_background_work(frame));
  EXPECT_TRUE(frame.state().library.imported_models.empty());
}

// The Models page reads the list on entry and again after a removal: the
// entry's read answering last must not bring the removed import back.
TEST_F(DesktopImportProcess, AListReadOvertakenByANewerOneChangesNothing) {
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  Counter older = 0;
  frame.update([&](Frame& f) {
    spawn_refresh_imported_models(f);
    older = f.state().library.imported_models_generation;
    spawn_refresh_imported_models(f);
  });
  ASSERT_TRUE(testing::wait_for_background_work(frame));
  ASSERT_TRUE(frame.state().library.imported_models.empty()) << "the newest read: nothing imported";
  const OwnModelView removed{.id = "removed", .name = "Removed", .category = "chat", .installed = true,
                             .path = "/m/removed.gguf"};
  frame.update([&](Frame& f) { apply_imported_models_reply(f, older, {removed}); });
  EXPECT_TRUE(frame.state().library.imported_models.empty()) << "the older read came last and won";
  frame.update([&](Frame& f) {
    apply_imported_models_reply(f, f.state().library.imported_models_generation, {removed});
  });
  EXPECT_EQ(frame.state().library.imported_models.size(), 1u) << "the newest read's answer applies";
}

TEST_F(DesktopImportProcess, OnlyTheFirstVisitScans) {
  place("One-GGUF/one-Q4_K_M.gguf");
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update(start_first_import_scan);
  EXPECT_TRUE(frame.state().imports.import_busy);
  ASSERT_TRUE(
      testing::wait_until([&] { return !frame.state().imports.import_busy; }, std::chrono::seconds(30)));
  EXPECT_EQ(count_import_candidates(frame.state().imports.import_candidates).ready, 1u);
  frame.update(start_first_import_scan);
  EXPECT_FALSE(frame.state().imports.import_busy) << "later visits keep the list";
}

TEST_F(DesktopImportProcess, CancellingAMoveStopsTheChildAndKeepsTheSource) {
  set_ui_language("en");
  const fs::path source = place("Move-GGUF/move-Q4_K_M.gguf");
  UpdateFrame frame(Desktop(DesktopPrefs{}), DesktopHost{});
  frame.update([&](Frame& f) {
    f.state().imports.import_candidates = {candidate(source.string())};
    f.state().imports.import_move_source = true;
    toggle_import_selection(f, source.string());
    import_selected_models(f);
  });
  EXPECT_TRUE(frame.state().imports.import_move_confirm) << "a move asks first";
  EXPECT_FALSE(frame.state().imports.import_busy);
  frame.update(confirm_import_move);
  // Hold the child where it is, so that the cancel lands mid-run.
  pid_t child = 0;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        const auto children = ardvex_children();
        if (children.empty()) return false;
        child = children.front();
        return true;
      },
      std::chrono::seconds(30)));
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  frame.update(cancel_model_import);
  EXPECT_FALSE(frame.state().imports.import_file_position.has_value());
  ::kill(child, SIGCONT);
  ASSERT_TRUE(testing::wait_until([] { return ardvex_children().empty(); }, std::chrono::seconds(30)));
  EXPECT_TRUE(fs::exists(source)) << "the stopped move left its source";
  EXPECT_EQ(fs::file_size(source), fs::file_size(model_));
  EXPECT_FALSE(frame.state().imports.import_error.has_value()) << "a cancelled run reports nothing";
}

}  // namespace
}  // namespace ardvex::desktop
