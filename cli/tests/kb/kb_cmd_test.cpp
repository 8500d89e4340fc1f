// The `kb` commands' checks and outputs that need no engine: argument
// errors, empty stores, unknown ids, refused queries and the yes/no answer.
#include "commands/kb/kb_cmd.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "ardvex/common/file_lock.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/kb/kb_paths.hpp"
#include "ardvex/kb/store.hpp"
#include "ardvex/testing/env_setting.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::cli::kb_cmd {
namespace {
namespace fs = std::filesystem;

class KbCommands : public ::testing::Test {
 protected:
  KbStreams io() { return {&in_, &out_, &err_}; }
  void clear() {
    out_.str("");
    err_.str("");
  }

  ardvex::testing::TempHome home_;
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(KbCommands, AnswersToAQuestion) {
  const std::pair<std::string, bool> cases[] = {
      {"y\n", true}, {"Y\n", true},     {" yes \n", true}, {"YES", true},   {"n\n", false},
      {"\n", false}, {"yess\n", false}, {"", false},       {"ja\n", false}, {"y es\n", false},
  };
  for (const auto& [typed, yes] : cases) {
    std::istringstream in(typed);
    auto answer = prompt_yes_no(in);
    ASSERT_TRUE(answer) << typed;
    EXPECT_EQ(*answer, yes) << typed;
  }
}

TEST_F(KbCommands, AnEmptyStoreListsAHintOrAnEmptyRecord) {
  ASSERT_TRUE(run_kb_list(false, io()));
  EXPECT_EQ(out_.str(), "还没有知识库。添加：ardvex kb add <文件夹>\n");
  clear();
  ASSERT_TRUE(run_kb_list(true, io()));
  EXPECT_EQ(out_.str(), "{\"kbs\":[]}\n");
  clear();
  ASSERT_TRUE(run_kb_index(std::nullopt, true, false, false, true, io()));
  EXPECT_EQ(out_.str(), "{\"estimates\":[]}\n");
  clear();
  ASSERT_TRUE(run_kb_index(std::nullopt, true, false, true, false, io()));
  EXPECT_EQ(out_.str(), "还没有知识库。添加：ardvex kb add <文件夹>\n");
  clear();
  ASSERT_TRUE(run_kb_search("river", std::nullopt, 5, true, io()));
  EXPECT_EQ(out_.str(), "{\"hits\":[]}\n");
  clear();
  ASSERT_TRUE(run_kb_search("river", std::nullopt, 5, false, io()));
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "没有可检索的知识库（先 `ardvex kb add` + `kb index`）。\n");
}

TEST_F(KbCommands, RefusalsCarryTheirOwnTexts) {
  struct Case {
    std::string name;
    CommandResult<> result;
    std::string message;
  };
  const fs::path folder = home_.path() / "docs";
  fs::create_directories(folder);
  ASSERT_TRUE(run_kb_add(folder.string(), std::nullopt, io()));
  const Case cases[] = {
      {"id and --all", run_kb_index(1, true, false, false, false, io()),
       "`kb index <id>` 与 `--all` 互斥，二选一"},
      {"neither", run_kb_index(std::nullopt, false, false, false, false, io()),
       "请指定知识库 id，或用 `--all` 索引全部（`ardvex kb list` 看 id）"},
      {"unknown index id", run_kb_index(9, false, false, false, false, io()), "知识库不存在: id=9"},
      {"unknown rm id", run_kb_rm(9, io()), "知识库不存在: id=9"},
      {"blank query", run_kb_search(" \t ", std::nullopt, 5, false, io()), "检索关键词不能为空"},
      {"not ready", run_kb_search("river", 1, 5, false, io()),
       "知识库 [1] 状态为「未索引」，尚不可检索——请先 `ardvex kb index 1` 建/重建索引"},
      {"a missing path is no folder", run_kb_add((folder / "missing").string(), std::nullopt, io()),
       "知识库路径不是目录: " + (folder / "missing").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().message(), c.message);
  }
  // The unknown id never touched a lock file.
  EXPECT_FALSE(fs::exists(*ardvex::kb::kb_dir() / "kb-9.lock"));
}

TEST_F(KbCommands, AddingTheSameFolderTwiceGivesTheSameId) {
  const fs::path folder = home_.path() / "docs";
  fs::create_directories(folder);
  ASSERT_TRUE(run_kb_add(folder.string(), std::nullopt, io()));
  ASSERT_TRUE(run_kb_add((folder / ".." / "docs").string(), std::nullopt, io()));
  EXPECT_EQ(out_.str(),
            "✓ 已添加知识库 [1] " + folder.string() + "\n✓ 已添加知识库 [1] " + folder.string() + "\n");
  EXPECT_EQ(err_.str(), "建索引：ardvex kb index 1\n建索引：ardvex kb index 1\n");
}

// A base is bound to the embedding model it was added with, the default
// one when none is named; a second add of the folder changes neither.
TEST_F(KbCommands, AddBindsTheNamedEmbeddingModelOrTheDefault) {
  const ardvex::testing::LibraryModel embedder{"bge-small-zh",
                                               "v1",
                                               {"bge-small-zh"},
                                               models::Category::embed,
                                               {{ardvex::testing::test_models_dir() / "tiny-bert.gguf"}}};
  ASSERT_TRUE(ardvex::testing::install_model_library({&embedder, 1}).has_value());
  const fs::path named = home_.path() / "named";
  const fs::path plain = home_.path() / "plain";
  fs::create_directories(named);
  fs::create_directories(plain);
  ASSERT_TRUE(run_kb_add(named.string(), std::string("bge-small-zh"), io()));
  ASSERT_TRUE(run_kb_add(plain.string(), std::nullopt, io()));
  ASSERT_TRUE(run_kb_add(named.string(), std::nullopt, io()));
  clear();
  ASSERT_TRUE(run_kb_list(true, io()));
  const std::string listed = out_.str();
  auto store = ardvex::kb::open_kb_store();
  ASSERT_TRUE(store.has_value());
  const auto entries = ardvex::kb::list_kb_entries(*store);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 2u) << listed;
  EXPECT_EQ((*entries)[0].embed_model, "bge-small-zh");
  EXPECT_EQ((*entries)[1].embed_model, ardvex::kb::kDefaultEmbedModel);
}

TEST_F(KbCommands, TheEstimateCountsChangedBytesAndRoundsSeconds) {
  const fs::path folder = home_.path() / "docs";
  fs::create_directories(folder);
  std::ofstream(folder / "a.txt") << std::string(660 * 75, 'a');  // 75 chunks, 1.5 s
  ASSERT_TRUE(run_kb_add(folder.string(), std::nullopt, io()));
  clear();
  ASSERT_TRUE(run_kb_index(1, false, false, true, true, io()));
  EXPECT_EQ(out_.str(), "{\"estimates\":[{\"est_chunks\":75,\"est_seconds\":2,\"folder\":\"" +
                            folder.string() + "\",\"kb\":1,\"warn\":false}]}\n");
  clear();
  ASSERT_TRUE(run_kb_index(1, false, false, true, false, io()));
  EXPECT_EQ(out_.str(), "知识库 [1] " + folder.string() + "：预计约 75 块、耗时约 2 秒\n");
}

TEST_F(KbCommands, RemovingAKbDeletesItsSidecarAndRowsAndRefusesWhileLocked) {
  // A lock held elsewhere is waited for 300 ms, not 3 s.
  const ardvex::testing::EnvSetting short_lock_wait(ardvex::kLockWaitEnv, "300");
  const fs::path folder = home_.path() / "docs";
  fs::create_directories(folder);
  ASSERT_TRUE(run_kb_add(folder.string(), std::nullopt, io()));
  const fs::path sidecar = *ardvex::kb::kb_sidecar_path(1);
  std::ofstream(sidecar) << "vectors";
  {
    auto held = ardvex::kb::lock_kb(1);
    ASSERT_TRUE(held);
    auto busy = run_kb_rm(1, io());
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message(), "知识库 [1] 正在被另一进程建索引 / 删除，请稍后重试");
    EXPECT_TRUE(fs::exists(sidecar));
  }
  clear();
  ASSERT_TRUE(run_kb_rm(1, io()));
  EXPECT_EQ(out_.str(), "✓ 已删除知识库 [1]（含向量索引）\n");
  EXPECT_FALSE(fs::exists(sidecar));
  EXPECT_TRUE(fs::exists(*ardvex::kb::kb_lock_path(1)));  // the lock file stays
  ASSERT_FALSE(run_kb_rm(1, io()));
}

TEST_F(KbCommands, RemovingAKbGivesItsSpaceInTheSharedFileBack) {
  const fs::path folder = home_.path() / "docs";
  fs::create_directories(folder);
  ASSERT_TRUE(run_kb_add(folder.string(), std::nullopt, io()));
  {
    auto store = ardvex::kb::open_kb_store();
    ASSERT_TRUE(store);
    std::vector<ardvex::kb::KbChunk> chunks;
    std::vector<int64_t> slots;
    for (int i = 0; i < 3000; ++i) {
      std::string text;
      while (text.size() < 2000)
        text += "chunk" + std::to_string(i) + "-" + std::to_string(text.size()) + " ";
      chunks.push_back({text, static_cast<uint64_t>(i) * 2000, text.size()});
      slots.push_back(i);
    }
    ASSERT_TRUE(ardvex::kb::store_file_chunks(*store, 1, folder / "a.txt", 1, 6'000'000, chunks, slots));
  }
  const fs::path db = *resolve_active_profile_dir() / "ardvex.sqlite";
  const auto full = fs::file_size(db);
  ASSERT_GT(full, 10'000'000u);
  clear();
  ASSERT_TRUE(run_kb_rm(1, io()));
  EXPECT_LT(fs::file_size(db), full / 10);
  EXPECT_EQ(err_.str(), "");
}

}  // namespace
}  // namespace ardvex::cli::kb_cmd
