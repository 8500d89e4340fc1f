#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "cell_fixture.hpp"
#include "embed_batches.hpp"

namespace ardvex::llamacpp {
namespace {

float norm(const std::vector<float>& v) {
  float s = 0.0f;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

TEST(EngineEmbed, UnitVectorsIdenticalForIdenticalInput) {
  auto cell = test::load_cell("tiny-bert.gguf");
  ASSERT_NE(cell, nullptr);
  const std::vector<std::string> inputs = {"local models run offline", "a different sentence",
                                           "local models run offline"};
  const auto r = cell->embed(inputs, 4096);
  ASSERT_TRUE(r.has_value()) << engine_error_display(r.error());
  ASSERT_EQ(r->vectors.size(), 3u);
  for (const auto& v : r->vectors) {
    EXPECT_EQ(v.size(), 64u);
    EXPECT_NEAR(norm(v), 1.0f, 1e-4f);
  }
  EXPECT_EQ(r->vectors[0], r->vectors[2]);
  EXPECT_NE(r->vectors[0], r->vectors[1]);

  // The count includes the special tokens the vocabulary adds.
  uint64_t expected = 0;
  for (const auto& in : inputs) {
    const auto t = cell->tokenize(in, true, true);
    ASSERT_TRUE(t.has_value());
    expected += t->size();
  }
  EXPECT_EQ(r->total_tokens, expected);
  const auto bare = cell->tokenize(inputs[0], false, true);
  ASSERT_TRUE(bare.has_value());
  EXPECT_GT(r->total_tokens, 3 * bare->size() - 2);

  // The same text alone gives the same vector: inputs do not leak into each other.
  const auto alone = cell->embed({inputs[0]}, 512);
  ASSERT_TRUE(alone.has_value());
  ASSERT_EQ(alone->vectors.size(), 1u);
  for (size_t i = 0; i < 64; ++i) EXPECT_NEAR(alone->vectors[0][i], r->vectors[0][i], 1e-5f);
}

TEST(EngineEmbed, InputChecks) {
  auto cell = test::load_cell("tiny-bert.gguf");
  ASSERT_NE(cell, nullptr);
  // "hello" is one word piece; the vocabulary adds a leading and a trailing token.
  auto words = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += "hello ";
    return s;
  };
  const auto probe = cell->tokenize(words(10), true, true);
  ASSERT_TRUE(probe.has_value());
  const size_t extra = probe->size() - 10;
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"no inputs", {}, "inputs 为空，无可嵌入内容"},
      {"one blank input among good ones", {"fine", "  \n\t", "also fine"}, "存在空输入，无法生成嵌入"},
      {"exactly the window", {words(512 - extra)}, std::nullopt},
      {"one past the window", {words(513 - extra)}, "输入长度 513 超过嵌入上下文窗口 512（请分块后再嵌入）"},
  };
  for (const auto& c : cases) {
    const auto r = cell->embed(c.inputs, 512);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << engine_error_display(r.error());
      EXPECT_EQ(r->total_tokens, 512u) << c.name;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().kind, EngineErrc::InvalidRequest) << c.name;
    EXPECT_EQ(r.error().context, *c.error) << c.name;
  }
}

TEST(EngineEmbed, InputsArePackedIntoFewDecodes) {
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
    size_t budget;
    size_t max_sequences;
    std::vector<std::vector<size_t>> expected;
  };
  const std::vector<Case> cases = {
      {"one input", {7}, 512, 1, {{0}}},
      {"all fit one decode", {10, 20, 30}, 512, 3, {{0, 1, 2}}},
      {"a full window alone", {512, 1}, 512, 2, {{0}, {1}}},
      // In input order this would take three decodes.
      {"longest first", {300, 300, 200, 200}, 512, 4, {{0, 2}, {1, 3}}},
      {"sequence limit", {5, 5, 5, 5, 5}, 512, 2, {{0, 1}, {2, 3}, {4}}},
      {"small ones fill the gaps", {400, 100, 400, 100, 12}, 512, 8, {{0, 1, 4}, {2, 3}}},
      {"beyond the budget alone", {10, 300, 20, 200}, 128, 8, {{1}, {3}, {0, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_embedding_decodes(c.lengths, c.budget, c.max_sequences), c.expected) << c.name;
  }
}

// Decoding inputs together gives each the vector it gets alone, in input order.
TEST(EngineEmbed, BatchedVectorsMatchOneAtATime) {
  auto cell = test::load_cell("tiny-bert.gguf");
  ASSERT_NE(cell, nullptr);
  auto repeat = [](std::string_view words, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.append(words).append(" ");
    return s;
  };
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
  };
  const std::vector<Case> cases = {
      {"short", {"hello", "local models", "run offline", "hello"}},
      {"long", {repeat("the engine reads long documents", 60), repeat("another long text about speed", 70)}},
      {"mixed lengths",
       {"a", repeat("medium sized input text", 12), "b c", repeat("quite a long input for the model", 50),
        "short again"}},
      {"CJK", {"本地模型离线运行", "知识库索引", "mixed 中文 and English", "日本語のテキスト"}},
      // Several windows' worth of tokens: more than one decode.
      {"beyond one decode",
       {repeat("one", 200), repeat("two", 300), repeat("three", 250), repeat("four", 180), "five",
        repeat("six", 400)}},
  };
  for (const auto& c : cases) {
    const auto together = cell->embed(c.inputs, 512);
    ASSERT_TRUE(together.has_value()) << c.name << ": " << engine_error_display(together.error());
    ASSERT_EQ(together->vectors.size(), c.inputs.size()) << c.name;
    uint64_t tokens = 0;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      const auto alone = cell->embed({c.inputs[i]}, 512);
      ASSERT_TRUE(alone.has_value()) << c.name << " #" << i;
      tokens += alone->total_tokens;
      const auto& a = alone->vectors[0];
      const auto& b = together->vectors[i];
      ASSERT_EQ(a.size(), b.size());
      EXPECT_NEAR(norm(b), 1.0f, 1e-4f) << c.name << " #" << i;
      float worst = 0.0f;
      for (size_t k = 0; k < a.size(); ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
      EXPECT_LT(worst, 1e-4f) << c.name << " #" << i;
    }
    EXPECT_EQ(together->total_tokens, tokens) << c.name;
  }
}

// The context kept between calls carries nothing from one call to the next:
// an input gets the same vector before and after other calls, also when a
// long input rebuilt the context larger in between.
TEST(EngineEmbed, KeptContextCarriesNothingBetweenCalls) {
  auto cell = test::load_cell("tiny-bert.gguf");
  ASSERT_NE(cell, nullptr);
  std::string long_input;
  for (int i = 0; i < 300; ++i) long_input += "words ";
  const std::string probe = "local models run offline";
  const auto first = cell->embed({probe}, 512);
  ASSERT_TRUE(first.has_value()) << engine_error_display(first.error());
  struct Step {
    const char* name;
    std::vector<std::string> inputs;
    uint32_t n_ctx;
  };
  const std::vector<Step> steps = {
      {"a batch of other inputs", {"a different sentence", "知识库索引", "short", "another one"}, 512},
      {"a long input in a wider window", {long_input, "and a short one"}, 4096},
      {"short inputs in the wider window", {"x y z"}, 4096},
      {"a refused call", {"fine", " "}, 512},
  };
  for (const auto& step : steps) {
    (void)cell->embed(step.inputs, step.n_ctx);
    const auto again = cell->embed({probe}, 512);
    ASSERT_TRUE(again.has_value()) << step.name;
    EXPECT_EQ(again->vectors[0], first->vectors[0]) << step.name;
  }
}

// The engine's messages reach the runner's log: a call on a kept context
// adds none, so a busy knowledge base does not fill the log with a line per
// call.
TEST(EngineEmbed, ACallOnTheKeptContextLogsNothing) {
  auto cell = test::load_cell("tiny-bert.gguf");
  ASSERT_NE(cell, nullptr);
  ASSERT_TRUE(cell->embed({"warm the context up", "with two inputs"}, 512).has_value());
  ::testing::internal::CaptureStderr();
  const auto r = cell->embed({"local models run offline", "another one"}, 512);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.has_value()) << engine_error_display(r.error());
  EXPECT_EQ(logged, "");
}

// Calls from several threads take turns on the kept context, whatever
// window each asks for, and each gets the vectors of its own inputs.
TEST(EngineEmbed, CallsFromSeveralThreadsGetTheirOwnVectors) {
  auto cell = test::load_cell("tiny-bert.gguf");
  ASSERT_NE(cell, nullptr);
  const std::vector<std::string> texts = {"first thread text", "第二个线程", "third one here", "the fourth"};
  std::vector<std::vector<float>> expected;
  for (const auto& text : texts) {
    const auto alone = cell->embed({text}, 512);
    ASSERT_TRUE(alone.has_value());
    expected.push_back(alone->vectors[0]);
  }
  std::vector<float> worst(texts.size(), 0.0f);
  std::vector<int> failures(texts.size(), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < texts.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 8; ++round) {
        const auto r = cell->embed({texts[t], texts[t]}, t % 2 == 0 ? 512 : 4096);
        if (!r || r->vectors.size() != 2) {
          ++failures[t];
          continue;
        }
        for (const auto& v : r->vectors) {
          for (size_t k = 0; k < v.size(); ++k)
            worst[t] = std::max(worst[t], std::abs(v[k] - expected[t][k]));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < texts.size(); ++t) {
    EXPECT_EQ(failures[t], 0) << texts[t];
    EXPECT_LT(worst[t], 1e-5f) << texts[t];
  }
}

TEST(EngineEmbed, ChatModelWithoutPoolingIsRefused) {
  auto cell = test::load_cell("tiny-qwen2.gguf");
  ASSERT_NE(cell, nullptr);
  test::Collected out;
  ASSERT_TRUE(cell->chat(test::user("hi"), test::greedy(2), {}, test::collect(out)).has_value());
  const auto cached = cell->cached_tokens();
  const auto r = cell->embed({"hello"}, 512);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, EngineErrc::InvalidRequest);
  EXPECT_TRUE(r.error().context.starts_with("该模型不能生成嵌入向量：它不是嵌入模型")) << r.error().context;
  EXPECT_EQ(cell->cached_tokens(), cached);  // the text context is not touched

  // Inputs are checked before anything is decoded: a blank one is named even
  // when an earlier one would already fail in the decode.
  const auto blank = cell->embed({"hello", " "}, 512);
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error().context, "存在空输入，无法生成嵌入");
}

}  // namespace
}  // namespace ardvex::llamacpp
