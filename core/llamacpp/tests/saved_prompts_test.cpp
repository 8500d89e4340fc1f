#include "saved_prompts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cell_fixture.hpp"

namespace ardvex::llamacpp {
namespace {

using test::greedy;

SavedPrompt entry(std::vector<int32_t> tokens, size_t bytes) {
  return SavedPrompt{.tokens = std::move(tokens), .state = std::make_unique<uint8_t[]>(bytes), .size = bytes};
}

std::vector<std::vector<int32_t>> token_lists(const SavedPrompts& saved) {
  std::vector<std::vector<int32_t>> out;
  for (const auto& e : saved.entries()) out.push_back(e.tokens);
  return out;
}

TEST(EngineSavedPrompts, BudgetDropsTheLeastRecentlyUsedFirst) {
  using Entry = std::pair<std::vector<int32_t>, size_t>;  // tokens, bytes
  struct Case {
    const char* name;
    std::vector<Entry> puts;
    std::vector<size_t> taken_and_put_back;  // indices, in order, after the puts
    std::vector<Entry> later;                 // put after those
    std::vector<std::vector<int32_t>> kept;  // oldest first
  };
  std::vector<Case> cases;
  cases.push_back({"all fit", {Entry({1, 2}, 40), Entry({3}, 40)}, {}, {}, {{1, 2}, {3}}});
  cases.push_back({"oldest goes", {Entry({1}, 40), Entry({2}, 40), Entry({3}, 40)}, {}, {}, {{2}, {3}}});
  cases.push_back({"a large one drops two", {Entry({1}, 30), Entry({2}, 30), Entry({3}, 90)}, {}, {}, {{3}}});
  cases.push_back({"exactly the budget fits", {Entry({1}, 60), Entry({2}, 40)}, {}, {}, {{1}, {2}}});
  cases.push_back({"larger than the budget is not kept", {Entry({1}, 40), Entry({2}, 101)}, {}, {}, {{1}}});
  cases.push_back(
      {"extending drops the prefix", {Entry({1, 2}, 10), Entry({1, 2, 3}, 10)}, {}, {}, {{1, 2, 3}}});
  cases.push_back({"diverging keeps both", {Entry({1, 2}, 10), Entry({1, 3}, 10)}, {}, {}, {{1, 2}, {1, 3}}});
  cases.push_back({"use makes it recent", {Entry({1}, 40), Entry({2}, 40)}, {0}, {}, {{2}, {1}}});
  cases.push_back({"the used one survives", {Entry({1}, 40), Entry({2}, 40)}, {0}, {}, {{2}, {1}}});
  cases.back().later.push_back(Entry({3}, 40));
  cases.back().kept = {{1}, {3}};
  for (auto& c : cases) {
    SavedPrompts saved(100);
    for (const auto& e : c.puts) saved.put(entry(e.first, e.second));
    for (const size_t i : c.taken_and_put_back) saved.put(saved.take(i));
    for (const auto& e : c.later) saved.put(entry(e.first, e.second));
    EXPECT_EQ(token_lists(saved), c.kept) << c.name;
    uint64_t bytes = 0;
    for (const auto& e : saved.entries()) bytes += e.size;
    EXPECT_EQ(saved.bytes(), bytes) << c.name;
    EXPECT_LE(saved.bytes(), saved.budget()) << c.name;
  }
  SavedPrompts one(100);
  one.put(entry({1}, 40));
  one.put(entry({2}, 40));
  one.put(entry({3}, 40));  // evicts {1}
  const std::vector<int32_t> prompt = {2, 9};
  const auto match = one.longest_match(prompt);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->common, 1u);
  EXPECT_EQ(one.entries()[match->index].tokens, std::vector<int32_t>{2});
  EXPECT_FALSE(one.longest_match(std::vector<int32_t>{1, 2}).has_value());
  // Covered: all but fewer than 2 of the tokens are in one entry.
  EXPECT_TRUE(one.covers(std::vector<int32_t>{2}, 2));
  EXPECT_TRUE(one.covers(std::vector<int32_t>{2, 9}, 2));
  EXPECT_FALSE(one.covers(std::vector<int32_t>{2, 9, 9}, 2));
  EXPECT_FALSE(one.covers(std::vector<int32_t>{7}, 2));
}

// A state whose prompt a newer one holds whole is dropped when the newer one
// is saved: what is left of it is what it generated, which the next prompt
// of its conversation renders in its own way. A state that departs inside the
// other's prompt (another conversation on the same system prompt) keeps it.
TEST(EngineSavedPrompts, AStateHoldingAnothersPromptReplacesIt) {
  struct Saved {
    std::vector<int32_t> tokens;
    size_t prompt_length;
  };
  struct Case {
    const char* name;
    Saved older;
    Saved newer;
    bool older_kept;
  };
  const Case cases[] = {
      {"a call rendered back otherwise", {{1, 2, 3, 7, 8}, 3}, {{1, 2, 3, 9, 9, 4, 5}, 6}, false},
      {"an answer trimmed before the next turn", {{1, 2, 3, 7, 8, 0}, 3}, {{1, 2, 3, 7, 8, 4, 6}, 7}, false},
      {"an answer regenerated", {{1, 2, 3, 7, 8}, 3}, {{1, 2, 3, 9}, 3}, false},
      {"extended by the newer one", {{1, 2, 3, 7}, 3}, {{1, 2, 3, 7, 5}, 5}, false},
      {"the same tokens again", {{1, 2, 3, 7}, 3}, {{1, 2, 3, 7}, 3}, false},
      {"another conversation on the same system prompt", {{1, 2, 3, 7, 8}, 3}, {{1, 2, 4, 7, 8}, 4}, true},
      {"the newer one stops inside the older prompt", {{1, 2, 3, 7}, 3}, {{1, 2}, 2}, true},
      {"nothing in common", {{1, 2, 3}, 2}, {{4, 5}, 1}, true},
      {"an older state that was all prompt departs", {{1, 2, 3}, SIZE_MAX}, {{1, 2, 4}, 3}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(supersedes(c.newer.tokens, c.older.tokens, c.older.prompt_length), !c.older_kept) << c.name;
    SavedPrompts saved(100);
    auto older = entry(c.older.tokens, 10);
    older.prompt_length = c.older.prompt_length;
    auto newer = entry(c.newer.tokens, 10);
    newer.prompt_length = c.newer.prompt_length;
    saved.put(std::move(older));
    saved.put(std::move(newer));
    std::vector<std::vector<int32_t>> kept;
    if (c.older_kept) kept.push_back(c.older.tokens);
    kept.push_back(c.newer.tokens);
    EXPECT_EQ(token_lists(saved), kept) << c.name;
    EXPECT_EQ(saved.bytes(), 10u * kept.size()) << c.name;
  }
}

class EngineSavedPromptsCell : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("ARDVEX_PROMPT_CACHE_MB"); }

  std::unique_ptr<ModelCell> load(const char* budget_mb) {
    setenv("ARDVEX_PROMPT_CACHE_MB", budget_mb, 1);
    return test::load_cell("tiny-qwen2.gguf");
  }

  // A long prompt of its own words, rendered as chat renders it.
  static std::vector<int32_t> prompt(ModelCell& cell, const std::string& topic, int words) {
    std::string text = "<|im_start|>user\nTell me about " + topic + ":";
    for (int i = 0; i < words; ++i) text += " " + topic + std::to_string(i);
    text += "<|im_end|>\n<|im_start|>assistant\n";
    auto tokens = cell.tokenize(text, false, true);
    EXPECT_TRUE(tokens.has_value());
    return tokens.value_or(std::vector<int32_t>{});
  }

  struct Answer {
    std::string text;
    uint64_t reused = 0;
    uint64_t evaluated = 0;
  };
  static Answer answer(ModelCell& cell, const std::vector<int32_t>& tokens) {
    Answer a;
    auto r = cell.generate(tokens, greedy(16), [&](std::string_view piece) {
      a.text += piece;
      return true;
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : chat_error_display(r.error()));
    if (r) a.reused = r->reused_tokens;
    a.evaluated = cell.last_prompt_evaluated();
    return a;
  }
};

// Each order of prompts is answered with the saved states, and every answer
// must be the one the prompt gets from an empty cache; a prompt seen before
// starts from all but its last token.
TEST_F(EngineSavedPromptsCell, APromptSeenBeforeIsReusedAndAnswersTheSame) {
  auto cell = load("64");
  ASSERT_NE(cell, nullptr);
  std::vector<std::vector<int32_t>> prompts = {prompt(*cell, "rivers", 60), prompt(*cell, "mountains", 80),
                                               prompt(*cell, "deserts", 40), prompt(*cell, "forests", 50)};
  constexpr size_t kFirstShort = 4;
  for (int i = 0; i < 20; ++i) prompts.push_back(prompt(*cell, "x" + std::to_string(i), 1));

  std::vector<std::string> reference;
  for (const auto& p : prompts) {
    cell->clear_text_kv();
    const Answer fresh = answer(*cell, p);
    EXPECT_EQ(fresh.reused, 0u);
    reference.push_back(fresh.text);
  }
  EXPECT_FALSE(reference[0].empty());

  std::vector<size_t> twenty_short = {0};
  for (size_t i = kFirstShort; i < prompts.size(); ++i) twenty_short.push_back(i);
  twenty_short.push_back(0);
  struct Case {
    const char* name;
    std::vector<size_t> order;  // indices into prompts
  };
  const Case cases[] = {
      {"after one other", {0, 1, 0}},
      {"after three long ones", {0, 1, 2, 3, 0}},
      {"interleaved", {0, 1, 0, 2, 1, 3, 2, 0}},
      {"after twenty short ones", twenty_short},
      {"the same twice, then back", {1, 1, 2, 1}},
  };
  // The worker lets the cell save the live prompt when no job waits; the
  // answers and the reuse are the same whether it does or not.
  for (const bool idle : {false, true}) {
    for (const auto& c : cases) {
      cell->clear_text_kv();
      std::vector<bool> seen(prompts.size(), false);
      for (size_t k = 0; k < c.order.size(); ++k) {
        const size_t i = c.order[k];
        const Answer got = answer(*cell, prompts[i]);
        if (idle) cell->idle();
        EXPECT_EQ(got.text, reference[i]) << c.name << ", request " << k << ", idle " << idle;
        if (seen[i]) {
          EXPECT_EQ(got.reused, prompts[i].size() - 1) << c.name << ", request " << k << ", idle " << idle;
          EXPECT_EQ(got.evaluated, 1u) << c.name << ", request " << k << ", idle " << idle;
        } else {
          EXPECT_LT(got.reused, prompts[i].size() / 2) << c.name << ", request " << k << ", idle " << idle;
        }
        seen[i] = true;
      }
    }
  }
}

// With room for a few prompt states, the ones used longest ago are dropped
// and come back evaluated from the start.
TEST_F(EngineSavedPromptsCell, TheBudgetDropsTheLeastRecentlyUsedPrompt) {
  auto cell = load("1");
  ASSERT_NE(cell, nullptr);
  std::vector<std::vector<int32_t>> prompts;
  for (const char* topic : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota",
                            "kappa", "lambda", "mu"})
    prompts.push_back(prompt(*cell, topic, 120));
  answer(*cell, prompts[0]);
  answer(*cell, prompts[1]);  // saves the first
  ASSERT_EQ(cell->saved_prompt_tokens().size(), 1u);
  const uint64_t one = cell->saved_prompt_bytes();
  ASSERT_GT(one, 0u);
  const uint64_t fit = (uint64_t{1} << 20) / one;
  ASSERT_GE(fit, 2u) << "one state takes " << one << " bytes";
  ASSERT_LT(fit, prompts.size() - 1) << "one state takes " << one << " bytes";

  for (size_t i = 2; i < prompts.size(); ++i) {
    answer(*cell, prompts[i]);
    EXPECT_LE(cell->saved_prompt_bytes(), uint64_t{1} << 20);
  }
  // Saved: the `fit` prompts before the live (last) one, oldest first.
  const auto saved = cell->saved_prompt_tokens();
  ASSERT_EQ(saved.size(), fit);
  const size_t oldest_kept = prompts.size() - 1 - fit;
  for (size_t k = 0; k < fit; ++k) {
    const auto& p = prompts[oldest_kept + k];
    ASSERT_GE(saved[k].size(), p.size());
    EXPECT_TRUE(std::equal(p.begin(), p.end(), saved[k].begin())) << "entry " << k;
  }
  // The oldest kept one is reused in full; one dropped before it is not.
  EXPECT_EQ(answer(*cell, prompts[oldest_kept]).reused, prompts[oldest_kept].size() - 1);
  EXPECT_LT(answer(*cell, prompts[0]).reused, prompts[0].size() / 2);
}

// Saved while idle, a prompt is not saved again when the next one replaces
// it, nor when it comes back and is replaced once more: a state brought back
// stays saved.
TEST_F(EngineSavedPromptsCell, AStateSavedWhileIdleIsNotSavedAgain) {
  auto cell = load("64");
  ASSERT_NE(cell, nullptr);
  const auto a = prompt(*cell, "clouds", 60);
  const auto b = prompt(*cell, "storms", 60);
  const Answer first = answer(*cell, a);
  ASSERT_TRUE(cell->saved_prompt_tokens().empty());
  cell->idle();
  ASSERT_EQ(cell->saved_prompt_tokens().size(), 1u);
  const uint64_t one = cell->saved_prompt_bytes();
  EXPECT_EQ(cell->saved_prompt_tokens()[0], cell->cached_tokens());
  cell->idle();  // nothing new
  EXPECT_EQ(cell->saved_prompt_bytes(), one);

  answer(*cell, b);  // replaces a, already saved
  EXPECT_EQ(cell->saved_prompt_tokens().size(), 1u);
  EXPECT_EQ(cell->saved_prompt_bytes(), one);
  cell->idle();
  EXPECT_EQ(cell->saved_prompt_tokens().size(), 2u);
  const uint64_t two = cell->saved_prompt_bytes();

  const Answer again = answer(*cell, a);  // brought back; b is saved already
  EXPECT_EQ(again.reused, a.size() - 1);
  EXPECT_EQ(again.text, first.text);
  EXPECT_EQ(cell->saved_prompt_tokens().size(), 2u);
  EXPECT_EQ(cell->saved_prompt_bytes(), two);
  cell->idle();  // a is saved still
  EXPECT_EQ(cell->saved_prompt_bytes(), two);
  answer(*cell, b);
  EXPECT_EQ(cell->saved_prompt_tokens().size(), 2u);
  EXPECT_EQ(cell->saved_prompt_bytes(), two);
}

// A tool loop: each turn's prompt is the last one, then the call rendered
// back otherwise than the tokens generated, then the call's result. Each
// turn starts from the last prompt, and the states saved while idle do not
// pile up one a turn: the newer holds the older's prompt whole.
TEST_F(EngineSavedPromptsCell, AToolLoopKeepsOnlyTheStateItCanExtend) {
  auto cell = load("64");
  ASSERT_NE(cell, nullptr);
  std::string conversation =
      "<|im_start|>system\nCall tools.<|im_end|>\n<|im_start|>user\nBegin.<|im_end|>\n";
  std::vector<int32_t> last;
  for (int turn = 0; turn < 50; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    auto tokens = cell->tokenize(conversation + "<|im_start|>assistant\n", false, true);
    ASSERT_TRUE(tokens.has_value());
    const Answer got = answer(*cell, *tokens);
    if (!last.empty()) {
      EXPECT_GE(got.reused, common_prefix(last, *tokens) - 1);
    }
    last = *tokens;
    cell->idle();
    EXPECT_LE(cell->saved_prompt_tokens().size(), 1u);
    // Short, so that fifty turns fit the tiny model's context.
    conversation += "<|im_start|>assistant\ncall " + std::to_string(turn) +
                    "<|im_end|>\n<|im_start|>user\nok<|im_end|>\n";
  }
  ASSERT_EQ(cell->saved_prompt_tokens().size(), 1u);
  EXPECT_EQ(cell->saved_prompt_tokens()[0], cell->cached_tokens());
}

// A request that fails after a saved state was brought back leaves neither a
// live cache nor saved states behind; the next request starts clean.
TEST_F(EngineSavedPromptsCell, AFailedRequestLeavesNothingCached) {
  auto cell = load("64");
  ASSERT_NE(cell, nullptr);
  const auto first = prompt(*cell, "lakes", 60);
  const auto other = prompt(*cell, "hills", 60);
  const Answer reference = answer(*cell, first);
  answer(*cell, other);
  ASSERT_EQ(cell->saved_prompt_tokens().size(), 1u);

  // Shares all of the first prompt but its last token, then a token the
  // model does not know, which fails the prompt's evaluation.
  auto broken = first;
  broken.back() = int32_t{1} << 30;
  broken.push_back(first.back());
  const auto failed = cell->generate(broken, greedy(4), [](std::string_view) { return true; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(cell->cached_tokens().empty());
  EXPECT_TRUE(cell->saved_prompt_tokens().empty());
  EXPECT_EQ(cell->saved_prompt_bytes(), 0u);

  const Answer again = answer(*cell, first);
  EXPECT_EQ(again.reused, 0u);
  EXPECT_EQ(again.text, reference.text);
}

}  // namespace
}  // namespace ardvex::llamacpp
