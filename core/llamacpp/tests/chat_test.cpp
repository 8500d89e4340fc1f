#include <gtest/gtest.h>

#include <algorithm>

#include "cell_fixture.hpp"

namespace ardvex::llamacpp {
namespace {

using test::collect;
using test::Collected;
using test::greedy;
using test::user;

class EngineChat : public ::testing::Test {
 protected:
  void SetUp() override {
    cell_ = test::load_cell("tiny-qwen2.gguf");
    ASSERT_NE(cell_, nullptr);
  }
  ChatOutcome chat_ok(const std::vector<ChatMessage>& messages, const GenerationParams& params,
                      Collected& out, const ChatOptions& options = {}) {
    auto r = cell_->chat(messages, params, options, collect(out));
    EXPECT_TRUE(r.has_value()) << (r ? "" : chat_error_display(r.error()));
    return r.value_or(ChatOutcome{});
  }
  std::unique_ptr<ModelCell> cell_;
};

TEST_F(EngineChat, GreedyIsDeterministicAndPrefixReuseDoesNotChangeIt) {
  Collected first, second, third;
  const auto a = chat_ok(user("Tell me about local models."), greedy(24), first);
  cell_->clear_text_kv();
  const auto b = chat_ok(user("Tell me about local models."), greedy(24), second);
  const auto c = chat_ok(user("Tell me about local models."), greedy(24), third);  // cache kept
  EXPECT_EQ(a.completion_tokens, 24u);
  EXPECT_EQ(a.stop, StopReason::max_tokens);
  EXPECT_FALSE(first.text().empty());
  EXPECT_EQ(first.text(), second.text());
  EXPECT_EQ(first.text(), third.text());
  EXPECT_EQ(b.reused_tokens, 0u);
  EXPECT_EQ(c.reused_tokens, c.prompt_tokens - 1);
  EXPECT_EQ(cell_->last_prompt_evaluated(), 1u);
  for (const auto& piece : first.pieces) EXPECT_FALSE(piece.empty());
}

TEST_F(EngineChat, TokenCountMatchesRenderedPrompt) {
  const auto messages = std::vector<ChatMessage>{{.role = "system", .content = "Be brief."},
                                                 {.role = "user", .content = "你好，世界"}};
  const auto counted = cell_->count_tokens(messages, {});
  ASSERT_TRUE(counted.has_value());
  const auto rendered = test::llama_template_seam().render(
      RenderRequest{*cell_->chat_template(), messages, "", "", {}, std::nullopt, true});
  ASSERT_TRUE(rendered.has_value());
  EXPECT_NE(rendered->text.find("<|im_start|>assistant"), std::string::npos);
  const auto tokens = cell_->tokenize(rendered->text, false, true);
  ASSERT_TRUE(tokens.has_value());
  EXPECT_EQ(*counted, tokens->size());
  // Special-token text became single special tokens.
  const auto im_start = cell_->tokenize("<|im_start|>", false, true);
  ASSERT_TRUE(im_start.has_value());
  ASSERT_EQ(im_start->size(), 1u);
  EXPECT_EQ(tokens->front(), im_start->front());

  Collected out;
  const auto outcome = chat_ok(messages, greedy(0), out);
  EXPECT_EQ(outcome.prompt_tokens, *counted);
  EXPECT_TRUE(out.pieces.empty());
  EXPECT_EQ(outcome.stop, StopReason::max_tokens);
  EXPECT_TRUE(cell_->cached_tokens() == *tokens);
}

TEST_F(EngineChat, SecondTurnEvaluatesOnlyTheNewTokens) {
  Collected first;
  auto messages = user("What is a KV cache?");
  const auto turn1 = chat_ok(messages, greedy(12), first);
  messages.push_back({.role = "assistant", .content = first.text()});
  messages.push_back({.role = "user", .content = "And why reuse it?"});
  Collected second;
  const auto turn2 = chat_ok(messages, greedy(12), second);
  // The first prompt is shared (its trailing line feed may merge with the
  // reply's first characters when the reply is tokenized again); only the
  // tokens after it are evaluated.
  EXPECT_GE(turn2.reused_tokens, turn1.prompt_tokens - 1);
  EXPECT_EQ(cell_->last_prompt_evaluated(), turn2.prompt_tokens - turn2.reused_tokens);
  EXPECT_LE(cell_->last_prompt_evaluated(), turn2.prompt_tokens - turn1.prompt_tokens + 1);

  // A prompt that shares only its first k tokens keeps exactly k.
  auto prompt = cell_->cached_tokens();
  prompt.resize(turn1.prompt_tokens);
  const size_t k = 5;
  for (size_t i = k; i < prompt.size(); ++i) prompt[i] = (prompt[i] + 7) % 1000;
  auto r = cell_->generate(prompt, greedy(0), [](std::string_view) { return true; });
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->reused_tokens, k);
  EXPECT_EQ(cell_->last_prompt_evaluated(), prompt.size() - k);
  EXPECT_TRUE(cell_->cached_tokens() == prompt);
}

// Nothing reads the logits after the last allowed token, so it is never
// decoded: a one-token answer costs one decode, and the cache holds the prompt
// and every answer token but the last.
TEST_F(EngineChat, TheLastAllowedTokenIsNotDecoded) {
  const auto prompt =
      cell_->tokenize("<|im_start|>user\nhello<|im_end|>\n<|im_start|>assistant\n", false, true);
  ASSERT_TRUE(prompt.has_value());
  for (const uint64_t max_tokens : {1u, 4u}) {
    cell_->clear_text_kv();
    uint64_t pieces = 0;
    auto r = cell_->generate(*prompt, greedy(max_tokens), [&](std::string_view) { return ++pieces, true; });
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->stop, StopReason::max_tokens);
    ASSERT_EQ(r->completion_tokens, max_tokens);
    const auto cached = cell_->cached_tokens();
    ASSERT_EQ(cached.size(), prompt->size() + max_tokens - 1) << "max_tokens " << max_tokens;
    EXPECT_TRUE(std::equal(prompt->begin(), prompt->end(), cached.begin()));
  }
  // A longer answer to the same prompt starts with the shorter one: the
  // skipped decode changed nothing that was generated.
  Collected shorter, longer;
  chat_ok(user("hello"), greedy(4), shorter);
  cell_->clear_text_kv();
  chat_ok(user("hello"), greedy(8), longer);
  EXPECT_TRUE(longer.text().starts_with(shorter.text()));
}

// A caller tells a slow generation from a stuck one by its steps: one for
// each batch of the prompt evaluated, one for each answer token decoded.
TEST_F(EngineChat, TellsEveryStepOfThePromptAndTheAnswer) {
  const auto word = cell_->tokenize("hello", false, false);
  ASSERT_TRUE(word.has_value() && !word->empty());
  const std::vector<int32_t> prompt(1100, word->front());  // three batches of 512 tokens
  uint64_t steps = 0;
  uint64_t steps_before_answer = 0;
  GenerationParams params = greedy(6, 2048);
  params.on_step = [&steps] { ++steps; };
  params.on_prompt_read = [&](uint64_t) {
    steps_before_answer = steps;
    return true;
  };
  auto r = cell_->generate(prompt, params, [](std::string_view) { return true; });
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->stop, StopReason::max_tokens);
  EXPECT_EQ(steps_before_answer, 3u);
  // The last allowed token is never decoded.
  EXPECT_EQ(steps, 3u + r->completion_tokens - 1);
}

TEST_F(EngineChat, SeededSamplingRepeatsAndSeedsDiffer) {
  const auto prompt =
      cell_->tokenize("<|im_start|>user\nhello<|im_end|>\n<|im_start|>assistant\n", false, true);
  ASSERT_TRUE(prompt.has_value());
  GenerationParams p = greedy(16);
  p.temperature = 1.0f;
  p.top_p = 1.0f;
  p.top_k = 0;
  auto run = [&](uint32_t seed) {
    Collected out;
    cell_->clear_text_kv();
    auto r = cell_->generate(*prompt, p, collect(out), seed);
    EXPECT_TRUE(r.has_value());
    return out.text();
  };
  const std::string a = run(7);
  EXPECT_EQ(a, run(7));
  EXPECT_NE(a, run(8));
  p.top_k = 1;  // top-k 1 leaves only the greedy choice whatever the seed
  const std::string k1 = run(1);
  EXPECT_EQ(k1, run(2));
}

TEST_F(EngineChat, StopsAndRefusals) {
  const auto base = cell_->tokenize("hello world", false, true);
  ASSERT_TRUE(base.has_value());
  auto of_length = [&](size_t n) {
    std::vector<int32_t> t;
    while (t.size() < n) t.push_back((*base)[t.size() % base->size()]);
    return t;
  };
  struct Case {
    const char* name;
    size_t prompt;
    uint64_t max_tokens;
    uint32_t n_ctx;
    int sink_stops_after;
    std::optional<StopReason> stop;
    uint64_t completion;
    std::optional<EngineErrc> error;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"zero budget", 8, 0, 1024, -1, StopReason::max_tokens, 0, {}, ""},
      {"sink refuses first piece", 8, 10, 1024, 1, StopReason::stopped, 0, {}, ""},
      {"sink refuses third piece", 8, 10, 1024, 3, StopReason::stopped, 2, {}, ""},
      {"prompt of cap - 1 fills the context", 511, 10, 512, -1, StopReason::context_full, 1, {}, ""},
      {"prompt of cap tokens",
       512,
       10,
       512,
       -1,
       {},
       0,
       EngineErrc::InputTooLarge,
       "prompt 长度 512 超过上下文窗口上限 512（请缩短输入，或调大该模型的上下文 n-ctx）"},
      {"cap never below 512",
       600,
       1,
       100,
       -1,
       {},
       0,
       EngineErrc::InputTooLarge,
       "prompt 长度 600 超过上下文窗口上限 512（请缩短输入，或调大该模型的上下文 n-ctx）"},
      {"cap is the trained context",
       4096,
       1,
       100000,
       -1,
       {},
       0,
       EngineErrc::InputTooLarge,
       "prompt 长度 4096 超过上下文窗口上限 4096（请缩短输入，或调大该模型的上下文 n-ctx）"},
      {"empty prompt", 0, 10, 1024, -1, {}, 0, EngineErrc::InvalidRequest, "prompt 渲染后为空"},
  };
  for (const auto& c : cases) {
    Collected out;
    auto r =
        cell_->generate(of_length(c.prompt), greedy(c.max_tokens, c.n_ctx), collect(out, c.sink_stops_after));
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.name;
      const auto* e = std::get_if<EngineError>(&r.error());
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(e->kind, *c.error) << c.name;
      EXPECT_EQ(e->context, c.message) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << chat_error_display(r.error());
    EXPECT_EQ(r->stop, *c.stop) << c.name;
    EXPECT_EQ(r->completion_tokens, c.completion) << c.name;
    if (c.max_tokens == 0) {
      EXPECT_TRUE(out.pieces.empty()) << c.name;
    }
    EXPECT_EQ(cell_->cached_tokens().size(), c.prompt + r->completion_tokens) << c.name;
  }
}

TEST_F(EngineChat, ThinkPrefixWhenTemplateOpensReasoning) {
  ChatOptions thinking;
  thinking.enable_thinking = true;
  Collected out;
  const auto outcome = chat_ok(user("2+2?"), greedy(6), out, thinking);
  ASSERT_FALSE(out.pieces.empty());
  EXPECT_EQ(out.pieces.front(), "<think>\n");
  EXPECT_EQ(outcome.completion_tokens, 6u);

  // A sink that refuses the prefix stops before anything was generated.
  Collected refused;
  auto r = cell_->chat(user("2+2?"), greedy(6), thinking, collect(refused, 1));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->stop, StopReason::stopped);
  EXPECT_EQ(r->completion_tokens, 0u);
  EXPECT_EQ(refused.pieces, std::vector<std::string>{"<think>\n"});
}

TEST_F(EngineChat, GeneralRefusals) {
  Collected out;
  auto empty = cell_->chat({}, greedy(4), {}, collect(out));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(chat_error_display(empty.error()), "messages 为空，无可生成内容");
  EXPECT_TRUE(std::holds_alternative<GeneralError>(empty.error()));

  auto images = user("what is this?");
  images[0].images.push_back("\x89PNG");
  auto img = cell_->chat(images, greedy(4), {}, collect(out));
  ASSERT_FALSE(img.has_value());
  EXPECT_TRUE(std::holds_alternative<GeneralError>(img.error()));
  EXPECT_EQ(chat_error_display(img.error()),
            "消息含图像，但当前模型非多模态（未加载 mmproj 视觉编码器）。请改用视觉模型");
  EXPECT_TRUE(out.pieces.empty());
}

TEST(EngineChatSteered, EndOfGenerationAndSilentControlTokens) {
  struct Case {
    const char* model;
    StopReason stop;
    uint64_t completion;
  };
  const Case cases[] = {
      {"tiny-qwen2-eog.gguf", StopReason::eos, 0},
      // A control token that renders as no text (a new turn) ends the answer.
      {"tiny-qwen2-control.gguf", StopReason::eos, 0},
  };
  for (const auto& c : cases) {
    auto cell = test::load_cell(c.model);
    ASSERT_NE(cell, nullptr);
    Collected out;
    auto r = cell->chat(user("hi"), greedy(5), {}, collect(out));
    ASSERT_TRUE(r.has_value()) << c.model;
    EXPECT_EQ(r->stop, c.stop) << c.model;
    EXPECT_EQ(r->completion_tokens, c.completion) << c.model;
    EXPECT_TRUE(out.pieces.empty()) << c.model;
  }
}

}  // namespace
}  // namespace ardvex::llamacpp
