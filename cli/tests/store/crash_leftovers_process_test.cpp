// Store commands killed midway, as real processes in a private HOME: `rm` at
// each step of a removal (meanwhile every command counts the model as gone,
// and the next store writer finishes the removal so none of its files stay)
// and `import add` with its copy staged (`doctor --orphans` names the
// leftover, the next import sweeps it) or its blob placed (the next import,
// `serve` at start and `doctor --repair` undo it).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "../child_process.hpp"
#include "common/format_size.hpp"
#include "ardvex/common/crash_point.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/manifest.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;

class StoreCrashProcess : public ::testing::Test {
 protected:
  ChildResult ardvex(const std::vector<std::string>& args,
                     std::optional<std::string> crash_at = std::nullopt) const {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()},
                                       {"ARDVEX_PARENT_PID", std::nullopt},
                                       {"ARDVEX_MODELS_DIR", std::nullopt},
                                       {kCrashPointEnv, crash_at}});
  }
  fs::path models_root() const { return home_.data_root() / "models"; }

  // A curated model installed the way a download leaves it: blobs (sparse,
  // nothing here reads them), hard-linked views and the manifest.
  models::Manifest install(const models::CatalogModel& entry) const {
    auto manifest = models::manifest_from_expected_blobs(entry.id, entry.expected_blobs);
    EXPECT_TRUE(manifest) << manifest.error().display();
    const fs::path view = models_root() / *models::model_id_to_file_stem(entry.id);
    fs::create_directories(view);
    for (const auto& layer : manifest->layers) {
      const fs::path blob = models::blob_path_for(models_root(), layer.digest);
      fs::create_directories(blob.parent_path());
      { std::ofstream touch(blob); }
      fs::resize_file(blob, layer.size);
      fs::create_hard_link(blob, view / layer.view_name);
    }
    EXPECT_TRUE(models::write_manifest_file(*manifest, *models::manifest_path_for(models_root(), entry.id)));
    return *manifest;
  }
  bool listed_as_installed(const std::string& id) const {
    const ChildResult listed = ardvex({"--json", "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const nlohmann::json doc = nlohmann::json::parse(listed.out);
    for (const auto& m : doc["models"])
      if (m["id"] == id) return m["installed"].get<bool>();
    return false;
  }

  // Names in `dir` that start with `prefix`.
  static std::vector<std::string> names_in(const fs::path& dir, std::string_view prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(prefix)) names.push_back(it->path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  ardvex::testing::TempHome home_;
};

// A process id that no process has now, for the temporaries of a dead writer.
unsigned dead_pid() {
  for (unsigned pid = 4'000'000; pid > 1000; --pid)
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return pid;
  return 0;
}

TEST_F(StoreCrashProcess, ARemovalKilledAtAnyStepCountsAsDoneAndTheNextWriterFinishesIt) {
  const auto& catalog = models::builtin_catalog_models();
  const auto chat = std::ranges::find_if(catalog, [](const models::CatalogModel& m) {
    return m.ready && !m.companion && !m.frontier && m.category == models::Category::chat;
  });
  ASSERT_NE(chat, catalog.end());
  const models::CatalogModel& entry = *chat;
  SCOPED_TRACE(entry.id);
  struct Case {
    const char* step;
    std::vector<std::string> next_writer;
  };
  const Case cases[] = {
      {"rm:marked", {"rm", entry.id}},
      {"rm:manifest-gone", {"doctor", "--repair"}},
      {"rm:view-gone", {"rm", entry.id}},
      {"rm:reclaimed", {"doctor", "--repair"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(home_.data_root());
    const models::Manifest manifest = install(entry);
    ASSERT_TRUE(listed_as_installed(entry.id));

    ASSERT_EQ(ardvex({"rm", entry.id}, c.step).status, -1) << "killed at the step";
    EXPECT_FALSE(listed_as_installed(entry.id));
    const ChildResult verified = ardvex({"--json", "verify", entry.id});
    EXPECT_EQ(nlohmann::json::parse(verified.out)["installed"], false) << verified.out;
    const ChildResult checked = ardvex({"doctor"});
    EXPECT_NE(checked.out.find("体检 0 个已装模型"), std::string::npos) << checked.out;

    const ChildResult finished = ardvex(c.next_writer);
    EXPECT_EQ(finished.status, 0) << finished.err;
    for (const auto& layer : manifest.layers)
      EXPECT_FALSE(fs::exists(models::blob_path_for(models_root(), layer.digest))) << layer.view_name;
    EXPECT_FALSE(fs::exists(*models::removing_marker_path_for(models_root(), entry.id)));
    EXPECT_FALSE(fs::exists(*models::manifest_path_for(models_root(), entry.id)));
    EXPECT_FALSE(fs::exists(*models::view_dir_in_root(models_root(), entry.id)));
  }
}

// Killed right after its marker was written, a removal still holds the
// model's manifest, view and blobs until the next store writer ends it:
// `doctor --orphans` lists them with the bytes they hold, and `doctor
// --repair` says what it freed instead of finding nothing to do.
TEST_F(StoreCrashProcess, ARemovalKilledAfterItsMarkerIsListedByTheDoctorAndItsRepairSaysWhatItFreed) {
  const auto& catalog = models::builtin_catalog_models();
  const auto chat = std::ranges::find_if(catalog, [](const models::CatalogModel& m) {
    return m.ready && !m.companion && !m.frontier && m.category == models::Category::chat;
  });
  ASSERT_NE(chat, catalog.end());
  const models::Manifest manifest = install(*chat);
  std::uint64_t model_bytes = 0;
  for (const auto& layer : manifest.layers) model_bytes += layer.size;
  ASSERT_EQ(ardvex({"rm", chat->id}, "rm:marked").status, -1) << "killed with its marker written";

  const ChildResult listed = ardvex({"--json", "doctor", "--orphans"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const nlohmann::json doc = nlohmann::json::parse(listed.out);
  std::set<std::string> paths;
  for (const auto& item : doc["leftovers"]) paths.insert(item["path"].get<std::string>());
  for (const auto& layer : manifest.layers) {
    const auto blob = models::blob_path_for(models_root(), layer.digest).lexically_relative(models_root());
    EXPECT_TRUE(paths.contains(blob.generic_string())) << blob << " in " << listed.out;
  }
  EXPECT_TRUE(paths.contains(
      models::manifest_path_for(models_root(), chat->id)->lexically_relative(models_root()).generic_string()))
      << listed.out;
  const std::string counted = ardvex({"doctor", "--orphans"}).out;
  EXPECT_EQ(counted.find("无用的残留文件：无。"), std::string::npos) << counted;
  EXPECT_NE(counted.find("无用的残留文件（下次启动自动清理）："), std::string::npos) << counted;
  std::uint64_t listed_bytes = 0;
  for (const auto& item : doc["leftovers"]) listed_bytes += item["size"].get<std::uint64_t>();
  EXPECT_GE(listed_bytes, model_bytes) << listed.out;

  const ChildResult repaired = ardvex({"doctor", "--repair"});
  ASSERT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_EQ(repaired.out.find("✓ 无需修复"), std::string::npos) << repaired.out;
  EXPECT_NE(repaired.out.find("✓ 已清理"), std::string::npos) << repaired.out;
  for (const auto& layer : manifest.layers) {
    const auto blob = models::blob_path_for(models_root(), layer.digest).lexically_relative(models_root());
    EXPECT_NE(repaired.out.find(blob.generic_string()), std::string::npos) << repaired.out;
  }
  for (const auto& layer : manifest.layers)
    EXPECT_FALSE(fs::exists(models::blob_path_for(models_root(), layer.digest))) << layer.view_name;
  EXPECT_FALSE(fs::exists(*models::removing_marker_path_for(models_root(), chat->id)));
}

// An imported model runs from the file its registry entry names: once its
// removal has begun, that file counts as gone too, and `rm` again ends both.
TEST_F(StoreCrashProcess, AnImportedModelWhoseRemovalWasCutShortNoLongerRuns) {
  const fs::path model = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
  ASSERT_EQ(ardvex({"import", "add", model.string(), "-y"}).status, 0);
  ASSERT_EQ(ardvex({"rm", "tiny-qwen2-brief"}, "rm:marked").status, -1);
  const ChildResult run = ardvex({"run", "tiny-qwen2-brief", "hi"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("未知模型: tiny-qwen2-brief"), std::string::npos) << run.err;

  const ChildResult removed = ardvex({"rm", "tiny-qwen2-brief"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  const ChildResult listed = ardvex({"--json", "import", "list"});
  EXPECT_EQ(nlohmann::json::parse(listed.out)["models"].size(), 0u) << listed.out;
  EXPECT_FALSE(fs::exists(models_root() / "tiny-qwen2-brief"));
}

// Killed at any step, before or after the store let go of its copy, an
// imported model's removal is finished by `doctor --repair` or by `rm`
// again: its registry row and its store files both go.
TEST_F(StoreCrashProcess, AnImportedModelsRemovalKilledAtAnyStepIsFinishedRowAndStoreBoth) {
  const fs::path model = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
  const std::string id = "tiny-qwen2-brief";
  const std::vector<std::string> repair = {"doctor", "--repair"};
  const std::vector<std::string> remove_again = {"rm", id};
  for (const char* step : {"rm:marked", "rm:manifest-gone", "rm:view-gone", "rm:reclaimed", "rm:unlisting"}) {
    for (const auto& next : {repair, remove_again}) {
      SCOPED_TRACE(std::string(step) + " then " + next[0]);
      ASSERT_EQ(ardvex({"import", "add", model.string(), "-y"}).status, 0);
      const auto manifest = models::read_manifest_file(*models::manifest_path_for(models_root(), id));
      ASSERT_TRUE(manifest);
      ASSERT_EQ(ardvex({"rm", id}, step).status, -1) << "killed at the step";

      const ChildResult finished = ardvex(next);
      EXPECT_EQ(finished.status, 0) << finished.out << finished.err;
      const ChildResult listed = ardvex({"--json", "import", "list"});
      EXPECT_EQ(nlohmann::json::parse(listed.out)["models"].size(), 0u) << listed.out;
      EXPECT_FALSE(fs::exists(*models::manifest_path_for(models_root(), id)));
      EXPECT_FALSE(fs::exists(*models::view_dir_in_root(models_root(), id)));
      EXPECT_FALSE(fs::exists(*models::removing_marker_path_for(models_root(), id)));
      for (const auto& layer : manifest->layers)
        EXPECT_FALSE(fs::exists(models::blob_path_for(models_root(), layer.digest))) << layer.view_name;
      const ChildResult checked = ardvex({"doctor"});
      EXPECT_EQ(checked.out.find(id), std::string::npos) << checked.out;
    }
  }
}

TEST_F(StoreCrashProcess, AKilledImportsStagingIsReportedAndSweptByTheNextImport) {
  const std::string model = (ardvex::testing::test_models_dir() / "tiny-bert.gguf").string();
  ASSERT_EQ(ardvex({"import", "add", model, "-y"}, "import:staged").status, -1)
      << "killed with its copy staged";
  auto staging_folders = [&] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(models_root()))
      n += e.path().filename().string().starts_with(".import-staging.");
    return n;
  };
  ASSERT_EQ(staging_folders(), 1u);
  const ChildResult checked = ardvex({"doctor", "--orphans"});
  EXPECT_NE(checked.out.find("无用的残留文件（下次启动自动清理）：1 个 · 8.8 MB"), std::string::npos)
      << checked.out;

  const ChildResult added = ardvex({"import", "add", model, "-y"});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(staging_folders(), 0u);
  EXPECT_NE(ardvex({"doctor", "--orphans"}).out.find("无用的残留文件：无。"), std::string::npos);
}

// Killed with its blob placed (before or while its view file is linked), an
// import leaves its staging folder, its pending marker, maybe a view
// temporary, and a blob the size of the model that no manifest names; a killed atomic write leaves its
// temporaries in `.manifests`. `doctor --orphans` counts all of it, and the
// next import, `serve` at start and `doctor --repair` each remove it.
TEST_F(StoreCrashProcess, AnImportKilledWithItsBlobPlacedIsUndoneByTheNextStoreWriter) {
  const fs::path model = ardvex::testing::test_models_dir() / "tiny-bert.gguf";
  const auto digest = models::sha256_file(model);
  ASSERT_TRUE(digest);
  const unsigned gone = dead_pid();
  ASSERT_NE(gone, 0u);
  struct Case {
    const char* step;
    const char* settler;
  };
  const Case cases[] = {
      {"ingest:blobs-placed", "doctor --repair"},
      {"view:linked", "doctor --repair"},
      {"view:linked", "serve"},
      {"view:linked", "import add"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " / " + c.settler);
    fs::remove_all(home_.data_root());
    ASSERT_EQ(ardvex({"import", "add", model.string(), "-y"}, c.step).status, -1) << "killed at the step";
    const fs::path manifests = models_root() / ".manifests";
    const fs::path view = models_root() / "tiny-bert";
    ASSERT_TRUE(fs::exists(manifests / ".pending.tiny-bert"));
    ASSERT_TRUE(fs::exists(models::blob_path_for(models_root(), digest->sha256)));
    if (std::string_view(c.step) == "view:linked") {
      EXPECT_EQ(names_in(view, ".tiny-bert.gguf.tmp.").size(), 1u);
    }
    for (const std::string& name :
         {fmt::format("tiny-bert.json.tmp.{}.0", gone), fmt::format(".pending.tiny-bert.tmp.{}.1", gone)})
      std::ofstream(manifests / name) << "{}";

    const ChildResult listed = ardvex({"--json", "doctor", "--orphans"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const nlohmann::json doc = nlohmann::json::parse(listed.out);
    ASSERT_EQ(doc["orphans"].size(), 1u) << listed.out;
    EXPECT_EQ(doc["orphans"][0]["digest"], digest->sha256);
    EXPECT_EQ(doc["orphanBytes"], digest->size);
    EXPECT_EQ(doc["leftovers"].size(), 3u) << "the staging folder and two temporaries: " << listed.out;
    EXPECT_EQ(doc["kept"], nlohmann::json::array());
    // The staged copy is the blob it placed: one file, counted once.
    const std::string counted = ardvex({"doctor", "--orphans"}).out;
    EXPECT_NE(counted.find(fmt::format("无用的残留文件（下次启动自动清理）：3 个 · {}\n",
                                       format_size(digest->size + 4))),
              std::string::npos)
        << counted;

    const std::string settler = c.settler;
    if (settler == "serve") {
      serve::testing::ServeProcess server(home_.path());
      ASSERT_TRUE(server.wait_serving()) << server.stderr_text();
      // Stopped as a user would, so that no child of it still writes in the
      // data root when the next case clears it.
      const ChildResult stopped = ardvex({"serve", "stop"});
      EXPECT_EQ(stopped.status, 0) << stopped.err;
    } else if (settler == "import add") {
      const fs::path other = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
      const ChildResult added = ardvex({"import", "add", other.string(), "-y"});
      ASSERT_EQ(added.status, 0) << added.err;
    } else {
      const ChildResult repaired = ardvex({"doctor", "--repair"});
      ASSERT_EQ(repaired.status, 0) << repaired.err;
      EXPECT_TRUE(repaired.out.starts_with(fmt::format(
          "✓ 已清理 4 项残留、释放 {}（中断的导入、安装或写入留下的）：\n", format_size(digest->size + 4))))
          << repaired.out;
      EXPECT_NE(repaired.out.find("  .blobs/sha256-" + digest->sha256 + "\n"), std::string::npos) << repaired.out;
      EXPECT_EQ(repaired.out.find("无需修复"), std::string::npos) << repaired.out;
    }
    EXPECT_FALSE(fs::exists(manifests / ".pending.tiny-bert"));
    EXPECT_FALSE(fs::exists(view));
    EXPECT_FALSE(fs::exists(models::blob_path_for(models_root(), digest->sha256)));
    EXPECT_EQ(names_in(manifests, "tiny-bert.json.tmp.").size(), 0u);
    EXPECT_EQ(names_in(manifests, ".pending.tiny-bert.tmp.").size(), 0u);
    EXPECT_EQ(names_in(models_root() / ".blobs", ".sha256-").size(), 0u);
    EXPECT_EQ(names_in(models_root(), ".import-staging.").size(), 0u);
    EXPECT_NE(ardvex({"doctor", "--orphans"}).out.find("无用的残留文件：无。"), std::string::npos);
  }
}

// Killed with its view file being linked, an import whose view folder also
// holds a file of the user's keeps its marker, view temporary and blob (the
// user's file must stay); `doctor --orphans` lists them with why, and
// `--repair` removes only the staging folder and says so.
TEST_F(StoreCrashProcess, WhatAKilledImportKeepsBesideAUsersFileIsListedWithWhy) {
  const fs::path model = ardvex::testing::test_models_dir() / "tiny-bert.gguf";
  const auto digest = models::sha256_file(model);
  ASSERT_TRUE(digest);
  ASSERT_EQ(ardvex({"import", "add", model.string(), "-y"}, "view:linked").status, -1);
  const fs::path view = models_root() / "tiny-bert";
  const auto temps = names_in(view, ".tiny-bert.gguf.tmp.");
  ASSERT_EQ(temps.size(), 1u);
  std::ofstream(view / "my-notes.txt") << "mine";

  const ChildResult listed = ardvex({"--json", "doctor", "--orphans"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const nlohmann::json kept = nlohmann::json::parse(listed.out)["kept"];
  ASSERT_EQ(kept.size(), 1u) << listed.out;
  EXPECT_EQ(kept[0]["model"], "tiny-bert");
  std::vector<std::string> files;
  for (const auto& f : kept[0]["files"]) files.push_back(f["path"]);
  EXPECT_EQ(files, (std::vector<std::string>{".manifests/.pending.tiny-bert", "tiny-bert/" + temps[0],
                                             ".blobs/sha256-" + digest->sha256}));
  const std::string text = ardvex({"doctor", "--orphans"}).out;
  EXPECT_NE(text.find("\n保留未清理的残留（2 个 · "), std::string::npos) << text;
  EXPECT_NE(text.find("视图目录 tiny-bert/ 里有不是安装生成的文件（可能是你自己的），为免误删一并保留"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    .blobs/sha256-" + digest->sha256 + "（"), std::string::npos) << text;

  const ChildResult repaired = ardvex({"doctor", "--repair"});
  ASSERT_EQ(repaired.status, 0) << repaired.err;
  // The staged copy's name went; its bytes stay as the kept blob.
  EXPECT_TRUE(repaired.out.starts_with("✓ 已清理 1 项残留、释放 0.0 MB")) << repaired.out;
  EXPECT_NE(repaired.out.find("  .import-staging."), std::string::npos) << repaired.out;
  EXPECT_EQ(repaired.out.find("无需修复"), std::string::npos) << repaired.out;
  EXPECT_NE(repaired.out.find("\n保留未清理的残留（2 个 · "), std::string::npos) << repaired.out;
  EXPECT_TRUE(fs::exists(view / "my-notes.txt"));
  EXPECT_TRUE(fs::exists(models_root() / ".manifests" / ".pending.tiny-bert"));
  EXPECT_TRUE(fs::exists(models::blob_path_for(models_root(), digest->sha256)));
  EXPECT_EQ(names_in(models_root(), ".import-staging.").size(), 0u);
}

}  // namespace
}  // namespace ardvex::cli
