// `ardvex import` as a real process against fake caches of the other tools in
// a private HOME, laid out as each tool keeps them (Ollama manifests and
// blobs, LM Studio folder trees, hub caches with linked snapshots), holding
// the generated tiny models. An imported model then answers through `run`
// and through `serve`.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "../child_process.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/models/store_blobs.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve_test_support.hpp"

namespace fs = std::filesystem;

namespace ardvex::cli {
namespace {

class CliImportProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = ardvex::testing::test_models_dir() / "tiny-qwen2-brief.gguf";
    digest_ = models::sha256_file(model_)->sha256;
    const fs::path home = home_.path();

    const fs::path ollama = home / ".ollama/models";
    ollama_blob_ = ollama / "blobs" / ("sha256-" + digest_);
    place(ollama_blob_);
    write(
        ollama / "manifests/registry.ollama.ai/library/tinyq/2b-instruct-q8_0",
        R"({"schemaVersion":2,"layers":[{"mediaType":"application/vnd.ollama.image.model","digest":"sha256:)" +
            digest_ + R"(","size":1}]})");

    lmstudio_file_ = home / ".lmstudio/models/pub/Tiny-GGUF/tiny-Q4_K_M.gguf";
    place(lmstudio_file_);
    write(home / ".lmstudio/models/pub/Broken-GGUF/broken.gguf", "not a model");

    const fs::path repo = home / ".cache/huggingface/hub/models--Org--Tiny-GGUF";
    place(repo / "blobs/0f1e2d");
    fs::create_directories(repo / "snapshots/abc123");
    fs::create_symlink("../../blobs/0f1e2d", repo / "snapshots/abc123/tiny-f16.gguf");

    place(home / ".cache/modelscope/hub/models/owner/tiny/tiny.gguf");
  }

  void place(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(model_, path);
  }
  static void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args,
                                      std::optional<fs::path> models_dir = std::nullopt) {
    return ardvex::testing::run_child(
        serve::testing::ardvex_program(), args,
        {{"HOME", home_.path().string()},
         {"ARDVEX_PARENT_PID", std::nullopt},
         {"ARDVEX_MODELS_DIR", models_dir ? std::optional<std::string>(models_dir->string()) : std::nullopt},
         {"OLLAMA_MODELS", std::nullopt},
         {"HF_HUB_CACHE", std::nullopt},
         {"HF_HOME", std::nullopt},
         {"MODELSCOPE_CACHE", std::nullopt}});
  }

  nlohmann::json scan() {
    const auto result = ardvex({"import", "scan", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    return nlohmann::json::parse(result.out);
  }

  ardvex::testing::TempHome home_;
  fs::path model_;
  std::string digest_;
  fs::path ollama_blob_;
  fs::path lmstudio_file_;
};

TEST_F(CliImportProcess, ScanListsEveryToolWithItsSuggestedId) {
  const auto doc = scan();
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& c : doc["candidates"]) by_id[c["suggestedId"].get<std::string>()] = c;
  ASSERT_EQ(by_id.size(), 5u) << doc.dump(2);
  struct Expected {
    std::string id;
    std::string name;
    std::string source;
    std::string quant;
  };
  for (const auto& e : std::vector<Expected>{{"tinyq-q8_0", "tinyq", "ollama", "Q8_0"},
                                             {"pub-tiny-gguf-q4_k_m", "pub/Tiny-GGUF", "LM Studio", "Q4_K_M"},
                                             {"org-tiny-gguf-f16", "Org/Tiny-GGUF", "HuggingFace", "F16"},
                                             {"owner-tiny", "owner/tiny", "ModelScope", ""}}) {
    ASSERT_TRUE(by_id.contains(e.id)) << e.id << "\n" << doc.dump(2);
    const auto& c = by_id[e.id];
    EXPECT_EQ(c["displayName"], e.name);
    EXPECT_EQ(c["source"], e.source);
    EXPECT_EQ(c["quant"], e.quant);
    EXPECT_EQ(c["importable"], true);
    EXPECT_EQ(c["category"], "chat");
    EXPECT_EQ(c["alreadyImported"], false);
    EXPECT_EQ(c["sizeBytes"], fs::file_size(model_));
  }
  EXPECT_EQ(by_id["tinyq-q8_0"]["ggufPath"], ollama_blob_.string());
  const auto& broken = by_id["pub-broken-gguf"];
  EXPECT_EQ(broken["importable"], false);
  EXPECT_EQ(broken["rejectReason"], "不是有效的 GGUF 文件（可能损坏或不完整）");
  // Candidates come sorted by suggested id.
  std::vector<std::string> order;
  for (const auto& c : doc["candidates"]) order.push_back(c["suggestedId"].get<std::string>());
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

  const auto lms = ardvex({"import", "scan", "--source", "LMS"});
  EXPECT_EQ(lms.status, 0);
  EXPECT_NE(lms.out.find("可导入的本机第三方模型：\n\n  [LM Studio  ] pub/Tiny-GGUF"), std::string::npos)
      << lms.out;
  EXPECT_NE(lms.out.find("\n跳过（不可导入）：\n"), std::string::npos) << lms.out;
  EXPECT_EQ(lms.out.find("ollama"), std::string::npos);
  const auto none = ardvex({"import", "scan", "--source", "nothing"});
  EXPECT_EQ(none.out, "未发现本机第三方已有模型（ollama / LM Studio / HuggingFace / ModelScope）。\n");
}

TEST_F(CliImportProcess, AnImportedModelAnswersThroughRunAndServe) {
  const auto added = ardvex({"import", "add", ollama_blob_.string(), "--json"});
  ASSERT_EQ(added.status, 0) << added.err;
  const auto record = nlohmann::json::parse(added.out);
  EXPECT_EQ(record["id"], "tinyq-q8_0");
  EXPECT_EQ(record["reclaimedSource"], false);
  EXPECT_TRUE(fs::exists(ollama_blob_));

  const auto listed = nlohmann::json::parse(ardvex({"import", "list", "--json"}).out);
  ASSERT_EQ(listed["models"].size(), 1u);
  EXPECT_EQ(listed["models"][0]["source"], "ollama");
  EXPECT_EQ(listed["models"][0]["name"], "tinyq");
  EXPECT_EQ(listed["models"][0]["installed"], true);
  for (const auto& c : scan()["candidates"]) {
    if (c["ggufPath"] == ollama_blob_.string()) {
      EXPECT_EQ(c["alreadyImported"], true);
    }
  }

  const auto run = ardvex({"run", "tinyq-q8_0", "hi"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find('a'), std::string::npos) << run.out;

  serve::testing::ServeProcess serve(home_.path(), 0, "tinyq-q8_0");
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  const nlohmann::json body = {{"model", "tinyq-q8_0"},
                               {"messages", {{{"role", "user"}, {"content", "Hello"}}}},
                               {"max_tokens", 4},
                               {"temperature", 0}};
  auto res =
      client.Post("/v1/chat/completions", {{"Authorization", "Bearer " + std::string(fallback_api_key())}},
                  body.dump(), "application/json");
  ASSERT_TRUE(res) << serve.stderr_text();
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(nlohmann::json::parse(res->body)["choices"][0]["message"]["content"], "a") << res->body;
}

// `verify`, `doctor` and the installed-only listings treat an imported
// model as they treat an installed catalog model.
TEST_F(CliImportProcess, LibraryCommandsCountAnImportedModel) {
  ASSERT_EQ(ardvex({"import", "add", ollama_blob_.string()}).status, 0);
  const std::string id = "tinyq-q8_0";
  const fs::path view = home_.data_root() / "models" / id;
  ASSERT_TRUE(fs::is_directory(view));
  const fs::path weights = fs::directory_iterator(view)->path();

  const auto verified = ardvex({"verify", id});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.out, "✓ " + id + " 完整性自检通过（1 文件 · 已导入，逐文件校验通过）\n");
  const auto doctor = ardvex({"doctor"});
  EXPECT_EQ(doctor.status, 0) << doctor.err;
  EXPECT_TRUE(doctor.out.starts_with("体检 1 个已装模型：1 健康、0 有缺失。\n")) << doctor.out;
  for (const std::vector<std::string>& filter :
       {std::vector<std::string>{"--installed", "yes"}, {"--view", "library"}}) {
    std::vector<std::string> args{"--json", "list"};
    args.insert(args.end(), filter.begin(), filter.end());
    const auto listed = ardvex(args);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto rows = nlohmann::json::parse(listed.out)["models"];
    ASSERT_EQ(rows.size(), 1u) << listed.out;
    EXPECT_EQ(rows[0]["id"], id);
    args.erase(args.begin());
    EXPECT_NE(ardvex(args).out.find(id), std::string::npos) << filter[0];
  }
  EXPECT_TRUE(nlohmann::json::parse(ardvex({"--json", "list", "--installed", "no"}).out)["models"].size() >
              0);

  // A lost view file is found and healed from the store like a catalog model's.
  fs::remove(weights);
  const auto broken = ardvex({"doctor"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_TRUE(broken.out.starts_with("体检 1 个已装模型：0 健康、1 有缺失。\n")) << broken.out;
  const auto repaired = ardvex({"doctor", "--repair"});
  EXPECT_EQ(repaired.status, 0) << repaired.err;
  EXPECT_NE(repaired.out.find("✓ 已自愈 1 个模型"), std::string::npos) << repaired.out;
  ASSERT_TRUE(fs::exists(weights));

  // A changed byte fails the digest check.
  {
    std::fstream f(weights, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(4096);
    const char original = static_cast<char>(f.get());
    f.seekp(4096);
    f.put(static_cast<char>(original ^ 0x5a));
  }
  const auto tampered = ardvex({"verify", id});
  EXPECT_EQ(tampered.status, 1);
  EXPECT_TRUE(tampered.out.starts_with("✗ " + id + " 完整性自检发现 1 处问题：\n")) << tampered.out;
  EXPECT_EQ(ardvex({"verify", "no-such-import"}).status, 1);
}

// An import killed after placing its copy but before recording it leaves a
// model in the store with no registry entry. `doctor` and `verify` find it
// as `list` does, and record it as `import list` would.
TEST_F(CliImportProcess, AnImportPlacedButNeverRecordedIsCheckedByDoctorAndVerify) {
  ASSERT_EQ(ardvex({"import", "add", ollama_blob_.string()}).status, 0);
  const std::string id = "tinyq-q8_0";
  const fs::path registry = home_.data_root() / "profiles" / "default" / "imported-models.json";
  const fs::path view = home_.data_root() / "models" / id;
  const fs::path weights = fs::directory_iterator(view)->path();
  ASSERT_TRUE(fs::exists(registry));
  const auto registered_ids = [&] {
    std::vector<std::string> ids;
    std::ifstream in(registry);
    if (!in) return ids;
    const auto doc = nlohmann::json::parse(in);
    for (const auto& m : doc["models"]) ids.push_back(m["id"].get<std::string>());
    return ids;
  };

  struct Case {
    std::vector<std::string> args;
    std::string output_start;
  };
  const std::vector<Case> cases{
      {{"verify", id}, "✓ " + id + " 完整性自检通过（1 文件 · 已导入，逐文件校验通过）\n"},
      {{"doctor"}, "体检 1 个已装模型：1 健康、0 有缺失。\n"},
      {{"doctor", "--repair"}, "✓ 无需修复：所有已装模型视图完整。\n"},
  };
  for (const Case& c : cases) {
    const std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    fs::remove(registry);
    const auto listed = ardvex({"--json", "list", "--installed", "yes"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto rows = nlohmann::json::parse(listed.out)["models"];
    ASSERT_EQ(rows.size(), 1u) << label << ": " << listed.out;
    EXPECT_EQ(rows[0]["id"], id) << label;

    const auto result = ardvex(c.args);
    EXPECT_EQ(result.status, 0) << label << ": " << result.err;
    EXPECT_TRUE(result.out.starts_with(c.output_start)) << label << ": " << result.out;
    EXPECT_EQ(registered_ids(), std::vector<std::string>{id}) << label;
  }
  EXPECT_TRUE(fs::exists(weights));
}

// A folder in the models folder without a manifest (a link to a file
// elsewhere, placed by hand) is no import: the doctor neither records it
// nor counts it as a healthy model.
TEST_F(CliImportProcess, AFolderWithoutAManifestIsNotAdoptedAsAnImport) {
  const fs::path folder = home_.data_root() / "models" / "foreign";
  fs::create_directories(folder);
  fs::create_symlink(ardvex::testing::tiny_chat_model(), folder / "foreign.gguf");
  const fs::path registry = home_.data_root() / "profiles" / "default" / "imported-models.json";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"doctor"}, {"doctor", "--repair"}, {"import", "list"}}) {
    SCOPED_TRACE(args.back());
    const auto result = ardvex(args);
    EXPECT_EQ(result.out.find("1 健康"), std::string::npos) << result.out;
    std::ifstream in(registry);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("foreign"), std::string::npos) << text;
  }
  const auto doc = nlohmann::json::parse(ardvex({"--json", "doctor"}).out);
  for (const auto& m : doc["models"]) EXPECT_NE(m["id"], "foreign") << doc.dump();
  EXPECT_TRUE(fs::exists(ardvex::testing::tiny_chat_model()));
}

// A registry that cannot be read stops `rm` before any file goes.
TEST_F(CliImportProcess, RemoveWithADamagedRegistryDeletesNothing) {
  ASSERT_EQ(ardvex({"import", "add", ollama_blob_.string()}).status, 0);
  const std::string id = "tinyq-q8_0";
  const fs::path registry = home_.data_root() / "profiles" / "default" / "imported-models.json";
  ASSERT_TRUE(fs::exists(registry));
  write(registry, "{\"version\":1,\"models\":[");
  const auto removed = ardvex({"rm", id});
  EXPECT_EQ(removed.status, 1) << removed.out;
  EXPECT_EQ(removed.out, "");
  EXPECT_NE(removed.err.find("imported-models.json"), std::string::npos) << removed.err;
  EXPECT_TRUE(fs::is_directory(home_.data_root() / "models" / id));
  EXPECT_TRUE(fs::exists(home_.data_root() / "models" / ".manifests" / (id + ".json")));
}

TEST_F(CliImportProcess, MoveDeletesTheSourceOnlyAfterAnIntactCopy) {
  const auto piped = ardvex({"import", "add", lmstudio_file_.string(), "--move"});
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err,
            "Error: --move 会删除源文件 " + lmstudio_file_.string() + "，非交互环境请加 -y 确认\n");

  const auto moved = ardvex({"import", "add", lmstudio_file_.string(), "--move", "-y"});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_NE(moved.out.find("✓ 已导入 pub-tiny-gguf-q4_k_m · "), std::string::npos) << moved.out;
  EXPECT_NE(moved.out.find(" · 已删源\n"), std::string::npos) << moved.out;
  EXPECT_FALSE(fs::exists(lmstudio_file_));
  const auto run = ardvex({"run", "pub-tiny-gguf-q4_k_m", "hi"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// Watches a FIFO while a child runs: a reader that opened it (and would wait
// for ever for a writer) is noted and let go with an empty write side.
class FifoWatch {
 public:
  explicit FifoWatch(fs::path fifo) : fifo_(std::move(fifo)), thread_([this] { watch(); }) {}
  ~FifoWatch() { stop(); }
  bool stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return reader_seen_;
  }

 private:
  void watch() {
    while (!done_) {
      // Opening the write side without blocking succeeds only while a reader has it open.
      const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        reader_seen_ = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  fs::path fifo_;
  std::atomic<bool> done_{false};
  std::atomic<bool> reader_seen_{false};
  std::thread thread_;
};

// A folder name that is not UTF-8: the candidate keeps all its members, and
// its path and name carry the stray byte escaped instead of losing the row.
TEST_F(CliImportProcess, ACandidateWhosePathIsNotUtf8IsListedWhole) {
  const fs::path odd = home_.path() / ".lmstudio/models/pub/Odd\xff-GGUF/odd-Q8_0.gguf";
  place(odd);
  const auto doc = scan();
  const std::string shown = (home_.path() / ".lmstudio/models/pub/Odd").string() + "\\xff-GGUF/odd-Q8_0.gguf";
  const nlohmann::json* found = nullptr;
  for (const auto& c : doc["candidates"]) {
    if (c["ggufPath"] == shown) found = &c;
  }
  ASSERT_NE(found, nullptr) << doc.dump(2);
  EXPECT_EQ((*found)["displayName"], "pub/Odd\\xff-GGUF") << found->dump();
  EXPECT_EQ((*found)["source"], "LM Studio");
  EXPECT_EQ((*found)["quant"], "Q8_0");
  EXPECT_EQ((*found)["sizeBytes"], fs::file_size(model_));
  EXPECT_EQ((*found)["importable"], true) << found->dump();
  EXPECT_TRUE((*found)["suggestedId"].is_string()) << found->dump();

  // As input such a path is refused: the ignore list could hold it only
  // escaped, and it would then never match the candidate.
  const auto ignored = ardvex({"import", "ignore", odd.string()});
  EXPECT_EQ(ignored.status, 1);
  EXPECT_NE(ignored.err.find("路径不是有效的 UTF-8 文本，无法记入忽略列表："), std::string::npos)
      << ignored.err;
  EXPECT_FALSE(fs::exists(home_.data_root() / "profiles" / "default" / "import-ignored.json"));
}

// A path is bytes: a model file, or a models folder, named by bytes that
// are not UTF-8 is probed, imported and run like any other; only what is
// shown of the name is escaped.
TEST_F(CliImportProcess, AModelAtAPathThatIsNotUtf8IsProbedImportedAndRun) {
  const fs::path odd = home_.path() / "n\xff.gguf";
  place(odd);
  const auto probed = ardvex({"--json", "probe", odd.string()});
  ASSERT_EQ(probed.status, 0) << probed.err;
  const auto doc = nlohmann::json::parse(probed.out);
  EXPECT_EQ(doc["validGguf"], true) << probed.out;
  EXPECT_EQ(doc["importable"], true) << probed.out;
  EXPECT_EQ(doc["input"], home_.path().string() + "/n\\xff.gguf");
  const auto text = ardvex({"probe", odd.string()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("探测：" + home_.path().string() + "/n\\xff.gguf\n")) << text.out;
  EXPECT_NE(text.out.find("  可运行    ✓ 可作为模型加载运行\n"), std::string::npos) << text.out;

  const auto ran = ardvex({"run", odd.string(), "hi"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.out.find('a'), std::string::npos) << ran.out;

  struct Case {
    std::string id;
    std::optional<fs::path> models_dir;
  };
  const Case cases[] = {
      {"oddfile", std::nullopt},                   // the file's own name
      {"oddfolder", home_.path() / "models\xfd"},  // and the models folder's too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto added = ardvex({"import", "add", odd.string(), "--id", c.id}, c.models_dir);
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("✓ 已导入 " + c.id), std::string::npos) << added.out;
    // Standard error is a pipe: progress in whole lines, never redrawn.
    EXPECT_NE(added.err.find("⬇ 导入中 100% · "), std::string::npos) << added.err;
    EXPECT_EQ(added.err.find('\r'), std::string::npos) << added.err;
    const fs::path root = c.models_dir.value_or(home_.data_root() / "models");
    EXPECT_TRUE(fs::is_regular_file(root / c.id / (c.id + ".gguf")));
    const auto run = ardvex({"run", c.id, "hi"}, c.models_dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find('a'), std::string::npos) << run.out;
  }
}

TEST_F(CliImportProcess, APipeAmongTheManifestsAndHostileFolderNamesAreHarmless) {
  const fs::path fifo = home_.path() / ".ollama/models/manifests/registry.ollama.ai/library/piped/latest";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Folder names another tool's user chose: a terminal escape and a newline
  // that would forge a listing line of its own.
  const std::string hostile_publisher = "pub\x1b[2J";
  const std::string hostile_model = "Evil\n      id=forged  x";
  const fs::path hostile =
      home_.path() / ".lmstudio/models" / hostile_publisher / hostile_model / "evil-Q8_0.gguf";
  place(hostile);

  FifoWatch watch(fifo);
  const auto text = ardvex({"import", "scan"});
  const auto doc = scan();
  std::string hostile_id;
  for (const auto& c : doc["candidates"]) {
    if (c["ggufPath"] == hostile.string()) hostile_id = c["suggestedId"];
  }
  ASSERT_FALSE(hostile_id.empty()) << doc.dump(2);
  const auto added = ardvex({"import", "add", hostile.string()});  // no --id: the scan names it
  const auto listed = ardvex({"import", "list"});
  EXPECT_FALSE(watch.stop()) << "a command opened the pipe for reading";

  ASSERT_EQ(text.status, 0) << text.err;
  ASSERT_EQ(added.status, 0) << added.err;
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(doc["candidates"].size(), 6u) << doc.dump(2);
  const std::string shown_name = "pub\\x1b[2J/Evil\\n      id=forged  x";
  for (const auto* out : {&text.out, &listed.out}) {
    EXPECT_EQ(out->find('\x1b'), std::string::npos) << *out;
    EXPECT_EQ(out->find("\n      id=forged"), std::string::npos) << *out;
    EXPECT_NE(out->find(shown_name), std::string::npos) << *out;
  }
  EXPECT_NE(text.out.find("      id=" + hostile_id + "  " + home_.path().string() + "/.lmstudio/models/" +
                          shown_name + "/evil-Q8_0.gguf\n"),
            std::string::npos)
      << text.out;
}

// A cache entry that links to a file outside the tool's folders: the import
// keeps that file, and a link inside the cache (a hub snapshot) still moves.
TEST_F(CliImportProcess, MoveNeverDeletesThroughALinkLeadingOutOfTheCache) {
  ardvex::testing::TempDir elsewhere("ardvex-elsewhere");
  const fs::path outside = elsewhere.path() / "kept.gguf";
  fs::copy_file(model_, outside);
  const fs::path entry = home_.path() / ".lmstudio/models/pub/Linked-GGUF/linked-Q8_0.gguf";
  fs::create_directories(entry.parent_path());
  fs::create_symlink(outside, entry);

  const auto linked = ardvex({"import", "add", entry.string(), "--id", "linked", "--move", "-y"});
  ASSERT_EQ(linked.status, 0) << linked.err;
  EXPECT_NE(linked.err.find("经链接指向源目录之外的 " + outside.string()), std::string::npos) << linked.err;
  EXPECT_NE(linked.out.find(" · 源保留\n"), std::string::npos) << linked.out;
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::is_symlink(entry));

  const fs::path snapshot =
      home_.path() / ".cache/huggingface/hub/models--Org--Tiny-GGUF/snapshots/abc123/tiny-f16.gguf";
  const fs::path blob = home_.path() / ".cache/huggingface/hub/models--Org--Tiny-GGUF/blobs/0f1e2d";
  const auto cached = ardvex({"import", "add", snapshot.string(), "--move", "-y"});
  ASSERT_EQ(cached.status, 0) << cached.err;
  EXPECT_NE(cached.out.find(" · 已删源\n"), std::string::npos) << cached.out;
  EXPECT_FALSE(fs::exists(blob));
}

// A models folder on a 4 MiB disk: importing the 8.4 MiB model stops before
// copying, naming the disk and both sizes instead of an I/O error, and
// leaves nothing on the disk.
TEST_F(CliImportProcess, AnImportOntoAFullDiskSaysTheDiskIsFull) {
  const fs::path models = home_.path() / ".ardvex" / "models";
  fs::create_directories(models);
  if (::mount("tmpfs", models.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "mounting a small tmpfs is not allowed here (" << std::strerror(errno)
                 << "), so no full disk can be made";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{models};
  const fs::path bert = ardvex::testing::test_models_dir() / "tiny-bert.gguf";

  const auto added = ardvex({"import", "add", bert.string(), "-y"});
  EXPECT_EQ(added.status, 1);
  EXPECT_NE(added.err.find("磁盘空间不足：导入需约 8MB，模型目录 " + models.string() + " 所在盘仅剩 4MB"),
            std::string::npos)
      << added.err;
  EXPECT_EQ(added.err.find("Input/output error"), std::string::npos) << added.err;
  for (const auto& entry : fs::directory_iterator(models))
    EXPECT_TRUE(entry.is_directory() && entry.path().filename().string().starts_with(".")) << entry.path();
  EXPECT_FALSE(fs::exists(models / "tiny-bert"));
}

}  // namespace
}  // namespace ardvex::cli
