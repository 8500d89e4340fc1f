// The probe in this process: kinds, verdicts and lines of local files
// written for the test, projector siblings, the JSON document, and remote
// probes of real GGUF headers served by the fake hub.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ardvex/testing/fake_hub.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "commands/probe_cmd/probe_cmd.hpp"
#include "common/format_size.hpp"
#include "gguf_files.hpp"

namespace ardvex::cli::probe_cmd {
namespace {

namespace fs = std::filesystem;
using ardvex::testing::FakeFile;
using ardvex::testing::FakeHub;
using testing::write_gguf;

void arch(gguf_context* g, const char* a) {
  gguf_set_val_str(g, "general.architecture", a);
}

// A machine of 16 GiB at 64 GB/s, and a trial load that only counts its calls.
ProbeEnv test_env(int* loads = nullptr, std::optional<std::string> load_error = std::nullopt) {
  ProbeEnv env;
  env.machine = MachineProfile{16ull << 30, 64.0};
  env.load_vocab_only = [loads, load_error](const fs::path&) {
    if (loads) ++*loads;
    return load_error;
  };
  return env;
}

class CliProbe : public ::testing::Test {
 protected:
  fs::path file(const std::string& name) const { return dir_.path() / name; }
  ardvex::testing::TempDir dir_;
};

TEST_F(CliProbe, KindsAndVerdictsOfLocalFiles) {
  write_gguf(file("clip-mmproj-f16.gguf"), [](gguf_context* g) { arch(g, "clip"); }, {"v.patch_embd.weight"});
  write_gguf(file("adapter.gguf"),
             [](gguf_context* g) {
               arch(g, "llama");
               gguf_set_val_str(g, "general.type", "adapter");
             },
             {"blk.0.attn_q.weight.lora_a"});
  write_gguf(file("madeup.gguf"), [](gguf_context* g) { arch(g, "madeup"); }, {"token_embd.weight"});
  write_gguf(file("m-00001-of-00003.gguf"), [](gguf_context* g) { arch(g, "qwen2"); }, {"token_embd.weight"});
  write_gguf(file("embed.gguf"),
             [](gguf_context* g) {
               arch(g, "qwen2");
               gguf_set_val_u32(g, "qwen2.pooling_type", 1);
               gguf_set_val_u32(g, "general.file_type", 15);
             },
             {"token_embd.weight"});
  std::ofstream(file("notes.gguf")) << "not a gguf";

  struct Case {
    std::string name;
    std::string kind;
    std::optional<std::string> capability;
    std::optional<std::string> reject;
    std::vector<std::string> lines;  // each must appear in the text
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"clip-mmproj-f16.gguf",
       "projector",
       std::nullopt,
       std::string(llamacpp::kIsProjector),
       {"  有效 GGUF ✓  ·  投影器（mmproj·多模态伴生件，非独立可运行）\n", "  架构      clip\n",
        "  能力      未知（未知≠不支持，见下方提示）\n",
        "  可运行    ✗ " + std::string(llamacpp::kIsProjector),
        "  运行时    · 非可运行主模型（投影器/适配器/分片/截断），跳过运行时试加载。\n"},
       {"  提示      "}},
      {"adapter.gguf",
       "adapter",
       std::nullopt,
       std::string(llamacpp::kIsLoraAdapter),
       {"适配器（LoRA·需附着基座，非独立可运行）", "  运行时    · "},
       {"  提示      "}},
      {"madeup.gguf",
       "language_model",
       std::nullopt,
       std::nullopt,
       {"  能力      未知（未知≠不支持，见下方提示）\n", "  量化      未知（无 general.file_type）\n",
        "  chat 模板 无（嵌入/基座类，或需外部模板）\n", "  可运行    ✓ 可作为模型加载运行\n",
        "  提示      能力未知≠不支持；用 `--check-runtime` 让引擎亲自判定是否认识该架构。\n",
        "  运行时    ✗ 本版引擎不支持架构 madeup（llama.cpp 载入失败），可能需升级 ardvex。原因：refused\n"},
       {}},
      {"m-00001-of-00003.gguf",
       "language_model",
       std::nullopt,
       std::string(llamacpp::kShardUnsupported),
       {"  分片      第 1/3 片（分片模型暂不支持单片运行）\n"},
       {"  提示      "}},
      {"embed.gguf",
       "language_model",
       "embed",
       std::nullopt,
       {"  能力      嵌入检索\n", "  量化      Q4_K_M\n"},
       {"  提示      "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int loads = 0;
    const ProbeEnv env = test_env(&loads, "refused");
    const auto report = build_probe_report(file(c.name).string(), true, false, env);
    ASSERT_TRUE(report) << report.error().message();
    const auto json = nlohmann::json::parse(render_probe_json(*report));
    EXPECT_EQ(json["kind"], c.kind);
    EXPECT_EQ(json["validGguf"], true);
    EXPECT_EQ(json["capability"], c.capability ? nlohmann::json(*c.capability) : nlohmann::json());
    EXPECT_EQ(json["capabilityKnown"], c.capability.has_value());
    EXPECT_EQ(json["rejectReason"], c.reject ? nlohmann::json(*c.reject) : nlohmann::json());
    EXPECT_EQ(json["importable"], !c.reject.has_value());
    EXPECT_EQ(loads, c.reject ? 0 : 1);  // only runnable files are loaded
    const std::string text = render_probe_text(*report);
    EXPECT_TRUE(text.starts_with("探测：" + file(c.name).string() + "\n")) << text;
    for (const auto& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    for (const auto& word : c.absent) EXPECT_EQ(text.find(word), std::string::npos) << word << "\n" << text;
  }

  // Not a GGUF: a report, not a failure, and no trial load even when asked.
  int loads = 0;
  const auto notes = build_probe_report(file("notes.gguf").string(), true, false, test_env(&loads));
  ASSERT_TRUE(notes);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(render_probe_text(*notes),
            "探测：" + file("notes.gguf").string() +
                "\n  结论      ✗ 不是有效的 GGUF 文件（magic 错 / 头损坏 / 打不开）\n");
  EXPECT_EQ(
      render_probe_json(*notes),
      R"({"arch":null,"capability":null,"capabilityKnown":false,"chatTemplate":null,"checkRuntime":null,)"
      R"("complete":null,"fileType":null,"fit":null,"importable":null,"input":")" +
          file("notes.gguf").string() +
          R"(","invalidReason":"不是有效的 GGUF 文件（magic 错 / 头损坏 / 打不开）","kind":null,)"
          R"("mmprojSiblings":[],"quant":null,"rejectReason":null,"remote":null,"shard":null,)"
          R"("sizeBytes":10,"source":"local","validGguf":false})");
}

TEST_F(CliProbe, UnusableLocalTargetsFail) {
  fs::create_directories(file("folder.gguf"));
  struct Case {
    std::string target;
    std::string message;
  };
  const std::string too_long = file(std::string(300, 'a') + ".gguf").string();
  const std::vector<Case> cases = {
      {file("folder.gguf").string(),
       "不是文件：" + file("folder.gguf").string() + "（probe 探测单个 .gguf）"},
      {file("missing.gguf").string(), "路径不存在：" + file("missing.gguf").string()},
      {"", "路径不存在："},
      {too_long, "无法访问路径 " + too_long + "：File name too long（权限或 IO 错误）"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    const auto result = run_probe(c.target, false, false, false, out, test_env());
    ASSERT_FALSE(result) << c.target;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(out.str(), "");
  }
}

TEST_F(CliProbe, ProjectorSiblingsBesideAMainModel) {
  const fs::path model = file("model-Q4.gguf");
  fs::copy_file(ardvex::testing::tiny_chat_model(), model);
  for (const char* name : {"mmproj-F16.gguf", "Model-MMPROJ.GGUF", "mmproj-notes.txt", "other.gguf"}) {
    std::ofstream(file(name)) << "x";
  }
  fs::create_directories(file("mmproj-folder.gguf"));
  fs::create_symlink(file("mmproj-F16.gguf"), file("mmproj-link.gguf"));
  auto siblings = projector_siblings(model);
  std::sort(siblings.begin(), siblings.end());
  EXPECT_EQ(siblings, (std::vector<std::string>{"Model-MMPROJ.GGUF", "mmproj-F16.gguf"}));
  // The probed file itself never counts, whatever its name.
  const fs::path projector_named = file("mmproj-model.gguf");
  fs::copy_file(model, projector_named);
  auto others = projector_siblings(projector_named);
  EXPECT_EQ(std::count(others.begin(), others.end(), "mmproj-model.gguf"), 0);

  const auto report = build_probe_report(model.string(), false, false, test_env());
  ASSERT_TRUE(report);
  const std::string text = render_probe_text(*report);
  EXPECT_NE(text.find("  伴生 mmproj  "), std::string::npos) << text;
  // A projector lists no siblings.
  write_gguf(file("proj.gguf"), [](gguf_context* g) { arch(g, "clip"); }, {"v.patch_embd.weight"});
  const auto projector = build_probe_report(file("proj.gguf").string(), false, false, test_env());
  ASSERT_TRUE(projector);
  EXPECT_TRUE(projector->projector_siblings.empty());
}

TEST_F(CliProbe, WholeReportOfTheTinyChatModel) {
  const fs::path model = file("tiny-qwen2.gguf");
  fs::copy_file(ardvex::testing::tiny_chat_model(), model);
  const uint64_t size = fs::file_size(model);
  const ProbeEnv env = test_env();
  const auto report = build_probe_report(model.string(), false, false, env);
  ASSERT_TRUE(report);
  const FitEstimate fit = estimate_fit_and_speed(size, std::nullopt, std::nullopt, env.machine, std::nullopt);
  ASSERT_EQ(fit.level, FitLevel::Perfect);
  ASSERT_TRUE(fit.est_tps);
  EXPECT_EQ(render_probe_text(*report), "探测：" + model.string() +
                                            "\n"
                                            "  有效 GGUF ✓  ·  主模型（可运行语言模型）\n"
                                            "  架构      qwen2\n"
                                            "  能力      通用对话\n"
                                            "  量化      F32\n"
                                            "  chat 模板 在场\n"
                                            "  体积      " +
                                            format_size(size) + "\n  本机适配  完美·内存充裕 · 预估 " +
                                            fmt::format("{:.0f}", *fit.est_tps) +
                                            " tok/s\n"
                                            "  可运行    ✓ 可作为模型加载运行\n");
  nlohmann::json expected = {
      {"arch", "qwen2"},
      {"capability", "chat"},
      {"capabilityKnown", true},
      {"chatTemplate", true},
      {"checkRuntime", nullptr},
      {"complete", true},
      {"fileType", 0},
      {"fit", fit_estimate_to_json(fit)},
      {"importable", true},
      {"input", model.string()},
      {"invalidReason", nullptr},
      {"kind", "language_model"},
      {"mmprojSiblings", nlohmann::json::array()},
      {"quant", "F32"},
      {"rejectReason", nullptr},
      {"remote", nullptr},
      {"shard", nullptr},
      {"sizeBytes", size},
      {"source", "local"},
      {"validGguf", true},
  };
  EXPECT_EQ(render_probe_json(*report), expected.dump());

  EXPECT_EQ(format_size(999'999'999), "1000.0 MB");
  EXPECT_EQ(format_size(1'000'000'000), "1.0 GB");
  EXPECT_EQ(format_size(45'300'000), "45.3 MB");
}

class CliProbeRemote : public CliProbe {
 protected:
  ProbeEnv hub_env(int* loads = nullptr) const {
    ProbeEnv env = test_env(loads);
    env.remote.endpoints = {hub_.hf_endpoint(), hub_.hf_mirror(), hub_.modelscope_api()};
    env.remote.endpoint_probe_limit = std::chrono::milliseconds(2000);
    return env;
  }
  // File requests the hub answered, with the ranges asked.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (const auto& r : hub_.requests()) {
      if (r.kind == "file") out.push_back(r.range);
    }
    return out;
  }
  FakeHub hub_;
};

TEST_F(CliProbeRemote, HubFilesAreProbedFromTheirHeads) {
  const std::string tiny = testing::read_bytes(ardvex::testing::tiny_chat_model());
  write_gguf(file("big-meta.gguf"),
             [](gguf_context* g) {
               arch(g, "qwen2");
               gguf_set_val_str(g, "general.description", std::string(3u << 20, 'x').c_str());
             },
             {"token_embd.weight"});
  const std::string big_meta = testing::read_bytes(file("big-meta.gguf"));
  hub_.add_repo("org/tiny", {{"tiny-qwen2.gguf", tiny.size(), 1, true, tiny}, {"README.md", 10, 2, false}});
  hub_.add_repo("org/meta", {{"meta-Q4_K_M.gguf", 40ull << 20, 3, true, big_meta}});
  hub_.add_repo("org/huge",
                {{"huge.gguf", 64ull << 20, 4, true, testing::oversized_header_start(40ull << 20)}});
  hub_.add_repo("org/noise", {{"noise.gguf", 5000, 5, true}});

  int loads = 0;
  const auto tiny_report = build_probe_report("https://huggingface.co/org/tiny/resolve/main/tiny-qwen2.gguf",
                                              true, false, hub_env(&loads));
  ASSERT_TRUE(tiny_report) << tiny_report.error().message();
  // Its 151,936-token vocabulary makes the header larger than 2 MiB.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-2097151", "bytes=0-33554431"}));
  EXPECT_EQ(loads, 0);  // a link never loads anything
  const std::string text = render_probe_text(*tiny_report);
  EXPECT_TRUE(
      text.starts_with("探测：https://huggingface.co/org/tiny/resolve/main/tiny-qwen2.gguf\n"
                       "  来源      HuggingFace · tiny-qwen2.gguf\n"
                       "  有效 GGUF ✓  ·  主模型（可运行语言模型）\n"
                       "  架构      qwen2\n"
                       "  能力      通用对话\n"))
      << text;
  EXPECT_NE(text.find("  体积      " + format_size(tiny.size()) + "\n"), std::string::npos) << text;
  EXPECT_TRUE(
      text.ends_with("  运行时    · --check-runtime 需本地文件（vocab_only 试加载）；请下载后本地探测。\n"))
      << text;
  const auto json = nlohmann::json::parse(render_probe_json(*tiny_report));
  EXPECT_EQ(json["source"], "remote");
  EXPECT_EQ(json["remote"], (nlohmann::json{{"fileName", "tiny-qwen2.gguf"}, {"provider", "HuggingFace"}}));
  EXPECT_EQ(json["mmprojSiblings"], nlohmann::json::array());
  EXPECT_EQ(json["complete"], true);
  EXPECT_EQ(json["sizeBytes"], tiny.size());

  // A header past 2 MiB: a second fetch of 32 MiB reads it.
  hub_.clear_requests();
  const auto meta = build_probe_report("https://modelscope.cn/models/org/meta", false, false, hub_env());
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=0-2097151", "bytes=0-33554431"}));
  EXPECT_TRUE(meta->valid);
  EXPECT_EQ(meta->source->provider, "ModelScope");
  EXPECT_EQ(meta->probe->architecture, "qwen2");
  EXPECT_TRUE(meta->probe->complete);

  // Past 32 MiB: the invalid remote report.
  hub_.clear_requests();
  const auto huge = build_probe_report("https://huggingface.co/org/huge", false, false, hub_env());
  ASSERT_TRUE(huge) << huge.error().message();
  EXPECT_EQ(ranges().size(), 2u);
  EXPECT_EQ(
      render_probe_text(*huge),
      "探测：https://huggingface.co/org/huge\n"
      "  来源      HuggingFace · huge.gguf\n"
      "  结论      ✗ 远端文件不是有效 GGUF（头 magic/结构不符），或头超过 32MB 上限——请下载后本地探测。\n");

  // A short file that is not a GGUF: one fetch and the same report.
  hub_.clear_requests();
  const auto noise = build_probe_report("https://huggingface.co/org/noise", true, false, hub_env());
  ASSERT_TRUE(noise);
  EXPECT_EQ(ranges().size(), 1u);
  EXPECT_FALSE(noise->valid);
  EXPECT_FALSE(noise->runtime_check);
  EXPECT_EQ(nlohmann::json::parse(render_probe_json(*noise))["sizeBytes"], 5000);

  // Unusable links fail the command.
  for (const char* link : {"http://huggingface.co/org/tiny", "https://example.com/m.gguf"}) {
    std::ostringstream out;
    EXPECT_FALSE(run_probe(link, false, false, false, out, hub_env())) << link;
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace ardvex::cli::probe_cmd
