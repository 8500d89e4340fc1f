// The `kb` commands as real processes against a real `ardvex serve` that
// embeds with the tiny BERT model: a folder of generated files in several
// encodings and sizes, some unreadable, is indexed, searched by keyword and
// by meaning, re-indexed without a single embedding request, and removed
// without leaving its vector file behind. (The folder here is small; the run
// over 2,000 files is in the indexing run's tests.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/common/profiles.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/pidfile.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kNeedle = "the zebracornucopia sleeps in the quiet archive";
constexpr int kFileCount = 40;
constexpr int kUnreadable = 3;

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string english(int seed, std::size_t chars) {
  static const char* words[] = {"river",  "stone",  "window", "garden", "letter", "market",
                                "winter", "candle", "silver", "harbor", "forest", "engine",
                                "paper",  "bridge", "meadow", "castle"};
  std::string out;
  for (int i = 0; out.size() < chars; ++i) out += std::string(words[(seed * 31 + i * 7) % 16]) + " ";
  out.resize(chars);
  return out;
}

std::string chinese(int seed, std::size_t chars) {
  static const char* words[] = {"知识", "检索", "文件", "模型", "向量", "索引", "本地", "文本"};
  std::string out;
  for (std::size_t i = 0; i < chars / 2; ++i) out += words[(static_cast<std::size_t>(seed) + i * 3) % 8];
  return out;
}

// Which files the run must embed, and which it must skip or fail on.
struct GeneratedFolder {
  int non_utf8 = 0;
  int unreadable = 0;
};

fs::path file_path(const fs::path& root, int i) {
  return root / ("d" + std::to_string(i % 20)) / ("f" + std::to_string(i) + (i % 3 == 0 ? ".md" : ".txt"));
}

GeneratedFolder generate_folder(const fs::path& root) {
  GeneratedFolder made;
  for (int i = 0; i < kFileCount; ++i) {
    const fs::path file = file_path(root, i);
    fs::create_directories(file.parent_path());
    if (i == 7) {
      write_bytes(file, kNeedle);
    } else if (i > 7 && i <= 7 + kUnreadable) {
      // A pipe cannot be read as a file: the run counts it and goes on.
      EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
      ++made.unreadable;
    } else if (i % 50 == 1) {
      write_bytes(file, "\xd6\xaa\xca\xb6\xbf\xe2 GBK text that is not UTF-8");  // GBK
      ++made.non_utf8;
    } else if (i % 50 == 2) {
      write_bytes(file, "caf\xe9 cr\xe8me in Latin-1");
      ++made.non_utf8;
    } else if (i % 50 == 3) {
      write_bytes(file,
                  std::string("\xff\xfe", 2) + std::string("h\0i\0 \0t\0h\0e\0r\0e\0", 16));  // UTF-16LE
      ++made.non_utf8;
    } else if (i % 10 == 4) {
      write_bytes(file, "\xef\xbb\xbf" + chinese(i, 120));  // UTF-8 with BOM
    } else if (i % 200 == 5) {
      write_bytes(file, english(i, 9'000));  // several windows
    } else {
      write_bytes(file, english(i, 20 + static_cast<std::size_t>(i % 13) * 40));
    }
  }
  // Left out by the scan, not failures: too large, and not a text extension.
  write_bytes(root / "huge.txt", "");
  fs::resize_file(root / "huge.txt", 5'242'881);
  write_bytes(root / "image.png", "\x89PNG");
  return made;
}

class KbProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    Config config = default_config();
    config.memory_guard = "off";  // the machine's free memory is not under test here
    port_ = serve::testing::unused_port();
    ASSERT_NE(port_, 0);
    config.serve_port = port_;
    ASSERT_TRUE(save_config(config));
    using ardvex::testing::LibraryModel;
    // The knowledge base's default embedding model, played by the tiny BERT.
    const std::vector<LibraryModel> library = {
        {"qwen3-embedding",
         "0.6b-q8_0",
         {"Qwen3-Embedding-0.6B"},
         models::Category::embed,
         {{ardvex::testing::test_models_dir() / "tiny-bert.gguf"}}},
    };
    auto installed = ardvex::testing::install_model_library(library);
    ASSERT_TRUE(installed.has_value()) << installed.error();
  }

  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) {
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }
  // A folder holding one short English text file.
  fs::path small_folder() const {
    const fs::path folder = home_.path() / "small";
    fs::create_directories(folder);
    write_bytes(folder / "a.txt", english(1, 300));
    return folder;
  }
  static std::size_t count_of(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  ardvex::testing::TempHome home_;
  uint16_t port_ = 0;
};

TEST_F(KbProcess, IndexSearchReindexAndRemoveAFolderOfMixedFiles) {
  const fs::path folder = home_.path() / "library";
  const GeneratedFolder made = generate_folder(folder);
  ASSERT_FALSE(HasFailure());
  serve::testing::ServeProcess serve(home_.path(), port_);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();

  const auto added = ardvex({"kb", "add", folder.string()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "✓ 已添加知识库 [1] " + folder.string() + "\n");
  EXPECT_EQ(added.err, "建索引：ardvex kb index 1\n");

  const auto estimate = ardvex({"kb", "index", "1", "--estimate", "--json"});
  ASSERT_EQ(estimate.status, 0) << estimate.err;
  const auto estimates = nlohmann::json::parse(estimate.out)["estimates"];
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_GT(estimates[0]["est_chunks"].get<int64_t>(), 0);
  EXPECT_EQ(estimates[0]["warn"], false);

  // Unreadable files: the run finishes everything else and the KB is ready;
  // the warning says how many files it could not take in and why, and the
  // command succeeds (with --json too, which leaves the progress line alone).
  const auto indexed = ardvex({"kb", "index", "1", "-y", "--json"});
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  const std::string incomplete = "索引未完整：0 处目录不可达、" + std::to_string(made.unreadable) +
                                 " 个文件读取失败、0 个文件嵌入失败、0 个文件入库失败";
  EXPECT_NE(indexed.err.find("⚠ 知识库 [1] 索引完成但部分文件未纳入（"), std::string::npos) << indexed.err;
  EXPECT_NE(indexed.err.find("）：" + incomplete), std::string::npos) << indexed.err;
  EXPECT_NE(indexed.err.find("  再次 `ardvex kb index 1` 可增量补齐。\n"), std::string::npos) << indexed.err;
  EXPECT_EQ(indexed.err.find("Error: "), std::string::npos) << indexed.err;
  EXPECT_EQ(indexed.out, "");
  EXPECT_NE(indexed.err.find("ℹ 知识库 [1] 未纳入 1 个超过 5 MiB 的文件、0 个路径非 UTF-8 的文件。"),
            std::string::npos)
      << indexed.err;
  EXPECT_NE(indexed.err.find("\r  文件 40/40 · 已嵌入 "), std::string::npos) << indexed.err;
  const std::size_t embed_requests = count_of(serve.stderr_text(), "path=/v1/embeddings");
  EXPECT_GE(embed_requests, static_cast<std::size_t>(kFileCount - made.unreadable - made.non_utf8));

  const auto listed = ardvex({"kb", "list", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto kbs = nlohmann::json::parse(listed.out)["kbs"];
  ASSERT_EQ(kbs.size(), 1u);
  EXPECT_EQ(kbs[0]["status"], "ready");
  EXPECT_EQ(kbs[0]["embedModel"], "Qwen3-Embedding-0.6B");
  const int64_t chunks = kbs[0]["chunks"];
  EXPECT_GT(chunks, kFileCount - made.unreadable - made.non_utf8);
  EXPECT_EQ(listed.out, nlohmann::json::parse(listed.out).dump() + "\n");  // compact, keys ascending

  // The needle's own text: found by keyword, and by vector among the hits.
  const auto searched = ardvex({"kb", "search", std::string(kNeedle), "-k", "20", "--json"});
  ASSERT_EQ(searched.status, 0) << searched.err;
  const auto record = nlohmann::json::parse(searched.out);
  EXPECT_EQ(record["query"], std::string(kNeedle));
  ASSERT_FALSE(record["hits"].empty());
  bool keyword_needle = false;
  bool any_vector = false;
  for (const auto& hit : record["hits"]) {
    if (hit["matchedKeyword"] == true && hit["file"].get<std::string>().ends_with("/f7.txt")) {
      keyword_needle = true;
      EXPECT_EQ(hit["snippet"], std::string(kNeedle));
    }
    if (hit["matchedVector"] == true) {
      any_vector = true;
      EXPECT_TRUE(hit["vectorScore"].is_number());
    }
  }
  EXPECT_TRUE(keyword_needle) << searched.out;
  EXPECT_TRUE(any_vector) << searched.out;

  const auto as_text = ardvex({"kb", "search", "zebracornucopia", "-k", "3"});
  ASSERT_EQ(as_text.status, 0) << as_text.err;
  EXPECT_TRUE(as_text.out.starts_with("检索：zebracornucopia\n\n1. [")) << as_text.out;
  EXPECT_NE(
      as_text.out.find("关键词] " + (folder / "d7" / "f7.txt").string() + "\n   " + std::string(kNeedle)),
      std::string::npos)
      << as_text.out;

  // Nothing changed: not one embedding request, and the same warning for
  // the same unreadable files.
  const std::size_t before = count_of(serve.stderr_text(), "path=/v1/embeddings");
  const auto again = ardvex({"kb", "index", "--all"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("）：" + incomplete), std::string::npos) << again.err;
  EXPECT_EQ(again.err.find("继续建索引？"), std::string::npos);  // ready and small: no question
  EXPECT_NE(again.err.find("（" + std::to_string(chunks) + " 个文本块）"), std::string::npos) << again.err;
  EXPECT_EQ(count_of(serve.stderr_text(), "path=/v1/embeddings"), before);

  // Once the unreadable files are gone, the run is complete and succeeds.
  for (int i = 8; i <= 7 + kUnreadable; ++i) ASSERT_TRUE(fs::remove(file_path(folder, i)));
  fs::remove(folder / "huge.txt");
  const auto clean = ardvex({"kb", "index", "1", "--json"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_NE(clean.err.find("✓ 知识库 [1] 索引完成（" + std::to_string(chunks) + " 个文本块"),
            std::string::npos)
      << clean.err;
  EXPECT_EQ(count_of(serve.stderr_text(), "path=/v1/embeddings"), before);

  const fs::path kb_folder = *resolve_active_profile_dir() / "kb";
  ASSERT_TRUE(fs::exists(kb_folder / "kb-1.tvim"));
  const auto removed = ardvex({"kb", "rm", "1"});
  ASSERT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "✓ 已删除知识库 [1]（含向量索引）\n");
  for (const auto& entry : fs::directory_iterator(kb_folder)) {
    EXPECT_FALSE(entry.path().native().find(".tvim") != std::string::npos) << entry.path();
  }
  EXPECT_EQ(ardvex({"kb", "list", "--json"}).out, "{\"kbs\":[]}\n");
  EXPECT_EQ(ardvex({"kb", "search", "zebracornucopia", "--json"}).out, "{\"hits\":[]}\n");
}

// A base can only be bound to a model of the library that makes embeddings:
// anything else is refused before the folder is registered, and a folder
// registered before says which model it keeps.
TEST_F(KbProcess, AddRefusesAModelThatCannotIndexAndNamesTheModelAFolderKeeps) {
  using ardvex::testing::LibraryModel;
  const fs::path bert = ardvex::testing::test_models_dir() / "tiny-bert.gguf";
  const std::vector<LibraryModel> library = {
      {"qwen3-embedding", "0.6b-q8_0", {"Qwen3-Embedding-0.6B"}, models::Category::embed, {{bert}}},
      {"tinyembed", "v1", {}, models::Category::embed, {{bert}}},
      {"tinychat", "v1", {}, models::Category::chat, {{ardvex::testing::tiny_chat_model()}}},
  };
  ASSERT_TRUE(ardvex::testing::install_model_library(library).has_value());
  const auto imported =
      ardvex({"import", "add", ardvex::testing::tiny_chat_model().string(), "--id", "tq", "-y"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const fs::path folder = small_folder();

  struct Case {
    std::string model;
    std::string refusal;
  };
  const Case refused[] = {
      {"no-such-model", "未知模型: no-such-model（"},
      {"tinychat:v1", "模型 tinychat:v1 不能为知识库生成嵌入向量：它属「通用对话」域"},
      {"tq", "模型 tq 不能为知识库生成嵌入向量：它属「通用对话」域"},
      {bert.string(), "知识库的嵌入模型须是库里模型的 id，不能是文件路径：" + bert.string()},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.model);
    const auto added = ardvex({"kb", "add", folder.string(), "--model", c.model});
    EXPECT_EQ(added.status, 1);
    EXPECT_NE(added.err.find(c.refusal), std::string::npos) << added.err;
    EXPECT_EQ(added.out.find("✓"), std::string::npos) << added.out;
  }
  EXPECT_EQ(ardvex({"kb", "list", "--json"}).out, "{\"kbs\":[]}\n");

  // An embedding model, listed or only in the catalog, binds a new base.
  const auto bound = ardvex({"kb", "add", folder.string(), "--model", "tinyembed:v1"});
  ASSERT_EQ(bound.status, 0) << bound.err;
  EXPECT_EQ(bound.out, "✓ 已添加知识库 [1] " + folder.string() + "\n");
  EXPECT_EQ(bound.err, "建索引：ardvex kb index 1\n");

  // The same folder again with another model: added, but it says the old one stays.
  const auto again = ardvex({"kb", "add", folder.string(), "--model", "Qwen3-Embedding-0.6B"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "✓ 已添加知识库 [1] " + folder.string() + "\n");
  EXPECT_NE(again.err.find("ℹ 该文件夹早已登记为知识库 [1]，仍用它原来的嵌入模型 tinyembed:v1（未改为 "
                           "Qwen3-Embedding-0.6B；"),
            std::string::npos)
      << again.err;
  const auto plain = ardvex({"kb", "add", folder.string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "建索引：ardvex kb index 1\n");
  const auto kbs = nlohmann::json::parse(ardvex({"kb", "list", "--json"}).out)["kbs"];
  ASSERT_EQ(kbs.size(), 1u);
  EXPECT_EQ(kbs[0]["embedModel"], "tinyembed:v1");

  // And the model it was bound to indexes it.
  serve::testing::ServeProcess serve(home_.path(), port_);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  const auto indexed = ardvex({"kb", "index", "1", "-y"});
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_NE(indexed.err.find("✓ 知识库 [1] 索引完成（"), std::string::npos) << indexed.err;
}

TEST_F(KbProcess, ANewKbAsksBeforeIndexingAndAnEmptyAnswerIsNo) {
  const fs::path folder = small_folder();
  serve::testing::ServeProcess serve(home_.path(), port_);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  ASSERT_EQ(ardvex({"kb", "add", folder.string()}).status, 0);

  const auto declined = ardvex({"kb", "index", "1"});
  EXPECT_EQ(declined.status, 0) << declined.err;
  EXPECT_NE(declined.err.find("继续建索引？[y/N] 已取消知识库 [1]。\n"), std::string::npos) << declined.err;
  EXPECT_EQ(ardvex({"kb", "list"}).out,
            "知识库：\n\n  [  1] 未索引" + std::string(5, ' ') + " " + std::string(8, ' ') + "0 chunk  " +
                folder.string() + "  (嵌入模型 Qwen3-Embedding-0.6B)\n\n检索：ardvex kb search <关键词>\n");

  const auto refused = ardvex({"kb", "search", "river", "--kb", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("知识库 [1] 状态为「未索引」，尚不可检索——请先 `ardvex kb index 1` 建/重建索引"),
            std::string::npos)
      << refused.err;
}

// An engine of this data root started on a port of its own choosing
// (`serve --port 0`) is the one `kb index` uses: it neither starts a second
// one on the configured port nor waits for one.
TEST_F(KbProcess, IndexUsesTheEngineThatRunsOnAnotherPort) {
  const fs::path folder = small_folder();
  serve::testing::ServeProcess serve(home_.path(), 0);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  ASSERT_NE(serve.port(), port_);
  ASSERT_EQ(ardvex({"kb", "add", folder.string()}).status, 0);

  const auto indexed = ardvex({"kb", "index", "1", "-y"});
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_EQ(indexed.err.find(std::to_string(port_)), std::string::npos) << indexed.err;
  EXPECT_GE(count_of(serve.stderr_text(), "path=/v1/embeddings"), 1u);
  const auto listed = ardvex({"kb", "list", "--json"});
  EXPECT_EQ(nlohmann::json::parse(listed.out)["kbs"][0]["status"], "ready") << listed.out;
}

// Another profile's engine on this profile's port, or a program that only
// answers like one, is not this profile's engine: `kb index` fails naming
// the held port, starts nothing and sends neither of them any work.
TEST_F(KbProcess, AnEngineOnThePortWithoutOurPidFileGetsNoWork) {
  const fs::path folder = small_folder();
  ASSERT_EQ(ardvex({"kb", "add", folder.string()}).status, 0);
  ardvex::testing::TempDir other_home("ardvex-other-home");
  serve::testing::ServeProcess other(other_home.path(), port_);
  ASSERT_TRUE(other.wait_serving()) << other.stderr_text();
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  serve::testing::ServerThread lookalike([&](httplib::Server& s) {
    s.Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"service":"ardvex","status":"ok"})", "application/json");
    });
    s.set_logger([&](const httplib::Request& req, const httplib::Response&) {
      const std::lock_guard<std::mutex> hold(seen_mutex);
      seen.push_back(req.method + " " + req.path);
    });
  });
  for (const uint16_t taken : {port_, lookalike.port()}) {
    SCOPED_TRACE(taken);
    Config config = load_config().value();
    config.serve_port = taken;
    ASSERT_TRUE(save_config(config));
    const auto indexed = ardvex({"kb", "index", "1", "-y"});
    EXPECT_EQ(indexed.status, 1) << indexed.err;
    EXPECT_NE(indexed.err.find(fmt::format("端口 {} 被另一个程序占用（不是当前 profile 的 ardvex 引擎）", taken)),
              std::string::npos)
        << indexed.err;
    EXPECT_EQ(indexed.err.find("后台启动 serve"), std::string::npos) << "nothing is started";
  }
  EXPECT_EQ(count_of(other.stderr_text(), "path=/v1/"), 0u) << other.stderr_text();
  {
    const std::lock_guard<std::mutex> hold(seen_mutex);
    for (const std::string& request : seen) EXPECT_EQ(request, "GET /health");
  }
  EXPECT_FALSE(fs::exists(serve::pidfile_path(home_.data_root()))) << "no engine of ours was started";
  const auto listed = ardvex({"kb", "list", "--json"});
  EXPECT_NE(nlohmann::json::parse(listed.out)["kbs"][0]["status"], "ready") << listed.out;
}

// Nothing on the configured port: `kb index` starts this profile's engine
// there in the background, waits until its pid file names it, and indexes
// through it; the engine outlives the command until it is stopped.
TEST_F(KbProcess, IndexStartsThisProfilesEngineWhenNothingRuns) {
  const fs::path folder = small_folder();
  ASSERT_EQ(ardvex({"kb", "add", folder.string()}).status, 0);
  const auto indexed = ardvex({"kb", "index", "1", "-y"});
  const auto info = serve::read_pidinfo_at(home_.data_root());
  const auto stopped = ardvex({"serve", "stop"});
  EXPECT_EQ(indexed.status, 0) << indexed.err;
  EXPECT_NE(indexed.err.find(fmt::format("本地引擎未运行，后台启动 serve（端口 {}）...", port_)), std::string::npos)
      << indexed.err;
  ASSERT_TRUE(info.has_value()) << "the started engine wrote no pid file";
  EXPECT_EQ(info->port, port_);
  EXPECT_EQ(stopped.out, "✓ 引擎已停止\n") << stopped.err;
  const auto listed = ardvex({"kb", "list", "--json"});
  EXPECT_EQ(nlohmann::json::parse(listed.out)["kbs"][0]["status"], "ready") << listed.out;
}

TEST_F(KbProcess, ADamagedVectorIndexSpoilsTheSearchOfItsOwnKbOnly) {
  for (const char* name : {"first", "second"}) {
    fs::create_directories(home_.path() / name);
    write_bytes(home_.path() / name / "note.txt", std::string(kNeedle) + " in the " + name + " folder");
  }
  serve::testing::ServeProcess serve(home_.path(), port_);
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  ASSERT_EQ(ardvex({"kb", "add", (home_.path() / "first").string()}).status, 0);
  ASSERT_EQ(ardvex({"kb", "add", (home_.path() / "second").string()}).status, 0);
  const auto indexed = ardvex({"kb", "index", "--all", "-y"});
  ASSERT_EQ(indexed.status, 0) << indexed.err;
  const fs::path sidecar = *resolve_active_profile_dir() / "kb" / "kb-1.tvim";
  ASSERT_TRUE(fs::exists(sidecar));
  write_bytes(sidecar, "not a vector index");

  // The other KB is searched, and the damaged one is named.
  const auto searched = ardvex({"kb", "search", "zebracornucopia", "--json"});
  ASSERT_EQ(searched.status, 0) << searched.err;
  const auto hits = nlohmann::json::parse(searched.out)["hits"];
  ASSERT_FALSE(hits.empty()) << searched.out;
  for (const auto& hit : hits) EXPECT_EQ(hit["kb"], 2) << searched.out;
  EXPECT_NE(searched.err.find("⚠ 知识库 [1] 未检索：向量索引错误: load " + sidecar.string() + ": "),
            std::string::npos)
      << searched.err;
  EXPECT_NE(searched.err.find("（`ardvex kb index 1` 可重建它的索引）\n"), std::string::npos) << searched.err;

  // Asked for by id, or as the only KB left, the damaged KB is an error.
  const auto named = ardvex({"kb", "search", "zebracornucopia", "--kb", "1"});
  EXPECT_EQ(named.status, 1);
  EXPECT_TRUE(named.err.starts_with("Error: 向量索引错误: load " + sidecar.string())) << named.err;
  ASSERT_EQ(ardvex({"kb", "rm", "2"}).status, 0);
  const auto alone = ardvex({"kb", "search", "zebracornucopia"});
  EXPECT_EQ(alone.status, 1);
  EXPECT_TRUE(alone.err.starts_with("Error: 向量索引错误: load " + sidecar.string())) << alone.err;
  EXPECT_EQ(alone.err.find("⚠"), std::string::npos) << alone.err;
}

}  // namespace
}  // namespace ardvex::cli
