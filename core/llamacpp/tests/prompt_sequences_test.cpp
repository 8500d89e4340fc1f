#include "prompt_sequences.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cell_fixture.hpp"

namespace ardvex::llamacpp {
namespace {

using test::greedy;

// Unit tests count 10 bytes a cell against a budget of 100: ten tokens.
constexpr uint64_t kCellBytes = 10;
constexpr uint32_t kSequences = 16;

std::vector<std::vector<int32_t>> token_lists(const PromptSequences& cache) {
  std::vector<std::vector<int32_t>> out;
  for (const auto& e : cache.entries()) out.push_back(e.tokens);
  return out;
}

std::vector<int32_t> run(int32_t token, size_t n) {
  return std::vector<int32_t>(n, token);
}

TEST(EnginePromptSequences, BudgetDropsTheLeastRecentlyUsedFirst) {
  struct Case {
    const char* name;
    std::vector<std::vector<int32_t>> puts;
    std::vector<size_t> taken_and_put_back;   // indices, in order, after the puts
    std::vector<std::vector<int32_t>> later;  // put after those
    std::vector<std::vector<int32_t>> kept;   // oldest first
  };
  const Case cases[] = {
      {"all fit", {{1, 2}, {3}}, {}, {}, {{1, 2}, {3}}},
      {"oldest goes", {run(1, 4), run(2, 4), run(3, 4)}, {}, {}, {run(2, 4), run(3, 4)}},
      {"a large one drops two", {run(1, 3), run(2, 3), run(3, 9)}, {}, {}, {run(3, 9)}},
      {"exactly the budget fits", {run(1, 6), run(2, 4)}, {}, {}, {run(1, 6), run(2, 4)}},
      {"larger than the budget is not kept", {run(1, 4), run(2, 11)}, {}, {}, {run(1, 4)}},
      {"extending drops the prefix", {{1, 2}, {1, 2, 3}}, {}, {}, {{1, 2, 3}}},
      {"diverging keeps both", {{1, 2}, {1, 3}}, {}, {}, {{1, 2}, {1, 3}}},
      {"use makes it recent", {run(1, 4), run(2, 4)}, {0}, {}, {run(2, 4), run(1, 4)}},
      {"the used one survives", {run(1, 4), run(2, 4)}, {0}, {run(3, 4)}, {run(1, 4), run(3, 4)}},
  };
  for (const auto& c : cases) {
    PromptSequences cache(100);
    cache.reset(kSequences);
    cache.set_cell_bytes(kCellBytes);
    std::vector<int32_t> dropped;
    const auto put = [&](CachedPrompt e) {
      for (const int32_t s : cache.put(std::move(e))) dropped.push_back(s);
    };
    for (const auto& tokens : c.puts) {
      const auto seq = cache.acquire();
      ASSERT_TRUE(seq.has_value()) << c.name;
      put(CachedPrompt{.seq = *seq, .tokens = tokens});
    }
    for (const size_t i : c.taken_and_put_back) put(cache.take(i));
    for (const auto& tokens : c.later) put(CachedPrompt{.seq = *cache.acquire(), .tokens = tokens});
    EXPECT_EQ(token_lists(cache), c.kept) << c.name;
    uint64_t cells = 0;
    for (const auto& e : cache.entries()) cells += e.tokens.size();
    EXPECT_EQ(cache.cells(), cells) << c.name;
    EXPECT_EQ(cache.bytes(), cells * kCellBytes) << c.name;
    EXPECT_LE(cache.bytes(), cache.budget()) << c.name;
    EXPECT_EQ(dropped.size() + cache.entries().size(), c.puts.size() + c.later.size()) << c.name;
    // Every sequence but the live one (0) is held by one entry or free.
    std::vector<int32_t> held;
    for (const auto& e : cache.entries()) held.push_back(e.seq);
    while (const auto seq = cache.acquire()) held.push_back(*seq);
    std::sort(held.begin(), held.end());
    std::vector<int32_t> all;
    for (int32_t s = 1; s < static_cast<int32_t>(kSequences); ++s) all.push_back(s);
    EXPECT_EQ(held, all) << c.name;
  }
  PromptSequences one(100);
  one.reset(kSequences);
  one.set_cell_bytes(kCellBytes);
  for (const int32_t t : {1, 2, 3}) {
    std::vector<int32_t> tokens = run(t, 4);
    (void)one.put(CachedPrompt{.seq = *one.acquire(), .tokens = tokens});  // the third drops the first
  }
  const std::vector<int32_t> prompt = {2, 2, 9};
  const auto match = one.longest_match(prompt);
  ASSERT_TRUE(match.has_value());
  EXPECT_EQ(match->common, 2u);
  EXPECT_EQ(one.entries()[match->index].tokens, run(2, 4));
  EXPECT_FALSE(one.longest_match(std::vector<int32_t>{1, 2}).has_value());
  // Dropping for room goes oldest first and frees the sequence.
  const int32_t oldest = one.entries().front().seq;
  EXPECT_EQ(one.drop_oldest(), std::optional<int32_t>(oldest));
  EXPECT_EQ(token_lists(one), std::vector<std::vector<int32_t>>{run(3, 4)});
  EXPECT_EQ(one.acquire(), std::optional<int32_t>(oldest));
}

class EnginePromptSequencesCell : public ::testing::Test {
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
  static Answer answer(ModelCell& cell, const std::vector<int32_t>& tokens, uint32_t n_ctx = 1024) {
    Answer a;
    auto r = cell.generate(tokens, greedy(16, n_ctx), [&](std::string_view piece) {
      a.text += piece;
      return true;
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : chat_error_display(r.error()));
    if (r) a.reused = r->reused_tokens;
    a.evaluated = cell.last_prompt_evaluated();
    return a;
  }
};

// Each order of prompts is answered with the cached prompts, and every answer
// must be the one the prompt gets from an empty cache; a prompt seen before
// starts from all but its last token.
TEST_F(EnginePromptSequencesCell, APromptSeenBeforeIsReusedAndAnswersTheSame) {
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
  for (const auto& c : cases) {
    cell->clear_text_kv();
    std::vector<bool> seen(prompts.size(), false);
    for (size_t k = 0; k < c.order.size(); ++k) {
      const size_t i = c.order[k];
      const Answer got = answer(*cell, prompts[i]);
      EXPECT_EQ(got.text, reference[i]) << c.name << ", request " << k;
      if (seen[i]) {
        EXPECT_EQ(got.reused, prompts[i].size() - 1) << c.name << ", request " << k;
        EXPECT_EQ(got.evaluated, 1u) << c.name << ", request " << k;
      } else {
        EXPECT_LT(got.reused, prompts[i].size() / 2) << c.name << ", request " << k;
      }
      seen[i] = true;
    }
  }
}

// With room for a few prompt states, the ones used longest ago are dropped
// and come back evaluated from the start.
TEST_F(EnginePromptSequencesCell, TheBudgetDropsTheLeastRecentlyUsedPrompt) {
  auto cell = load("1");
  ASSERT_NE(cell, nullptr);
  // Cells for all the prompts, so that the budget, not the context, limits.
  constexpr uint32_t kCells = 4096;
  std::vector<std::vector<int32_t>> prompts;
  for (const char* topic : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota",
                            "kappa", "lambda", "mu"})
    prompts.push_back(prompt(*cell, topic, 120));
  answer(*cell, prompts[0], kCells);
  answer(*cell, prompts[1], kCells);  // keeps the first
  ASSERT_EQ(cell->cached_prompt_tokens().size(), 1u);
  const uint64_t one = cell->cached_prompt_bytes();
  ASSERT_GT(one, 0u);
  const uint64_t fit = (uint64_t{1} << 20) / one;
  ASSERT_GE(fit, 2u) << "one state takes " << one << " bytes";
  ASSERT_LT(fit, prompts.size() - 1) << "one state takes " << one << " bytes";

  for (size_t i = 2; i < prompts.size(); ++i) {
    answer(*cell, prompts[i], kCells);
    EXPECT_LE(cell->cached_prompt_bytes(), uint64_t{1} << 20);
  }
  // Cached: the `fit` prompts before the live (last) one, oldest first.
  const auto saved = cell->cached_prompt_tokens();
  ASSERT_EQ(saved.size(), fit);
  const size_t oldest_kept = prompts.size() - 1 - fit;
  for (size_t k = 0; k < fit; ++k) {
    const auto& p = prompts[oldest_kept + k];
    ASSERT_GE(saved[k].size(), p.size());
    EXPECT_TRUE(std::equal(p.begin(), p.end(), saved[k].begin())) << "entry " << k;
  }
  // The oldest kept one is reused in full; one dropped before it is not.
  EXPECT_EQ(answer(*cell, prompts[oldest_kept], kCells).reused, prompts[oldest_kept].size() - 1);
  EXPECT_LT(answer(*cell, prompts[0], kCells).reused, prompts[0].size() / 2);
}

// When the context's cells run short, the least recently used cached
// prompts make room: every answer stays the one from an empty cache and the
// prompt used just before is still reused in full.
TEST_F(EnginePromptSequencesCell, CellsRunningShortDropTheLeastRecentlyUsedPrompt) {
  auto cell = load("64");
  ASSERT_NE(cell, nullptr);
  constexpr uint32_t kCells = 512;
  std::vector<std::vector<int32_t>> prompts;
  for (const char* topic : {"oak", "pine", "birch", "maple", "cedar"})
    prompts.push_back(prompt(*cell, topic, 60));
  std::vector<std::string> reference;
  for (const auto& p : prompts) {
    cell->clear_text_kv();
    reference.push_back(answer(*cell, p, kCells).text);
  }
  cell->clear_text_kv();
  uint64_t all = 0;
  for (size_t i = 0; i < prompts.size(); ++i) {
    const Answer got = answer(*cell, prompts[i], kCells);
    EXPECT_EQ(got.text, reference[i]) << "prompt " << i;
    EXPECT_LT(got.reused, prompts[i].size() / 2) << "prompt " << i;
    ASSERT_EQ(cell->text_n_ctx(), kCells);
    uint64_t cells = cell->cached_tokens().size();
    for (const auto& t : cell->cached_prompt_tokens()) cells += t.size();
    EXPECT_LE(cells, kCells) << "prompt " << i;
    all += prompts[i].size() + 16;
  }
  ASSERT_GT(all, kCells) << "the prompts must not all fit";
  EXPECT_LT(cell->cached_prompt_tokens().size(), prompts.size() - 1);
  // The one before the live one is kept; the first was dropped.
  const Answer back = answer(*cell, prompts[prompts.size() - 2], kCells);
  EXPECT_EQ(back.reused, prompts[prompts.size() - 2].size() - 1);
  EXPECT_EQ(back.text, reference[prompts.size() - 2]);
  const Answer first = answer(*cell, prompts[0], kCells);
  EXPECT_LT(first.reused, prompts[0].size() / 2);
  EXPECT_EQ(first.text, reference[0]);
}

// A request that fails after a cached prompt was brought back leaves neither a
// live cache nor cached prompts behind; the next request starts clean.
TEST_F(EnginePromptSequencesCell, AFailedRequestLeavesNothingCached) {
  auto cell = load("64");
  ASSERT_NE(cell, nullptr);
  const auto first = prompt(*cell, "lakes", 60);
  const auto other = prompt(*cell, "hills", 60);
  const Answer reference = answer(*cell, first);
  answer(*cell, other);
  ASSERT_EQ(cell->cached_prompt_tokens().size(), 1u);

  // Shares all of the first prompt but its last token, then a token the
  // model does not know, which fails the prompt's evaluation.
  auto broken = first;
  broken.back() = int32_t{1} << 30;
  broken.push_back(first.back());
  const auto failed = cell->generate(broken, greedy(4), [](std::string_view) { return true; });
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(cell->cached_tokens().empty());
  EXPECT_TRUE(cell->cached_prompt_tokens().empty());
  EXPECT_EQ(cell->cached_prompt_bytes(), 0u);

  const Answer again = answer(*cell, first);
  EXPECT_EQ(again.reused, 0u);
  EXPECT_EQ(again.text, reference.text);
}

}  // namespace
}  // namespace ardvex::llamacpp
