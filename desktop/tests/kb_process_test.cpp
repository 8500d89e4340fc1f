// The knowledge-base tab against a real `ardvex serve` that embeds with the
// tiny BERT model: a folder of generated texts is added and indexed with
// moving progress, a known word finds its file and snippet and leaves one
// history session, and a stopped run leaves no child and no log.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <csignal>
#include <fstream>
#include <thread>

#include "app/desktop_host.hpp"
#include "app/kb_operations.hpp"
#include "app/update_frame.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "engine_server.hpp"
#include "serve/history_recorders.hpp"
#include "serve/log_readers.hpp"
#include "serve/long_runs.hpp"
#include "support.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/growing_text_edit.hpp"
#include "views/capability/capability_tab.hpp"

namespace ardvex::desktop {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kNeedle = "the zebracornucopia sleeps in the quiet archive";

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// `count` small English texts, and the needle in notes/needle.md.
void generate_folder(const fs::path& root, int count) {
  static const char* words[] = {"river", "stone", "window", "garden", "letter", "market", "winter", "candle"};
  for (int i = 0; i < count; ++i) {
    std::string text;
    for (int w = 0; w < 40 + i % 7; ++w) text += std::string(words[(i * 3 + w) % 8]) + " ";
    write_text(root / ("part-" + std::to_string(i % 4)) / ("text-" + std::to_string(i) + ".txt"), text);
  }
  write_text(root / "notes" / "needle.md", std::string(kNeedle));
}

class DesktopKbProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ui_language("zh");
    port_ = testing::configure_engine_port();
    ASSERT_NE(port_, 0);
    using ardvex::testing::LibraryModel;
    const std::vector<LibraryModel> library = {
        {"qwen3-embedding",
         "0.6b-q8_0",
         {"Qwen3-Embedding-0.6B"},
         models::Category::embed,
         {{ardvex::testing::test_models_dir() / "tiny-bert.gguf"}}},
    };
    auto installed = ardvex::testing::install_model_library(library);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    server_ = std::make_unique<testing::EngineServer>(home_, port_);
    ASSERT_TRUE(server_->wait_for_port().has_value());

    DesktopHost host;
    host.open_file = [this](const fs::path& p) { opened_.push_back(p); };
    frame_ = std::make_unique<UpdateFrame>(Desktop(DesktopPrefs{}, port_), std::move(host));
    frame_->update([](Frame& f) {
      ModelEntryView model;
      model.id = "Qwen3-Embedding-0.6B";
      model.category = "embed";
      f.state().library.models = {model};
      f.state().library.installed_model_ids = {"Qwen3-Embedding-0.6B"};
      f.state().settings.model_overrides["search"] = "Qwen3-Embedding-0.6B";
    });
    const auto* registration = find_capability_tab(CapabilityTab::Search);
    ASSERT_NE(registration, nullptr);
    tab_.reset(registration->create(*frame_));
    QObject::connect(frame_.get(), &UpdateFrame::render_due, tab_.get(), [this] { tab_->render(frame_->state()); });
    tab_->resize(900, 900);
    tab_->show();
    settle();
  }

  void TearDown() override {
    frame_->update(cancel_kb_index);
    testing::wait_for_background_work(*frame_);
    tab_.reset();
    frame_.reset();
    server_.reset();
    EXPECT_TRUE(testing::own_children({.running_only = true, .command_holds = "ardvex"}).empty());
  }

  void settle() {
    QCoreApplication::processEvents();
    frame_->flush();
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const QString& id) {
    settle();
    return tab_->findChild<T*>(id);
  }
  void click(const QString& id) {
    auto* button = find<QPushButton>(id);
    ASSERT_NE(button, nullptr) << id.toStdString();
    ASSERT_TRUE(button->isVisible()) << id.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  bool wait_for(std::function<bool()> done, std::chrono::seconds limit = std::chrono::seconds(360)) {
    return testing::wait_until(
        [&] {
          frame_->flush();
          return done();
        },
        limit);
  }
  const KnowledgeBaseState& kb() const { return frame_->state().kb; }

  ardvex::testing::TempHome home_;
  std::uint16_t port_ = 0;
  std::unique_ptr<testing::EngineServer> server_;
  std::unique_ptr<UpdateFrame> frame_;
  std::unique_ptr<CapabilityTabView> tab_;
  std::vector<fs::path> opened_;
};

TEST_F(DesktopKbProcess, AFolderIsIndexedWithProgressAndAKnownWordFindsItsFile) {
  const fs::path folder = home_.path() / "library";
  generate_folder(folder, 60);
  frame_->update([&](Frame& f) { add_kb_folder_path(f, folder); });
  ASSERT_TRUE(wait_for([&] { return kb().kb_list.size() == 1; }));
  EXPECT_FALSE(kb().kb_error.has_value()) << *kb().kb_error;
  EXPECT_EQ(kb().kb_list.front().status, "pending");

  // A new base always asks first.
  click(QStringLiteral("kb-index-1"));
  ASSERT_TRUE(wait_for([&] { return kb().kb_index_confirm.has_value(); }, std::chrono::seconds(60)));
  auto* card = find(QStringLiteral("kb-confirm"));
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());
  click(QStringLiteral("kb-confirm"));
  ASSERT_TRUE(kb().kb_indexing.has_value());
  EXPECT_FALSE(find(QStringLiteral("kb-add"))->isVisible()) << "no add while indexing";

  // The engine runs in short slices until the run's log shows something
  // embedded, then stays paused, so the run outlasts a tick however fast the
  // machine is (a quick run would end, and drop its log, before its first
  // progress line); the row must then show the count the run reached.
  ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
  std::optional<fs::path> log;
  const bool embedding = wait_for([&] {
    if (kb().kb_index_log_path) log = kb().kb_index_log_path;
    if (log && read_kb_index_embedded(read_run_log(*log)).value_or(0) > 0) return true;
    ::kill(server_->pid(), SIGCONT);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    ::kill(server_->pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return false;
  });
  if (!embedding) ::kill(server_->pid(), SIGCONT);
  ASSERT_TRUE(embedding);
  const bool moved = wait_for([&] { return kb().kb_indexed_chunks > 0; }, std::chrono::seconds(60));
  auto* cancel = find<QPushButton>(QStringLiteral("kb-cancel-1"));
  const bool stop_shown = cancel != nullptr && cancel->isVisible();
  QString progress;
  for (auto* label : tab_->findChildren<QLabel*>())
    if (label->isVisible() && label->text().contains(QStringLiteral("已嵌入"))) progress = label->text();
  ASSERT_EQ(::kill(server_->pid(), SIGCONT), 0);
  EXPECT_TRUE(moved) << "the embedded count moved while the run went on";
  EXPECT_TRUE(stop_shown);
  EXPECT_EQ(progress, QStringLiteral("索引中 · 已嵌入 %1 块…").arg(kb().kb_indexed_chunks)) << progress.toStdString();
  ASSERT_TRUE(wait_for([&] { return !kb().kb_indexing.has_value(); }));
  EXPECT_FALSE(kb().kb_error.has_value()) << *kb().kb_error;
  EXPECT_FALSE(fs::exists(*log)) << "the run's log is removed";
  // A progress tick may read the base as ready before the run's end, and the
  // scope follows from the list read after that end: wait for both.
  ASSERT_TRUE(wait_for([&] {
    return !kb().kb_list.empty() && kb().kb_list.front().status == "ready" && kb().kb_search_scope.has_value();
  }));
  EXPECT_GT(kb().kb_list.front().chunks, 60);
  EXPECT_EQ(kb().kb_search_scope, 1) << "the first ready base became the scope";

  auto* input = find<GrowingTextEdit>(QStringLiteral("kb-search-input"));
  ASSERT_NE(input, nullptr);
  QTest::keyClicks(input, QStringLiteral("zebracornucopia"));
  click(QStringLiteral("kb-search"));
  EXPECT_TRUE(kb().kb_searching);
  ASSERT_TRUE(wait_for([&] { return !kb().kb_searching; }));
  ASSERT_FALSE(kb().kb_search_error.has_value()) << *kb().kb_search_error;
  ASSERT_FALSE(kb().kb_search_hits.empty());
  EXPECT_TRUE(kb().kb_search_hits.front().file.ends_with("notes/needle.md")) << kb().kb_search_hits.front().file;
  auto* hit = find(QStringLiteral("kb-hit-0"));
  ASSERT_NE(hit, nullptr);
  QStringList shown;
  for (auto* label : hit->findChildren<QLabel*>()) shown << label->text();
  EXPECT_TRUE(shown.join('|').contains(QString::fromUtf8(kNeedle.data(), kNeedle.size()))) << shown.join('|').toStdString();
  QTest::mouseClick(hit, Qt::LeftButton);
  settle();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_.front(), folder / "notes" / "needle.md");

  ASSERT_TRUE(wait_for([] { return open_history_and_list_sessions("search", 50).size() == 1; },
                       std::chrono::seconds(30)));
}

TEST_F(DesktopKbProcess, AStoppedIndexLeavesNoChildAndNoLog) {
  const fs::path folder = home_.path() / "big";
  generate_folder(folder, 200);
  frame_->update([&](Frame& f) { add_kb_folder_path(f, folder); });
  ASSERT_TRUE(wait_for([&] { return kb().kb_list.size() == 1; }));
  frame_->update([](Frame& f) { start_kb_index(f, 1); });
  ASSERT_TRUE(wait_for([&] { return kb().kb_index_log_path.has_value(); }, std::chrono::seconds(60)));
  const fs::path log = *kb().kb_index_log_path;
  ASSERT_FALSE(testing::own_children({.running_only = true, .command_holds = "kb index"}).empty())
      << "the run is under way";
  click(QStringLiteral("kb-cancel-1"));
  settle();
  EXPECT_FALSE(kb().kb_indexing.has_value());
  EXPECT_FALSE(kb().kb_error.has_value());
  EXPECT_FALSE(fs::exists(log));
  EXPECT_TRUE(testing::own_children({.running_only = true, .command_holds = "kb index"}).empty());
  EXPECT_TRUE(find(QStringLiteral("kb-add"))->isVisible());
  // The follower notices at its next tick and publishes nothing.
  testing::wait_for_background_work(*frame_);
  settle();
  EXPECT_FALSE(kb().kb_error.has_value());
}

}  // namespace
}  // namespace ardvex::desktop
