// `ardvex probe` as a real process: the vocabulary files of the llama.cpp
// tree and the generated models (with llama.cpp's own trial load), a made-up
// architecture, unusable targets, and a remote probe against the fake hub.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "../child_process.hpp"
#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "gguf_files.hpp"
#include "serve_test_support.hpp"

namespace ardvex::cli::probe_cmd {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::ChildResult;

constexpr std::string_view kNoTokenEmbedding = "无法识别为可运行的语言模型（缺少词嵌入张量）";

class CliProbeProcess : public ::testing::Test {
 protected:
  ChildResult ardvex(const std::vector<std::string>& args,
                     std::map<std::string, std::optional<std::string>> env = {}) const {
    env["HOME"] = home_.path().string();
    env["ARDVEX_PARENT_PID"] = std::nullopt;
    return ardvex::testing::run_child(serve::testing::ardvex_program(), args, env);
  }
  nlohmann::json probe_json(const std::string& target, bool check_runtime = false,
                            std::map<std::string, std::optional<std::string>> env = {}) const {
    std::vector<std::string> args = {"--json", "probe", target};
    if (check_runtime) args.emplace_back("--check-runtime");
    const ChildResult r = ardvex(args, std::move(env));
    EXPECT_EQ(r.status, 0) << target << "\n" << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    return r.status == 0 ? nlohmann::json::parse(r.out) : nlohmann::json();
  }

  ardvex::testing::TempHome home_;
};

TEST_F(CliProbeProcess, VocabularyFilesOfTheLlamaTree) {
  struct Case {
    std::string file;
    std::string arch;
    bool chat_template;
    std::optional<std::string> quant;
  };
  const std::vector<Case> cases = {
      {"ggml-vocab-aquila.gguf", "llama", false, std::nullopt},
      {"ggml-vocab-baichuan.gguf", "baichuan", false, std::nullopt},
      {"ggml-vocab-bert-bge.gguf", "bert", false, "F16"},
      {"ggml-vocab-command-r.gguf", "command-r", true, "F16"},
      {"ggml-vocab-deepseek-coder.gguf", "llama", false, "F16"},
      {"ggml-vocab-deepseek-llm.gguf", "llama", false, "F16"},
      {"ggml-vocab-falcon.gguf", "falcon", false, "F16"},
      {"ggml-vocab-gemma-4.gguf", "gemma4", true, "F16"},
      {"ggml-vocab-gpt-2.gguf", "gpt2", false, "F16"},
      {"ggml-vocab-gpt-neox.gguf", "gptneox", false, std::nullopt},
      {"ggml-vocab-llama-bpe.gguf", "llama", false, "F16"},
      {"ggml-vocab-llama-spm.gguf", "llama", false, "F16"},
      {"ggml-vocab-mpt.gguf", "mpt", false, std::nullopt},
      {"ggml-vocab-nomic-bert-moe.gguf", "nomic-bert-moe", false, "F16"},
      {"ggml-vocab-phi-3.gguf", "phi3", true, "F16"},
      {"ggml-vocab-qwen2.gguf", "qwen2", true, "F16"},
      {"ggml-vocab-qwen35.gguf", "qwen2", true, "F16"},
      {"ggml-vocab-refact.gguf", "refact", false, "F16"},
      {"ggml-vocab-starcoder.gguf", "starcoder2", false, "F16"},
  };
  std::set<std::string> in_tree;
  for (const auto& entry : fs::directory_iterator(ARDVEX_LLAMA_MODELS_DIR)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("ggml-vocab-") && name.ends_with(".gguf")) in_tree.insert(name);
  }
  std::set<std::string> listed;
  for (const Case& c : cases) listed.insert(c.file);
  EXPECT_EQ(in_tree, listed);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = fs::path(ARDVEX_LLAMA_MODELS_DIR) / c.file;
    // A vocabulary file has no tensors: a valid GGUF of unknown kind that
    // cannot run, so the trial load is skipped.
    const auto json = probe_json(path.string(), true);
    EXPECT_EQ(json["validGguf"], true);
    EXPECT_EQ(json["kind"], "unknown");
    EXPECT_EQ(json["arch"], c.arch);
    EXPECT_EQ(json["chatTemplate"], c.chat_template);
    EXPECT_EQ(json["quant"], c.quant ? nlohmann::json(*c.quant) : nlohmann::json());
    EXPECT_EQ(json["importable"], false);
    EXPECT_EQ(json["rejectReason"], kNoTokenEmbedding);
    EXPECT_EQ(json["capability"], nullptr);
    EXPECT_EQ(json["sizeBytes"], fs::file_size(path));
    EXPECT_EQ(json["checkRuntime"],
              (nlohmann::json{{"message", "非可运行主模型（投影器/适配器/分片/截断），跳过运行时试加载。"},
                              {"supported", nullptr}}));
  }

  const ChildResult text =
      ardvex({"probe", (fs::path(ARDVEX_LLAMA_MODELS_DIR) / "ggml-vocab-qwen2.gguf").string()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  有效 GGUF ✓  ·  未知种类（缺可识别的词嵌入张量）\n  架构      qwen2\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  可运行    ✗ " + std::string(kNoTokenEmbedding) + "\n"), std::string::npos)
      << text.out;
}

TEST_F(CliProbeProcess, GeneratedModelsWithTheTrialLoad) {
  struct Case {
    std::string file;
    std::string arch;
    std::string capability;
    bool chat_template;
  };
  const std::vector<Case> cases = {
      {"tiny-qwen2.gguf", "qwen2", "chat", true},
      {"tiny-qwen2-brief.gguf", "qwen2", "chat", true},
      {"tiny-bert.gguf", "bert", "embed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto json = probe_json((ardvex::testing::test_models_dir() / c.file).string(), true);
    EXPECT_EQ(json["kind"], "language_model");
    EXPECT_EQ(json["arch"], c.arch);
    EXPECT_EQ(json["capability"], c.capability);
    EXPECT_EQ(json["chatTemplate"], c.chat_template);
    EXPECT_EQ(json["importable"], true);
    EXPECT_EQ(json["complete"], true);
    EXPECT_EQ(json["rejectReason"], nullptr);
    EXPECT_TRUE(json["fit"].is_object());
    EXPECT_EQ(json["checkRuntime"],
              (nlohmann::json{{"message", "本机引擎认识该架构，可加载（vocab_only 试加载通过）。"},
                              {"supported", true}}));
  }

  // An architecture llama.cpp does not know: runnable by its header, refused by the engine.
  const fs::path madeup = home_.path() / "madeup.gguf";
  testing::write_gguf(madeup, [](gguf_context* g) { gguf_set_val_str(g, "general.architecture", "madeup"); },
                      {"token_embd.weight"});
  const ChildResult text = ardvex({"probe", madeup.string(), "--check-runtime"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  能力      未知（未知≠不支持，见下方提示）\n"), std::string::npos) << text.out;
  EXPECT_NE(
      text.out.find("  提示      能力未知≠不支持；用 `--check-runtime` 让引擎亲自判定是否认识该架构。\n"),
      std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(
                "  运行时    ✗ 本版引擎不支持架构 madeup（llama.cpp 载入失败），可能需升级 ardvex。原因："),
            std::string::npos)
      << text.out;
}

TEST_F(CliProbeProcess, UnusableTargetsAndFilesThatAreNotGguf) {
  const ChildResult missing = ardvex({"probe", (home_.path() / "none.gguf").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Error: 路径不存在：" + (home_.path() / "none.gguf").string() + "\n");
  EXPECT_EQ(missing.out, "");

  const ChildResult folder = ardvex({"probe", home_.path().string()});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "Error: 不是文件：" + home_.path().string() + "（probe 探测单个 .gguf）\n");

  const fs::path text_file = home_.path() / "readme.gguf";
  std::ofstream(text_file) << "hello";
  const auto json = probe_json(text_file.string(), true);
  EXPECT_EQ(json["validGguf"], false);
  EXPECT_EQ(json["checkRuntime"], nullptr);
  EXPECT_EQ(json["sizeBytes"], 5);

  const ChildResult refused = ardvex({"probe", "https://example.com/models/m.gguf"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("Error: ")) << refused.err;
}

TEST_F(CliProbeProcess, RemoteProbeAgainstTheFakeHub) {
  ardvex::testing::FakeHub hub;
  const std::string tiny = testing::read_bytes(ardvex::testing::tiny_chat_model());
  hub.add_repo("org/tiny", {{"tiny-qwen2-Q8_0.gguf", tiny.size(), 1, true, tiny},
                            {"mmproj-tiny.gguf", 100, 2, true},
                            {"README.md", 10, 3, false}});
  const std::map<std::string, std::optional<std::string>> env = {
      {"ARDVEX_HF_ENDPOINT", hub.hf_endpoint()},
      {"ARDVEX_HF_MIRROR", hub.hf_mirror()},
      {"ARDVEX_MODELSCOPE_API", hub.modelscope_api()},
  };
  for (const char* link : {"https://huggingface.co/org/tiny", "https://modelscope.cn/models/org/tiny"}) {
    SCOPED_TRACE(link);
    hub.clear_requests();
    const auto json = probe_json(link, true, env);
    EXPECT_EQ(json["source"], "remote");
    EXPECT_EQ(json["remote"]["fileName"], "tiny-qwen2-Q8_0.gguf");
    EXPECT_EQ(json["kind"], "language_model");
    EXPECT_EQ(json["arch"], "qwen2");
    EXPECT_EQ(json["capability"], "chat");
    EXPECT_EQ(json["sizeBytes"], tiny.size());
    EXPECT_EQ(json["checkRuntime"]["supported"], nullptr);
    uint64_t sent = 0;
    for (const auto& r : hub.requests()) sent += r.bytes_sent;
    // Only heads move: 2 MiB, then 32 MiB for the header its vocabulary makes larger.
    EXPECT_EQ(sent, (2ull << 20) + (32ull << 20));
  }
  const ChildResult text = ardvex({"probe", "https://huggingface.co/org/tiny"}, env);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("  来源      HuggingFace · tiny-qwen2-Q8_0.gguf\n"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace ardvex::cli::probe_cmd
