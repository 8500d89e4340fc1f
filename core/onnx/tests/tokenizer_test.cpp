#include "tokenizer/tokenizer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "ardvex/testing/temp_home.hpp"
#include "tokenizer/pre_tokenizers.hpp"

namespace ardvex::onnx {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kBertTokenizer = fs::path(ARDVEX_PUNC_FIXTURES) / "bert-tokenizer.json";
const std::string kVocabTests = ARDVEX_BERT_VOCAB_TESTS;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

const Tokenizer& bert() {
  static const Tokenizer tokenizer = [] {
    auto t = Tokenizer::load(kBertTokenizer);
    if (!t) throw std::runtime_error(t.error().context);
    return std::move(*t);
  }();
  return tokenizer;
}

std::vector<uint32_t> ids_of(const std::vector<EncodedToken>& tokens) {
  std::vector<uint32_t> ids;
  for (const auto& t : tokens) ids.push_back(t.id);
  return ids;
}

// The reference encodings that ship beside the BERT vocabulary: plain,
// accented, Cyrillic, Khmer, emoji, CJK and mixed texts, white space runs.
TEST(OnnxTokenizer, MatchesTheReferenceEncodingsOfTheBertVocabulary) {
  const std::string inputs = read_text(kVocabTests + ".inp");
  const std::string outputs = read_text(kVocabTests + ".out");
  ASSERT_FALSE(inputs.empty());
  const std::string separator = "\n__ggml_vocab_test__\n";
  std::vector<std::string> texts;
  for (std::size_t pos = 0;;) {
    const std::size_t next = inputs.find(separator, pos);
    if (next == std::string::npos) break;
    texts.push_back(inputs.substr(pos, next - pos));
    pos = next + separator.size();
  }
  std::vector<std::vector<uint32_t>> expected;
  std::istringstream lines(outputs);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream numbers(line);
    std::vector<uint32_t> ids;
    for (uint32_t id = 0; numbers >> id;) ids.push_back(id);
    expected.push_back(ids);
  }
  ASSERT_EQ(texts.size(), expected.size());
  ASSERT_GT(texts.size(), 40u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto tokens = bert().encode(texts[i]);
    ASSERT_TRUE(tokens) << texts[i];
    EXPECT_EQ(ids_of(*tokens), expected[i]) << "text: " << texts[i];
  }
}

struct Expected {
  std::string text;
  uint32_t id;
  std::size_t start;
  std::size_t end;
};

TEST(OnnxTokenizer, GivesTextsIdsAndByteRangesOfMultilingualSentences) {
  struct Case {
    std::string input;
    std::vector<Expected> tokens;
  };
  const std::vector<Case> cases{
      {"Hello, world!",
       {{"hello", 7592, 0, 5}, {",", 1010, 5, 6}, {"world", 2088, 7, 12}, {"!", 999, 12, 13}}},
      // Case folding and accent stripping show in the texts, not the ranges.
      {"\u00C4pfel", {{"ap", 9706, 0, 3}, {"##fe", 7959, 3, 5}, {"##l", 2140, 5, 6}}},
      {"C\u1EEDa", {{"cu", 12731, 0, 4}, {"##a", 2050, 4, 5}}},
      // Each CJK character is a word; one the vocabulary lacks is "[UNK]"
      // over exactly its bytes.
      {"我想apple", {{"我", 1855, 0, 3}, {"[UNK]", 100, 3, 6}, {"apple", 6207, 6, 11}}},
      {"на", {{"н", 1192, 0, 2}, {"##а", 10260, 2, 4}}},
      // Special tokens in the text are found as they are written.
      {"a [UNK] b", {{"a", 1037, 0, 1}, {"[UNK]", 100, 2, 7}, {"b", 1038, 8, 9}}},
      {"[unk]", {{"[", 1031, 0, 1}, {"un", 4895, 1, 3}, {"##k", 2243, 3, 4}, {"]", 1033, 4, 5}}},
      // Control characters vanish; tabs and line breaks separate words.
      {"a\x01\tb\r\nc", {{"a", 1037, 0, 1}, {"b", 1038, 3, 4}, {"c", 1039, 6, 7}}},
      // A word beyond 100 characters is one unknown token.
      {"x " + std::string(101, 'a'), {{"x", 1060, 0, 1}, {"[UNK]", 100, 2, 103}}},
  };
  for (const Case& c : cases) {
    auto tokens = bert().encode(c.input);
    ASSERT_TRUE(tokens) << c.input;
    ASSERT_EQ(tokens->size(), c.tokens.size()) << c.input;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      const EncodedToken& got = (*tokens)[i];
      const Expected& want = c.tokens[i];
      EXPECT_EQ(got.text, want.text) << c.input << " #" << i;
      EXPECT_EQ(got.id, want.id) << c.input << " #" << i;
      EXPECT_EQ(got.start, want.start) << c.input << " #" << i;
      EXPECT_EQ(got.end, want.end) << c.input << " #" << i;
    }
  }
}

TEST(OnnxTokenizer, RefusesTextThatIsNotUtf8) {
  auto tokens = bert().encode("ok \xC3\x28");
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().kind, TokenizerErrc::Input);
}

json small_tokenizer() {
  return json::parse(R"({
    "truncation": null, "padding": null, "added_tokens": [],
    "normalizer": null, "pre_tokenizer": {"type": "WhitespaceSplit"},
    "model": {"type": "WordPiece", "unk_token": "<unk>", "continuing_subword_prefix": "##",
              "max_input_chars_per_word": 100,
              "vocab": {"<unk>": 0, "ab": 1, "##c": 2, "x": 3, "1": 4, "2": 5, "12": 6, "-": 7, "fi": 8,
                        "e": 9, "<sep>": 10, "##x": 11, "\u00e9": 13}}
  })");
}

std::vector<std::string> texts_of(const Tokenizer& tokenizer, std::string_view input) {
  auto tokens = tokenizer.encode(input);
  if (!tokens) return {"error: " + tokens.error().context};
  std::vector<std::string> out;
  for (const auto& t : *tokens) out.push_back(t.text);
  return out;
}

TEST(OnnxTokenizer, AppliesTheComponentsTheFileNames) {
  struct Case {
    json normalizer;
    json pre_tokenizer;
    std::string input;
    std::vector<std::string> texts;
  };
  const json regex_split =
      json::parse(R"({"type": "Split", "pattern": {"Regex": "\\d+"}, "behavior": "Isolated"})");
  const std::vector<Case> cases{
      {nullptr, json::parse(R"({"type": "WhitespaceSplit"})"), "abc x", {"ab", "##c", "x"}},
      {nullptr, json::parse(R"({"type": "WhitespaceSplit"})"), "abx", {"ab", "##x"}},
      {nullptr, json::parse(R"({"type": "WhitespaceSplit"})"), "abq", {"<unk>"}},
      {json::parse(R"({"type": "Lowercase"})"),
       json::parse(R"({"type": "Whitespace"})"),
       "AB-X",
       {"ab", "-", "x"}},
      // Compatibility forms: the ligature "ﬁ" is "fi", full-width "１２" is "12".
      {json::parse(R"({"type": "NFKC"})"),
       json::parse(R"({"type": "Whitespace"})"),
       "\uFB01 \uFF11\uFF12",
       {"fi", "12"}},
      {json::parse(R"({"type": "Sequence", "normalizers": [{"type": "NFD"}, {"type": "StripAccents"}]})"),
       json::parse(R"({"type": "WhitespaceSplit"})"),
       "\u00E9",
       {"e"}},
      {json::parse(R"({"type": "Replace", "pattern": {"String": "y"}, "content": "x"})"),
       json::parse(R"({"type": "WhitespaceSplit"})"),
       "y",
       {"x"}},
      {json::parse(R"({"type": "Replace", "pattern": {"Regex": "\\s+"}, "content": " "})"),
       json::parse(R"({"type": "Split", "pattern": {"String": " "}, "behavior": "Removed"})"),
       "x \t\n x",
       {"x", "x"}},
      {nullptr, regex_split, "ab12x", {"ab", "12", "x"}},
      {nullptr, json::parse(R"({"type": "Digits", "individual_digits": true})"), "12", {"1", "2"}},
      {nullptr, json::parse(R"({"type": "Digits", "individual_digits": false})"), "12", {"12"}},
      {nullptr,
       json::parse(R"({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"},
                                                                      {"type": "Punctuation"}]})"),
       "x-x ab",
       {"x", "-", "x", "ab"}},
  };
  for (const Case& c : cases) {
    json doc = small_tokenizer();
    doc["normalizer"] = c.normalizer;
    doc["pre_tokenizer"] = c.pre_tokenizer;
    auto tokenizer = Tokenizer::parse(doc.dump());
    ASSERT_TRUE(tokenizer) << doc.dump() << ": " << tokenizer.error().context;
    EXPECT_EQ(texts_of(*tokenizer, c.input), c.texts) << c.input << " with " << c.pre_tokenizer.dump();
  }
}

TEST(OnnxTokenizer, FindsAddedTokensAsTheyAreDeclared) {
  json doc = small_tokenizer();
  doc["normalizer"] = json::parse(R"({"type": "Lowercase"})");
  doc["added_tokens"] = json::parse(R"([
    {"id": 10, "content": "<sep>", "normalized": false, "special": true, "lstrip": true, "rstrip": true},
    {"id": 12, "content": "XY", "normalized": true, "special": false, "single_word": true}])");
  auto tokenizer = Tokenizer::parse(doc.dump());
  ASSERT_TRUE(tokenizer) << tokenizer.error().context;
  auto tokens = tokenizer->encode("x  <sep>  xy xyx");
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->size(), 4u);
  // The stripped white space belongs to the added token.
  EXPECT_EQ((*tokens)[1].text, "<sep>");
  EXPECT_EQ((*tokens)[1].start, 1u);
  EXPECT_EQ((*tokens)[1].end, 10u);
  // A normalised added token matches the case-folded text, as a whole word.
  EXPECT_EQ((*tokens)[2].id, 12u);
  EXPECT_EQ((*tokens)[3].text, "<unk>");
  EXPECT_EQ((*tokens)[3].start, 13u);
}

TEST(OnnxTokenizer, KeepsByteRangesThroughNormalForms) {
  struct Case {
    std::string normalizer;
    std::string input;
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> tokens;
  };
  const std::vector<Case> cases{
      // "e" and a combining acute compose into one character over both.
      {R"({"type": "NFC"})", "x e\u0301 x", {{"x", 0, 1}, {"\u00e9", 2, 5}, {"x", 6, 7}}},
      // The ligature expands into two characters over its three bytes.
      {R"({"type": "NFKC"})", "\uFB01 x", {{"fi", 0, 3}, {"x", 4, 5}}},
      {R"({"type": "Sequence", "normalizers": [{"type": "Strip"}, {"type": "Lowercase"}]})",
       "  X",
       {{"x", 2, 3}}},
  };
  for (const Case& c : cases) {
    json doc = small_tokenizer();
    doc["normalizer"] = json::parse(c.normalizer);
    auto tokenizer = Tokenizer::parse(doc.dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error().context;
    auto tokens = tokenizer->encode(c.input);
    ASSERT_TRUE(tokens);
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> got;
    for (const auto& t : *tokens) got.emplace_back(t.text, t.start, t.end);
    EXPECT_EQ(got, c.tokens) << c.normalizer;
  }
}

TEST(OnnxTokenizer, SplitBehavioursKeepDelimitersAsDeclared) {
  struct Case {
    SplitBehavior behavior;
    bool invert;
    std::vector<std::pair<std::size_t, std::size_t>> words;
  };
  // "ab--c-": delimiters at 2, 3 and 5.
  const std::vector<CharRange> matches{{2, 3}, {3, 4}, {5, 6}};
  const std::vector<Case> cases{
      {SplitBehavior::Removed, false, {{0, 2}, {4, 5}}},
      {SplitBehavior::Isolated, false, {{0, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}},
      {SplitBehavior::MergedWithPrevious, false, {{0, 3}, {3, 4}, {4, 6}}},
      {SplitBehavior::MergedWithNext, false, {{0, 2}, {2, 3}, {3, 5}, {5, 6}}},
      {SplitBehavior::Contiguous, false, {{0, 2}, {2, 4}, {4, 5}, {5, 6}}},
      {SplitBehavior::Removed, true, {{2, 3}, {3, 4}, {5, 6}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::size_t, std::size_t>> words;
    for (const CharRange& r : split_at({0, 6}, matches, c.behavior, c.invert))
      words.emplace_back(r.begin, r.end);
    EXPECT_EQ(words, c.words) << static_cast<int>(c.behavior);
  }
}

TEST(OnnxTokenizer, RefusesFilesItCannotUse) {
  testing::TempDir dir;
  auto missing = Tokenizer::load(dir.path() / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, TokenizerErrc::Io);

  struct Case {
    std::string text;
    TokenizerErrc kind;
    std::string mentions;
  };
  json bpe = small_tokenizer();
  bpe["model"]["type"] = "BPE";
  json odd_normalizer = small_tokenizer();
  odd_normalizer["normalizer"] = json::parse(R"({"type": "Precompiled"})");
  json odd_split = small_tokenizer();
  odd_split["pre_tokenizer"] = json::parse(R"({"type": "ByteLevel"})");
  json no_unknown = small_tokenizer();
  no_unknown["model"]["unk_token"] = "[UNK]";
  json bad_regex = small_tokenizer();
  bad_regex["pre_tokenizer"] = json::parse(R"({"type": "Split", "pattern": {"Regex": "(a"}})");
  json wrong_kind = small_tokenizer();
  wrong_kind["model"]["vocab"]["x"] = "three";
  json no_model = small_tokenizer();
  no_model.erase("model");
  const std::vector<Case> cases{
      {"{not json", TokenizerErrc::Format, ""},
      {"[1, 2]", TokenizerErrc::Format, ""},
      {bpe.dump(), TokenizerErrc::Unsupported, "BPE"},
      {odd_normalizer.dump(), TokenizerErrc::Unsupported, "Precompiled"},
      {odd_split.dump(), TokenizerErrc::Unsupported, "ByteLevel"},
      {no_unknown.dump(), TokenizerErrc::Format, "[UNK]"},
      {bad_regex.dump(), TokenizerErrc::Format, "(a"},
      {wrong_kind.dump(), TokenizerErrc::Format, ""},
      {no_model.dump(), TokenizerErrc::Format, "model"},
  };
  for (const Case& c : cases) {
    auto tokenizer = Tokenizer::parse(c.text);
    ASSERT_FALSE(tokenizer) << c.text.substr(0, 200);
    EXPECT_EQ(tokenizer.error().kind, c.kind) << tokenizer.error().context;
    EXPECT_NE(tokenizer.error().context.find(c.mentions), std::string::npos) << tokenizer.error().context;
  }
}

TEST(OnnxTokenizer, IgnoresDeclaredTruncationAndPadding) {
  json doc = json::parse(read_text(kBertTokenizer));
  doc["truncation"] =
      json::parse(R"({"direction": "Right", "max_length": 4, "strategy": "LongestFirst", "stride": 0})");
  doc["padding"] = json::parse(
      R"({"strategy": {"Fixed": 64}, "direction": "Right", "pad_to_multiple_of": null, "pad_id": 0,
          "pad_type_id": 0, "pad_token": "[PAD]"})");
  auto tokenizer = Tokenizer::parse(doc.dump());
  ASSERT_TRUE(tokenizer) << tokenizer.error().context;
  auto tokens = tokenizer->encode("one two three four five six seven");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->size(), 7u);
}

}  // namespace
}  // namespace ardvex::onnx
