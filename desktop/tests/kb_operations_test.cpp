// The knowledge-base handlers without an engine: the scope rule, the
// estimate's choice between running at once and asking, the guards, the
// model gate, stale results and what opening a hit may do.
#include "app/kb_operations.hpp"
#include "app/model_routing.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/desktop_host.hpp"
#include "app/navigation.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/child_process.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/history_recorders.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

KbListEntryView base(std::int64_t id, std::string status, std::int64_t chunks = 0) {
  return {id, "/kb/folder-" + std::to_string(id), std::move(status), chunks, "embed-model"};
}

// A frame whose host records what the handlers ask of the platform, with
// an installed embedding model unless told otherwise. The program's catalog
// knows that model, so a base may be bound to it.
class DesktopKbOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("en");
    DesktopHost host;
    host.open_file = [this](const std::filesystem::path& p) { opened.push_back(p); };
    host.reveal = [this](const std::filesystem::path& p) { revealed.push_back(p); };
    frame = std::make_unique<UpdateFrame>(Desktop(DesktopPrefs{}), std::move(host));
    const ardvex::testing::LibraryModel embedder{"embed-small",
                                                 "v1",
                                                 {"embed-small"},
                                                 ardvex::models::Category::embed,
                                                 {{ardvex::testing::test_models_dir() / "tiny-bert.gguf"}},
                                                 true,
                                                 false,
                                                 false};
    auto catalog = ardvex::testing::install_model_library({&embedder, 1});
    ASSERT_TRUE(catalog.has_value()) << catalog.error();
    give_embed_model(true);
  }
  void TearDown() override {
    // Background work of a handler must not outlive the test's HOME.
    testing::wait_for_background_work(*frame);
    set_ui_language("zh");
  }

  void give_embed_model(bool installed) {
    frame->update([installed](Frame& f) {
      ModelEntryView model;
      model.id = "embed-small";
      model.category = "embed";
      f.state().library.models = {model};
      f.state().library.installed_model_ids.clear();
      if (installed) f.state().library.installed_model_ids.insert("embed-small");
      f.state().settings.model_overrides["search"] = "embed-small";
    });
  }
  template <class Handler>
  void run(Handler handler) {
    frame->update(handler);
  }
  const KnowledgeBaseState& kb() const { return frame->state().kb; }

  ardvex::testing::TempHome home;
  std::unique_ptr<UpdateFrame> frame;
  std::vector<std::filesystem::path> opened;
  std::vector<std::filesystem::path> revealed;
};

TEST_F(DesktopKbOperations, TheFirstListWithAReadyBaseChoosesTheScopeOnce) {
  run([](Frame& f) { apply_kb_list(f, std::vector{base(1, "pending"), base(2, "indexing")}); });
  EXPECT_FALSE(kb().kb_search_scope_initialised) << "nothing ready: the scope stays unchosen";
  run([](Frame& f) { apply_kb_list(f, std::vector{base(1, "failed"), base(2, "ready"), base(3, "ready")}); });
  EXPECT_EQ(kb().kb_search_scope, 2);
  run([](Frame& f) { choose_kb_scope(f, std::nullopt); });
  run([](Frame& f) { apply_kb_list(f, std::vector{base(2, "ready"), base(3, "ready")}); });
  EXPECT_EQ(kb().kb_search_scope, std::nullopt) << "the user's All stays";
  run([](Frame& f) { choose_kb_scope(f, 3); });
  run([](Frame& f) { apply_kb_list(f, std::vector{base(2, "ready"), base(3, "indexing")}); });
  EXPECT_EQ(kb().kb_search_scope, std::nullopt) << "a scope that stopped being ready falls back to All";
  run([](Frame& f) { apply_kb_list(f, std::vector{base(2, "ready")}); });
  EXPECT_EQ(kb().kb_search_scope, std::nullopt) << "chosen once: never chosen again";
}

TEST_F(DesktopKbOperations, AFailedListKeepsTheListAndAGoodOneKeepsTheError) {
  run([](Frame& f) { apply_kb_list(f, std::vector{base(1, "ready")}); });
  run([](Frame& f) { apply_kb_list(f, fail(LibraryQueryErrc::Unreachable, std::string("gone"))); });
  EXPECT_EQ(kb().kb_list.size(), 1u);
  EXPECT_EQ(kb().kb_error, "gone");
  run([](Frame& f) { apply_kb_list(f, std::vector<KbListEntryView>{}); });
  EXPECT_EQ(kb().kb_error, "gone");
}

TEST_F(DesktopKbOperations, TheEstimateRunsAReadySmallBaseAtOnceAndAsksOtherwise) {
  struct Case {
    std::string status;
    bool listed;
    bool warn;
    bool asks;
  };
  const Case cases[] = {
      {"ready", true, false, false}, {"ready", true, true, true},    {"pending", true, false, true},
      {"failed", true, false, true}, {"ready", false, false, true},
  };
  for (const Case& c : cases) {
    run([&](Frame& f) {
      f.state().kb.kb_index_confirm.reset();
      f.state().kb.kb_list.clear();
      if (c.listed) f.state().kb.kb_list = {base(7, c.status)};
      apply_kb_estimate(f, 7, KbEstimateView{120, 95, c.warn});
    });
    EXPECT_EQ(kb().kb_index_confirm.has_value(), c.asks) << c.status << c.listed << c.warn;
    EXPECT_EQ(kb().kb_indexing.has_value(), !c.asks) << c.status << c.listed << c.warn;
    if (c.asks) {
      EXPECT_EQ(kb().kb_index_confirm->estimated_chunks, 120u);
      EXPECT_EQ(kb().kb_index_confirm->warning, c.warn);
    }
    run(cancel_kb_index);
  }
}

TEST_F(DesktopKbOperations, IndexRequestsWaitForTheRunningStep) {
  run([](Frame& f) {
    f.state().kb.kb_index_confirm = KbIndexConfirm{1, 10, 10, true};
    request_kb_index(f, 1);
  });
  EXPECT_FALSE(kb().kb_estimating) << "a pending confirmation comes first";
  run([](Frame& f) {
    f.state().kb.kb_index_confirm.reset();
    f.state().kb.kb_indexing = 2;
    request_kb_index(f, 1);
  });
  EXPECT_FALSE(kb().kb_estimating) << "one run at a time";
  run([](Frame& f) {
    f.state().kb.kb_indexing.reset();
    f.state().kb.kb_error = "old";
    request_kb_index(f, 1);
  });
  EXPECT_TRUE(kb().kb_estimating);
  EXPECT_FALSE(kb().kb_error.has_value());
  // The estimate of a base that does not exist comes back as an error.
  ASSERT_TRUE(testing::wait_until([&] { return !kb().kb_estimating; }, std::chrono::seconds(60)));
  EXPECT_TRUE(kb().kb_error.has_value());
}

TEST_F(DesktopKbOperations, WithoutAnEmbeddingModelTheGateOpensInsteadOfWork) {
  give_embed_model(false);
  run([](Frame& f) {
    f.state().kb.search_input = "river";
    f.state().kb.kb_index_confirm = KbIndexConfirm{1, 10, 10, true};
    start_kb_search(f);
    request_kb_index(f, 1);
    confirm_kb_index(f);
  });
  EXPECT_EQ(frame->state().library.model_gate_capability, CapabilityKind::Embed);
  EXPECT_FALSE(kb().kb_searching);
  EXPECT_FALSE(kb().kb_estimating);
  EXPECT_TRUE(kb().kb_index_confirm.has_value()) << "the card stays on confirm";

  EXPECT_EQ(kb().kb_index_after_gate, 1) << "the indexing waits for the gate's model";

  // With no embedding model in the catalog there is nothing to offer, and
  // the gate says so.
  run([](Frame& f) {
    f.state().library.model_gate_capability = CapabilityKind::None;
    f.state().library.models.front().companion = true;
    start_kb_search(f);
  });
  EXPECT_EQ(frame->state().library.model_gate_capability, CapabilityKind::Embed);
  EXPECT_FALSE(kb().kb_searching);
}

TEST_F(DesktopKbOperations, ABlankQueryStartsNothingAndAStoppedSearchIsDropped) {
  run([](Frame& f) {
    f.state().kb.search_input = "  \n ";
    start_kb_search(f);
  });
  EXPECT_FALSE(kb().kb_searching);
  EXPECT_EQ(kb().kb_search_generation, 0u);

  run([](Frame& f) {
    f.state().kb.search_input = " -k river";
    start_kb_search(f);
  });
  EXPECT_TRUE(kb().kb_searching);
  EXPECT_EQ(kb().kb_search_query, " -k river") << "kept as typed";
  const std::uint64_t first = kb().kb_search_generation;
  run(stop_kb_search);
  run([](Frame& f) { start_kb_search(f); });
  EXPECT_TRUE(kb().kb_searching) << "a new search starts at once after Stop";
  KbSearchReply old;
  old.hits.push_back(KbSearchHit{.kb = 1, .file = "/old.md"});
  run([&](Frame& f) { apply_kb_search_result(f, first, old, "embed-small", "river"); });
  EXPECT_TRUE(kb().kb_search_hits.empty()) << "the stopped search's hits never show";
  EXPECT_TRUE(kb().kb_searching);
  testing::wait_for_background_work(*frame);
  EXPECT_TRUE(open_history_and_list_sessions("search", 50).empty()) << "nor reach the history";
}

TEST_F(DesktopKbOperations, ACurrentResultWithHitsWritesOneHistorySession) {
  run([](Frame& f) {
    f.state().kb.search_input = "river";
    start_kb_search(f);
  });
  const std::uint64_t current = kb().kb_search_generation;
  KbSearchReply none;
  run([&](Frame& f) { apply_kb_search_result(f, current, none, "embed-small", "river"); });
  testing::wait_for_background_work(*frame);
  EXPECT_TRUE(open_history_and_list_sessions("search", 50).empty()) << "no hit, no history";

  run([](Frame& f) { start_kb_search(f); });
  KbSearchReply found;
  for (const char* file : {"/kb/a.md", "/kb/b.txt", "/kb/c.md", "/kb/d.md", "/kb/e.md"})
    found.hits.push_back(KbSearchHit{.kb = 1, .file = file});
  const std::uint64_t second = kb().kb_search_generation;
  run([&](Frame& f) { apply_kb_search_result(f, second, found, "embed-small", "river"); });
  EXPECT_EQ(kb().kb_search_hits.size(), 5u);
  EXPECT_FALSE(kb().kb_searching);
  testing::wait_for_background_work(*frame);
  const auto sessions = open_history_and_list_sessions("search", 50);
  ASSERT_EQ(sessions.size(), 1u);
  const auto detail = open_history_and_get_session(sessions.front().id);
  ASSERT_TRUE(detail.has_value());
  ASSERT_EQ(detail->messages.size(), 2u);
  EXPECT_EQ(detail->messages.back().artifacts.front().content, "命中 5 个片段：a.md、b.txt、c.md");
}

TEST_F(DesktopKbOperations, AHitOpensOnlyDocumentsAndRevealsTheRest) {
  const auto document = home.path() / "notes.md";
  const auto script = home.path() / "install.sh";
  const auto launcher = home.path() / "notes.desktop";
  for (const auto& p : {document, script, launcher}) std::ofstream(p) << "x";
  run([&](Frame& f) {
    for (const auto& p : {document, script, launcher})
      f.state().kb.kb_search_hits.push_back(KbSearchHit{.kb = 1, .file = p.string()});
    for (std::size_t i = 0; i < 4; ++i) open_kb_hit(f, i);
  });
  EXPECT_EQ(opened, std::vector{document});
  EXPECT_EQ(revealed, (std::vector{script, launcher}));
}

TEST_F(DesktopKbOperations, ANonUtf8FolderIsRefusedNotRegisteredMangled) {
  run([](Frame& f) { add_kb_folder_path(f, std::filesystem::path("/tmp/caf\xe9")); });
  EXPECT_EQ(kb().kb_error, translate_ui_key("kb.err.non_utf8_folder"));
  testing::wait_for_background_work(*frame);
  QCoreApplication::processEvents();
  EXPECT_EQ(kb().kb_error, translate_ui_key("kb.err.non_utf8_folder")) << "no add ran to overwrite it";
}

TEST_F(DesktopKbOperations, AFolderWhoseNameLooksLikeAnOptionIsAddedAsAFolder) {
  const auto folder = home.path() / "-y";
  std::filesystem::create_directories(folder);
  run([&](Frame& f) { add_kb_folder_path(f, folder); });
  ASSERT_TRUE(testing::wait_until([&] { return !kb().kb_list.empty() || kb().kb_error; }, std::chrono::seconds(60)));
  EXPECT_FALSE(kb().kb_error.has_value()) << *kb().kb_error;
  ASSERT_EQ(kb().kb_list.size(), 1u);
  EXPECT_EQ(kb().kb_list.front().folder, folder.string());
  EXPECT_EQ(kb().kb_list.front().status, "pending");
}

// A new base is bound to the embedding model the Search tab shows, not to
// the program's default one, which may not be installed.
TEST_F(DesktopKbOperations, ANewBaseIsBoundToTheSearchTabsModel) {
  const auto folder = home.path() / "notes";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(model_for_capability(frame->state(), CapabilityKind::Embed), "embed-small");
  run([&](Frame& f) { add_kb_folder_path(f, folder); });
  ASSERT_TRUE(testing::wait_until([&] { return !kb().kb_list.empty() || kb().kb_error; }, std::chrono::seconds(60)));
  EXPECT_FALSE(kb().kb_error.has_value()) << *kb().kb_error;
  ASSERT_EQ(kb().kb_list.size(), 1u);
  EXPECT_EQ(kb().kb_list.front().embed_model, "embed-small");
}

// The estimate of a base the program does not know: its own words, not
// that the engine is out of reach.
TEST_F(DesktopKbOperations, AFailedEstimateShowsTheProgramsOwnText) {
  run([](Frame& f) { request_kb_index(f, 99); });
  ASSERT_TRUE(testing::wait_until([&] { return !kb().kb_estimating; }, std::chrono::seconds(60)));
  EXPECT_EQ(kb().kb_error, "知识库不存在: id=99");
  EXPECT_FALSE(kb().kb_index_confirm.has_value());
}

// Two clicks on Delete before the first `kb rm` ends: one removal, no
// error about a base that is already gone, and the base can be indexed
// again only once it is no longer being removed.
TEST_F(DesktopKbOperations, ADoubleDeleteRemovesTheBaseOnceWithoutAnError) {
  const auto folder = home.path() / "notes";
  std::filesystem::create_directories(folder);
  run([&](Frame& f) { add_kb_folder_path(f, folder); });
  ASSERT_TRUE(testing::wait_until([&] { return !kb().kb_list.empty() || kb().kb_error; }, std::chrono::seconds(60)));
  ASSERT_EQ(kb().kb_list.size(), 1u);
  const std::int64_t id = kb().kb_list.front().id;
  run([id](Frame& f) { remove_kb(f, id); });
  run([id](Frame& f) { remove_kb(f, id); });
  EXPECT_TRUE(kb().kb_removing.contains(id));
  run([id](Frame& f) { request_kb_index(f, id); });
  EXPECT_FALSE(kb().kb_estimating) << "no index of a base being removed";
  ASSERT_TRUE(testing::wait_until([&] { return kb().kb_removing.empty(); }, std::chrono::seconds(60)));
  testing::wait_for_background_work(*frame);
  QCoreApplication::processEvents();
  EXPECT_FALSE(kb().kb_error.has_value()) << *kb().kb_error;
  EXPECT_TRUE(kb().kb_list.empty());
}

// A base added from a terminal while the desktop runs shows once the
// search tab is reached again: arriving on the page reads the list.
TEST_F(DesktopKbOperations, TheSearchTabShowsABaseAddedFromATerminal) {
  run(spawn_refresh_kb_list);
  testing::wait_for_background_work(*frame);
  ASSERT_TRUE(kb().kb_list.empty());
  const auto folder = home.path() / "notes";
  std::filesystem::create_directories(folder);
  platform::SpawnOptions terminal;
  terminal.program = testing::built_cli_program();
  terminal.args = {"kb", "add", "--", folder.string()};
  terminal.stdout_mode = platform::StdStream::Null;
  auto added = platform::ChildProcess::spawn(terminal);
  ASSERT_TRUE(added.has_value());
  ASSERT_EQ(added->wait(), 0);
  run([](Frame& f) { navigate_to_page(f, DesktopPage::capability(CapabilityTab::Search)); });
  ASSERT_TRUE(testing::wait_until([&] { return !kb().kb_list.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(kb().kb_list.front().folder, folder.string());
}

// A list read that set off before a removal and answers after the read
// that followed it would bring the removed base back: only the newest read
// is applied, and an index tick's list counts as a newer read.
TEST_F(DesktopKbOperations, AListReadOvertakenByANewerOneChangesNothing) {
  std::uint64_t before_removal = 0;
  run([&](Frame& f) {
    spawn_refresh_kb_list(f);
    before_removal = f.state().kb.kb_list_generation;
  });
  run(spawn_refresh_kb_list);
  testing::wait_for_background_work(*frame);
  QCoreApplication::processEvents();
  ASSERT_TRUE(kb().kb_list.empty()) << "the newest read: an empty home";
  run([&](Frame& f) { apply_kb_list_reply(f, before_removal, std::vector{base(7, "ready")}); });
  EXPECT_TRUE(kb().kb_list.empty()) << "the older read came last and brought the removed base back";
  EXPECT_FALSE(kb().kb_search_scope.has_value());

  std::uint64_t current = 0;
  run([&](Frame& f) { current = f.state().kb.kb_list_generation; });
  run([&](Frame& f) { apply_kb_list_reply(f, current, std::vector{base(3, "ready")}); });
  ASSERT_EQ(kb().kb_list.size(), 1u) << "the newest read's reply is applied";

  run([&](Frame& f) {
    f.state().kb.kb_indexing = 3;
    apply_kb_index_progress(f, f.state().kb.kb_index_generation, KbIndexReading{{{base(3, "indexing")}}, {}});
  });
  run([&](Frame& f) { apply_kb_list_reply(f, current, std::vector{base(3, "ready"), base(4, "ready")}); });
  ASSERT_EQ(kb().kb_list.size(), 1u) << "a read older than the index tick's list";
  EXPECT_EQ(kb().kb_list.front().status, "indexing");
}

}  // namespace
}  // namespace ardvex::desktop
