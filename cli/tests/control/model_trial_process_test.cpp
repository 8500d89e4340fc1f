// The first run of a model file (and of a projector with its model) as the
// real commands meet it, with hostile values written into copies of the
// generated tiny model and projector: a trial that cannot run refuses the
// file instead of loading it untried, a calm failure of the trial is a
// refusal, a projector that would end the encoder is refused at import and
// answered as the request's fault by the picture chat, and the runner that
// was asked lives on.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "../child_process.hpp"
#include "../http/picture_fixtures.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/files.hpp"
#include "ardvex/testing/model_library.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "serve/http/request_image.hpp"
#include "serve/runner/secret.hpp"
#include "serve_test_support.hpp"

namespace ardvex::serve {
namespace {

namespace fs = std::filesystem;
using testing::ServeProcess;
using HeaderValues = std::vector<ardvex::testing::HeaderValue>;

// An epsilon below 0, which no header bound refuses and the engine asserts
// on in its first graph: only the trial catches it.
const HeaderValues kNegativeEpsilon = {{"qwen2.attention.layer_norm_rms_epsilon", -1.0f}};

class CliModelTrialProcess : public ::testing::Test {
 protected:
  ardvex::testing::ChildResult ardvex(const std::vector<std::string>& args) const {
    return ardvex::testing::run_child(testing::ardvex_program(), args,
                                      {{"HOME", home_.path().string()}, {"ARDVEX_PARENT_PID", std::nullopt}});
  }
  fs::path hostile_model(const std::string& name, const HeaderValues& values) const {
    const fs::path out = home_.path() / name;
    EXPECT_EQ(ardvex::testing::copy_model_with_header_values(ardvex::testing::tiny_chat_model(), out, values),
              "");
    return out;
  }
  fs::path hostile_projector(const std::string& name, const HeaderValues& values) const {
    const fs::path out = home_.path() / name;
    EXPECT_EQ(
        ardvex::testing::copy_model_with_header_values(ardvex::testing::tiny_vision_projector(), out, values),
        "");
    return out;
  }
  // The trials folder made a plain file: no trial can keep its log there.
  void block_the_trials_folder() const {
    const fs::path trials = home_.data_root() / "model-trials";
    fs::remove_all(trials);
    fs::create_directories(home_.data_root());
    ardvex::testing::write_file(trials, "not a folder");
  }
  static httplib::Result chat(httplib::Client& client, const nlohmann::json& content,
                              const std::optional<std::string>& model = std::nullopt) {
    nlohmann::json body = {{"messages", {{{"role", "user"}, {"content", content}}}}, {"max_tokens", 2}};
    if (model) body["model"] = *model;
    return client.Post("/v1/chat/completions",
                       {{"Authorization", "Bearer " + std::string(fallback_api_key())}}, body.dump(),
                       "application/json");
  }

  ardvex::testing::TempHome home_;
};

TEST_F(CliModelTrialProcess, ATrialThatCannotRunMakesRunRefuseTheFile) {
  const fs::path hostile = hostile_model("hostile.gguf", kNegativeEpsilon);
  block_the_trials_folder();
  const auto run = ardvex({"run", hostile.string(), "hi"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("无法试运行模型文件 " + hostile.string() + "："), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("无法创建试运行目录"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::is_regular_file(home_.data_root() / "model-trials")) << "the plain file was replaced";
}

TEST_F(CliModelTrialProcess, ATrialThatCannotRunMakesTheRunnerRefuseTheFileAndLiveOn) {
  const fs::path hostile = hostile_model("hostile.gguf", kNegativeEpsilon);
  ServeProcess serve(home_.path(), 0, ardvex::testing::tiny_chat_model().string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  auto before = chat(client, "Hello");
  ASSERT_TRUE(before);
  ASSERT_EQ(before->status, 200) << before->body << serve.stderr_text();
  const auto runners = serve.children();
  ASSERT_EQ(runners.size(), 1u);

  block_the_trials_folder();
  const auto load = ardvex({"serve", "load", hostile.string()});
  EXPECT_EQ(load.status, 1) << load.err;
  EXPECT_NE(load.err.find("无法试运行模型文件 " + hostile.string()), std::string::npos) << load.err;
  EXPECT_EQ(serve.children(), runners) << "the runner was replaced";
  // The model the load gave up is loaded again for the next chat; its
  // verdict went with the folder, so it too is refused, by the same runner.
  auto after = chat(client, "Hello");
  ASSERT_TRUE(after) << serve.stderr_text();
  EXPECT_NE(after->body.find("无法试运行模型文件 " + ardvex::testing::tiny_chat_model().string()),
            std::string::npos)
      << after->body;
  EXPECT_EQ(serve.children(), runners) << "the runner was replaced";

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

// A vocabulary without a BOS (one whose kind has none by default, its id
// out of range) is a model like any other: probed runnable, and it answers
// through `run` and the runner instead of ending them.
TEST_F(CliModelTrialProcess, AVocabularyWithoutABosIsRunnableAndAnswers) {
  const fs::path file = hostile_model("no-bos.gguf", {{"tokenizer.ggml.pre", std::string("glm4")},
                                                      {"tokenizer.ggml.bos_token_id", 4000000000u}});
  const auto probed = ardvex({"probe", file.string()});
  EXPECT_NE(probed.out.find("✓ 可作为模型加载运行"), std::string::npos) << probed.out << probed.err;
  const auto run = ardvex({"run", file.string(), "hi"});
  EXPECT_EQ(run.status, 0) << run.err;

  ServeProcess serve(home_.path(), 0, file.string());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  auto answered = chat(client, "Hello");
  ASSERT_TRUE(answered) << serve.stderr_text();
  EXPECT_EQ(answered->status, 200) << answered->body << serve.stderr_text();
  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

// Header values the engine refuses without dying: every load would refuse
// the file, so `probe` does not call it runnable and `import` does not take it.
struct CalmCase {
  std::string name;
  HeaderValues values;
  std::string cause;  // in the refusal after the file's path, when set
};

void PrintTo(const CalmCase& c, std::ostream* os) {
  *os << c.name;
}

class CliModelTrialCalmFailureProcess : public CliModelTrialProcess,
                                        public ::testing::WithParamInterface<CalmCase> {};

TEST_P(CliModelTrialCalmFailureProcess, ProbeAndImportRefuseItWithTheTrialsLine) {
  const fs::path file = hostile_model("calm.gguf", GetParam().values);
  const auto probed = ardvex({"--json", "probe", file.string()});
  ASSERT_EQ(probed.status, 0) << probed.err;
  const auto doc = nlohmann::json::parse(probed.out);
  EXPECT_EQ(doc["importable"], false) << doc.dump();
  const std::string reason = doc.value("rejectReason", "");
  const std::string refused = "模型文件 " + file.string() + " 的参数无法运行：";
  ASSERT_NE(reason.find(refused), std::string::npos) << doc.dump();
  if (!GetParam().cause.empty()) {
    const std::string after = reason.substr(reason.find(refused) + refused.size());
    const std::string failed_load = "llama.cpp 未能加载 " + file.string();
    const std::string cause = after.starts_with(failed_load) ? after.substr(failed_load.size()) : after;
    EXPECT_NE(cause.find(GetParam().cause), std::string::npos) << reason;
  }

  const auto text = ardvex({"probe", file.string()});
  EXPECT_EQ(text.out.find("✓ 可作为模型加载运行"), std::string::npos) << text.out;

  const auto imported = ardvex({"import", "add", file.string(), "--id", "calm"});
  EXPECT_EQ(imported.status, 1) << imported.out << imported.err;
  EXPECT_NE(imported.err.find("的参数无法运行："), std::string::npos) << imported.err;
}

// The engine's own cause follows the failing step: "llama.cpp 未能加载
// <path>" alone says nothing a user can act on. A first decode that ends
// well but gives no number an answer comes from fails too.
INSTANTIATE_TEST_SUITE_P(
    Values, CliModelTrialCalmFailureProcess,
    ::testing::Values(
        CalmCase{"EmbeddingLengthZero", {{"qwen2.embedding_length", 0u}}, ""},
        CalmCase{"HeadCountZero", {{"qwen2.attention.head_count", 0u}}, ""},
        CalmCase{
            "KeyValueHeadsNotDividingTheHeads", {{"qwen2.attention.head_count_kv", 3u}}, "has wrong shape"},
        CalmCase{"FeedForwardLengthZero", {{"qwen2.feed_forward_length", 0u}}, "has wrong shape"},
        CalmCase{"RopeBaseZero", {{"qwen2.rope.freq_base", 0.0f}}, "logits 非有限"},
        CalmCase{"RopeBaseNegative", {{"qwen2.rope.freq_base", -1.0f}}, "logits 非有限"},
        CalmCase{"RopeBaseNaN", {{"qwen2.rope.freq_base", std::nanf("")}}, "logits 非有限"}),
    [](const ::testing::TestParamInfo<CalmCase>& c) { return c.param.name; });

// Projector header values the encoder divides or asserts by: refused by
// name at `import add --mmproj`, and answered as the request's fault by a
// picture chat to a model that carries such a projector, the runner alive
// and serving text.
const std::string kGrid = "clip.vision.image_grid_pinpoints";
constexpr int32_t kLargest = INT32_MAX;

struct ProjectorCase {
  std::string name;
  HeaderValues values;
  std::string named;  // a piece of every refusal
};

void PrintTo(const ProjectorCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ProjectorCase> projector_cases() {
  return {
      {"HeadCountZero", {{"clip.vision.attention.head_count", 0u}}, "clip.vision.attention.head_count = 0"},
      {"NegativeEpsilon", {{"clip.vision.attention.layer_norm_epsilon", -1.0f}}, "layer_norm_epsilon = -1"},
      {"ImageSizeZero", {{"clip.vision.image_size", 0u}}, "与模型"},
      // Grid sizes by which a picture larger than the encoder's 32 pixels is
      // cut: pieces holding no 8-pixel patch, a grid short of whole squares,
      // or more squares than any picture may cost.
      {"GridOfOnePixel", {{kGrid, std::vector<int32_t>{1, 1}}}, "image_grid_pinpoints = [1, 1]"},
      {"GridOneWide", {{kGrid, std::vector<int32_t>{1, 33}}}, "image_grid_pinpoints = [1, 33]"},
      {"GridOffThePatch", {{kGrid, std::vector<int32_t>{33, 1}}}, "image_grid_pinpoints = [33, 1]"},
      {"GridOfZeroHeight", {{kGrid, std::vector<int32_t>{64, 0}}}, "image_grid_pinpoints = [64, 0]"},
      {"GridOfLargestInts", {{kGrid, std::vector<int32_t>{kLargest, kLargest}}}, "image_grid_pinpoints = ["},
      {"GridOfLargestHeight", {{kGrid, std::vector<int32_t>{32, kLargest}}}, "image_grid_pinpoints = [32, "},
      {"GridOfHugeSquares", {{kGrid, std::vector<int32_t>{65536, 65536}}}, "image_grid_pinpoints = [65536"},
      {"GridOfTooManyPieces", {{kGrid, std::vector<int32_t>{4096, 4096}}}, "应不多于"},
      {"GridOfOddCount", {{kGrid, std::vector<int32_t>{64, 64, 64}}}, "image_grid_pinpoints"},
      {"GridOfPartSquares",
       {{kGrid, std::vector<int32_t>{64, 64, 40, 32}}},
       "image_grid_pinpoints = [40, 32]"},
      {"GridOfOnePatch", {{kGrid, std::vector<int32_t>{8, 8}}}, "image_grid_pinpoints = [8, 8]"},
  };
}

class CliProjectorTrialProcess : public CliModelTrialProcess,
                                 public ::testing::WithParamInterface<ProjectorCase> {};

TEST_P(CliProjectorTrialProcess, ImportRefusesIt) {
  const fs::path projector = hostile_projector("mmproj-hostile.gguf", GetParam().values);
  const auto imported = ardvex({"import", "add", ardvex::testing::tiny_chat_model().string(), "--id",
                                "pictures", "--mmproj", projector.string()});
  EXPECT_EQ(imported.status, 1) << imported.out << imported.err;
  EXPECT_NE(imported.err.find(projector.string()), std::string::npos) << imported.err;
  EXPECT_NE(imported.err.find(GetParam().named), std::string::npos) << imported.err;
  EXPECT_EQ(ardvex({"--json", "list"}).out.find("pictures"), std::string::npos);
}

TEST_P(CliProjectorTrialProcess, APictureChatIsRefusedAndTheRunnerLivesOn) {
  const fs::path projector = hostile_projector("mmproj-hostile.gguf", GetParam().values);
  Config config = default_config();
  config.memory_guard = "off";
  ASSERT_TRUE(save_config(config));
  const std::vector<ardvex::testing::LibraryModel> library = {
      {"tinyvision",
       "v1",
       {},
       models::Category::chat,
       {{ardvex::testing::tiny_chat_model()}, {projector, models::Consumer::llamacpp_mmproj}}}};
  ASSERT_TRUE(ardvex::testing::install_model_library(library));

  ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  auto text = chat(client, "Hello", "tinyvision:v1");
  ASSERT_TRUE(text) << serve.stderr_text();
  ASSERT_EQ(text->status, 200) << text->body << serve.stderr_text();
  const auto runners = serve.children();
  ASSERT_EQ(runners.size(), 1u);

  // Larger than the encoder's side, so that a grid cuts it.
  std::vector<uint8_t> pixels(64 * 64 * 3, 200);
  const std::string png = http::encode_png(pixels, 64, 64, 3).value();
  const nlohmann::json picture = {
      {{"type", "text"}, {"text", "What is this?"}},
      {{"type", "image_url"}, {"image_url", {{"url", http::test::png_data_url(png)}}}}};
  for (int i = 0; i < 2; ++i) {
    auto res = chat(client, picture, "tinyvision:v1");
    ASSERT_TRUE(res) << serve.stderr_text();
    EXPECT_GE(res->status, 400) << res->body;
    EXPECT_LT(res->status, 500) << res->body;
    EXPECT_NE(res->body.find("mmproj-hostile.gguf"), std::string::npos) << res->body;
    EXPECT_EQ(serve.children(), runners) << "the runner was replaced";
  }
  auto again = chat(client, "Hello", "tinyvision:v1");
  ASSERT_TRUE(again) << serve.stderr_text();
  EXPECT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(serve.children(), runners) << "the runner was replaced";
  EXPECT_LT(serve.stderr_text().size(), 1u << 20) << "the refusal flooded the log";

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

INSTANTIATE_TEST_SUITE_P(Values, CliProjectorTrialProcess, ::testing::ValuesIn(projector_cases()),
                         [](const ::testing::TestParamInfo<ProjectorCase>& c) { return c.param.name; });

// Grids of real shape: imported, tried with a picture they cut, and a
// picture larger than the encoder's side is answered.
TEST_F(CliModelTrialProcess, AProjectorWithASaneGridCutsAndAnswersALargePicture) {
  const fs::path projector =
      hostile_projector("mmproj-grid.gguf", {{kGrid, std::vector<int32_t>{64, 32, 32, 64, 64, 64}}});
  const auto imported = ardvex({"import", "add", ardvex::testing::tiny_chat_model().string(), "--id",
                                "pictures", "--mmproj", projector.string(), "-y"});
  ASSERT_EQ(imported.status, 0) << imported.out << imported.err;

  ServeProcess serve(home_.path());
  ASSERT_TRUE(serve.wait_serving()) << serve.stderr_text();
  httplib::Client client("127.0.0.1", serve.port());
  client.set_read_timeout(std::chrono::seconds(300));
  std::vector<uint8_t> pixels(64 * 64 * 3, 90);
  const std::string png = http::encode_png(pixels, 64, 64, 3).value();
  const nlohmann::json picture = {
      {{"type", "text"}, {"text", "What is this?"}},
      {{"type", "image_url"}, {"image_url", {{"url", http::test::png_data_url(png)}}}}};
  auto res = chat(client, picture, "pictures");
  ASSERT_TRUE(res) << serve.stderr_text();
  EXPECT_EQ(res->status, 200) << res->body << serve.stderr_text();

  ::kill(serve.pid(), SIGINT);
  EXPECT_EQ(serve.child().wait(), 0) << serve.stderr_text();
}

}  // namespace
}  // namespace ardvex::serve
