#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ardvex/onnx/punc.hpp"
#include "ardvex/testing/files.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "punc/best_class.hpp"
#include "punc/postprocess.hpp"
#include "tokenizer/tokenizer.hpp"

namespace ardvex::onnx {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = ARDVEX_PUNC_FIXTURES;
// Classes of the synthetic graphs: the last token of a window gets a full
// stop, any other token a comma when its id is odd; "？" means the graph saw
// inputs it did not expect.
const std::string kFourLabels = "<space> 0\n\uFF0C 1\n\u3002\t2\n\uFF1F 3\n";

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct ModelDir {
  testing::TempDir dir;
  ModelDir(std::string_view graph = "punc_windows.onnx", std::string_view labels = kFourLabels,
           std::optional<std::string> tokenizer = std::nullopt) {
    if (!graph.empty()) fs::copy_file(kFixtures / graph, dir.path() / kPuncModelFile);
    if (tokenizer) {
      write_text(dir.path() / kPuncTokenizerFile, *tokenizer);
    } else {
      fs::copy_file(kFixtures / "bert-tokenizer.json", dir.path() / kPuncTokenizerFile);
    }
    write_text(dir.path() / kPuncLabelFile, labels);
  }
  const fs::path& path() const { return dir.path(); }
};

FireRedPuncBackend load(const ModelDir& model) {
  auto backend = load_fireredpunc_backend(model.path());
  if (!backend) throw std::runtime_error(backend.error().context);
  return std::move(*backend);
}

const Tokenizer& bert_tokenizer() {
  static const Tokenizer tokenizer = [] {
    auto t = Tokenizer::load(kFixtures / "bert-tokenizer.json");
    if (!t) throw std::runtime_error(t.error().context);
    return std::move(*t);
  }();
  return tokenizer;
}

// What the graph predicts for a text, worked out from its tokens alone.
std::string expected_punctuation(std::string_view text, const std::vector<std::string>& labels) {
  auto tokens = bert_tokenizer().encode(text);
  EXPECT_TRUE(tokens);
  std::vector<std::string> texts;
  std::vector<std::size_t> classes;
  for (std::size_t i = 0; i < tokens->size(); ++i) {
    const EncodedToken& t = (*tokens)[i];
    texts.push_back(t.text == "[UNK]" ? std::string(text.substr(t.start, t.end - t.start)) : t.text);
    const bool window_end = i % kPuncWindowTokens == kPuncWindowTokens - 1 || i + 1 == tokens->size();
    classes.push_back(window_end ? 2 : t.id % 2);
  }
  return postprocess_punctuation(assemble_punctuated_text(texts, classes, labels), true);
}

// The text without white space and marks, case folded: what punctuation
// must leave exactly as it was.
std::string content_of(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool skipped = false;
    for (std::string_view mark : {" ", ",", ".", "?", "\uFF0C", "\u3002", "\uFF1F"}) {
      if (text.substr(i).starts_with(mark)) {
        i += mark.size();
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    const char c = text[i++];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size()))
    ++n;
  return n;
}

TEST(OnnxPuncBackend, WindowsOfALongTranscriptLoseAndRepeatNoToken) {
  ModelDir model;
  const FireRedPuncBackend backend = load(model);
  const std::vector<std::string> words{"the",      "weather", "report", "says", "unaffable", "rain",  "我",
                                       "tomorrow", "and",     "friday", "2024", "people",    "walked"};
  std::string text;
  std::size_t token_count = 0;
  for (std::size_t i = 0; token_count < 5000; ++i) {
    const std::string& word = words[(i * 7) % words.size()];
    if (!text.empty()) text += ' ';
    text += word;
    token_count += bert_tokenizer().encode(word)->size();
  }
  ASSERT_EQ(bert_tokenizer().encode(text)->size(), token_count);

  auto out = punctuate_text(backend, text);
  ASSERT_TRUE(out);
  EXPECT_EQ(content_of(*out), content_of(text));
  const std::size_t windows = (token_count + kPuncWindowTokens - 1) / kPuncWindowTokens;
  EXPECT_EQ(count_of(*out, ".") + count_of(*out, "\u3002"), windows);
  EXPECT_EQ(count_of(*out, "?") + count_of(*out, "\uFF1F"), 0u);
  EXPECT_EQ(*out, expected_punctuation(text, backend.labels()));
}

TEST(OnnxPuncBackend, CutsWindowsAt511Tokens) {
  ModelDir model;
  const FireRedPuncBackend backend = load(model);
  // "the" is one token with an even id: no mark except at a window's end.
  const auto repeat = [](std::size_t n) {
    std::string text = "the";
    for (std::size_t i = 1; i < n; ++i) text += " the";
    return text;
  };
  const std::string one_window = repeat(511);
  auto out = punctuate_text(backend, one_window);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "T" + one_window.substr(1) + ".");

  out = punctuate_text(backend, repeat(512));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "T" + one_window.substr(1) + ". The.");
}

TEST(OnnxPuncBackend, RestoresUnknownPiecesFromTheInput) {
  ModelDir model;
  const FireRedPuncBackend backend = load(model);
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases{
      // "想" is not in the vocabulary; it comes back with its predicted mark.
      {"hello 想", "Hello想\u3002"},
      // Letters "[UNK]" in the input may stay in the output.
      {"a [UNK] b", "A,[UNK] b."},
      {"Hello World", "Hello world."},
  };
  for (const Case& c : cases) {
    auto out = punctuate_text(backend, c.in);
    ASSERT_TRUE(out) << c.in;
    EXPECT_EQ(*out, c.out);
  }
}

TEST(OnnxPuncBackend, BlankOrUnencodableTextYieldsNothing) {
  ModelDir model;
  const FireRedPuncBackend backend = load(model);
  for (std::string_view text : {"", "   ", " \n\t\r\n ", "\u3000"})
    EXPECT_FALSE(punctuate_text(backend, text));
  EXPECT_FALSE(punctuate_text(backend, "ok \xC3\x28"));
  // Only control characters: nothing to encode.
  EXPECT_FALSE(punctuate_text(backend, "\x01\x02"));
}

TEST(OnnxPuncBackend, MismatchedModelsYieldNothingForEveryText) {
  const std::string three_labels = "<space> 0\n\uFF0C 1\n\u3002 2\n";
  const std::string five_labels = kFourLabels + "\uFF01 4\n";
  struct Case {
    std::string graph;
    std::string labels;
  };
  const std::vector<Case> cases{
      {"punc_cls_row.onnx", kFourLabels},    {"punc_no_logits.onnx", kFourLabels},
      {"punc_int_logits.onnx", kFourLabels}, {"punc_windows.onnx", three_labels},
      {"punc_windows.onnx", five_labels},
  };
  for (const Case& c : cases) {
    ModelDir model(c.graph, c.labels);
    const FireRedPuncBackend backend = load(model);
    for (std::string_view text : {"hello world", "你好", "a"}) {
      EXPECT_FALSE(punctuate_text(backend, text)) << c.graph << " " << text;
    }
  }
}

TEST(OnnxPuncBackend, DeclaredTruncationDoesNotShortenTheText) {
  auto doc = nlohmann::json::parse(testing::read_file(kFixtures / "bert-tokenizer.json"));
  doc["truncation"] = {
      {"direction", "Right"}, {"max_length", 4}, {"strategy", "LongestFirst"}, {"stride", 0}};
  doc["padding"] = {
      {"strategy", {{"Fixed", 16}}}, {"direction", "Right"},         {"pad_id", 0}, {"pad_type_id", 0},
      {"pad_token", "[PAD]"},        {"pad_to_multiple_of", nullptr}};
  ModelDir model("punc_windows.onnx", kFourLabels, doc.dump());
  const FireRedPuncBackend backend = load(model);
  const std::string text = "one two three four five six seven eight";
  auto out = punctuate_text(backend, text);
  ASSERT_TRUE(out);
  EXPECT_EQ(content_of(*out), content_of(text));
  EXPECT_EQ(*out, expected_punctuation(text, backend.labels()));
}

TEST(OnnxPuncBackend, ReadsTheLabelTable) {
  ModelDir model("punc_windows.onnx", "<space> 0\r\n\r\n\uFF0C\t1\r\n\u3002 2\n\uFF1F 3\n");
  const FireRedPuncBackend backend = load(model);
  EXPECT_EQ(backend.labels(), (std::vector<std::string>{" ", "\uFF0C", "\u3002", "\uFF1F"}));
}

TEST(OnnxPuncBackend, BuildFailuresNameTheirStep) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> damage;
    std::string starts_with;  // "{dir}" stands for the model directory
  };
  const std::vector<Case> cases{
      {"no model, no tokenizer",
       [](const fs::path& d) {
         fs::remove(d / kPuncModelFile);
         fs::remove(d / kPuncTokenizerFile);
       },
       "加载 FireRedPunc ONNX 失败 {dir}/punc.int8.onnx: "},
      {"garbage model", [](const fs::path& d) { write_text(d / kPuncModelFile, "not a graph"); },
       "加载 FireRedPunc ONNX 失败 {dir}/punc.int8.onnx: "},
      {"no tokenizer, no labels",
       [](const fs::path& d) {
         fs::remove(d / kPuncTokenizerFile);
         fs::remove(d / kPuncLabelFile);
       },
       "加载 punc tokenizer.json 失败: "},
      {"broken tokenizer", [](const fs::path& d) { write_text(d / kPuncTokenizerFile, "{\"model\": 3"); },
       "加载 punc tokenizer.json 失败: "},
      {"no labels", [](const fs::path& d) { fs::remove(d / kPuncLabelFile); },
       "读 out_dict 失败 {dir}/out_dict: "},
      {"labels not UTF-8", [](const fs::path& d) { write_text(d / kPuncLabelFile, "<space> 0\n\xFF 1\n"); },
       "读 out_dict 失败 {dir}/out_dict: "},
      {"label gap", [](const fs::path& d) { write_text(d / kPuncLabelFile, "a 0\nb 1\nd 3\n"); },
       "out_dict id 不连续（缺 id 2）"},
      {"empty labels", [](const fs::path& d) { write_text(d / kPuncLabelFile, "\n"); }, "out_dict 为空"},
  };
  for (const Case& c : cases) {
    ModelDir model;
    c.damage(model.path());
    auto backend = load_fireredpunc_backend(model.path());
    ASSERT_FALSE(backend) << c.name;
    std::string want = c.starts_with;
    if (const auto at = want.find("{dir}"); at != std::string::npos)
      want.replace(at, 5, model.path().string());
    EXPECT_TRUE(backend.error().context.starts_with(want)) << c.name << ": " << backend.error().context;
    if (c.starts_with.starts_with("加载 punc tokenizer.json")) {
      EXPECT_EQ(backend.error().context.find(model.path().string()), std::string::npos)
          << backend.error().context;
    }
  }
}

TEST(OnnxPuncBackend, BestClassTakesTheFirstMaximumAndNeverNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> scores;
    std::size_t best;
  };
  const std::vector<Case> cases{
      {{0.1f, 0.9f, 0.3f}, 1}, {{0.5f, 0.9f, 0.9f}, 1}, {{nan, 0.2f, nan}, 1},  {{nan, nan}, 0},
      {{-inf, -inf}, 0},       {{-inf, -1e30f}, 1},     {{-2.0f, inf, nan}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(best_class(c.scores), c.best);
}

}  // namespace
}  // namespace ardvex::onnx
