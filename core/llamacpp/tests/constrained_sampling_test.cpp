// Constrained picks against llama.cpp's own grammar sampler and chain, as
// llama.cpp's sampling helper combines them: the chain picks, and where the
// grammar refuses that token, the chain picks again on the list the grammar
// masked. The same settings, seed and grammar must give the same tokens,
// step after step; and the mask found through prefix tokens must be the
// grammar's own over the whole vocabulary.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ardvex/llamacpp/json_grammar.hpp"
#include "backend_init.hpp"
#include "cell_fixture.hpp"
#include "grammar_mask.hpp"
#include "llama.h"
#include "sampling.hpp"
#include "token_prefixes.hpp"

namespace ardvex::llamacpp {
namespace {

constexpr float kMinusInf = -std::numeric_limits<float>::infinity();

struct GrammarCase {
  const char* name;
  std::string gbnf;
};

std::string schema_grammar(const std::string& schema) {
  auto gbnf = json_schema_grammar(schema);
  EXPECT_TRUE(gbnf.has_value()) << schema << ": " << (gbnf ? "" : gbnf.error());
  return gbnf.value_or("root ::= \"{}\"");
}

std::string tool_grammar() {
  auto gbnf = json_tool_call_grammar(
      {{"get_weather", R"({"type":"object","properties":{"city":{"type":"string"},"days":{"type":"integer"}},"required":["city","days"]})"},
       {"search", R"({"type":"object","properties":{"query":{"type":"string"}},"required":["query"]})"}});
  EXPECT_TRUE(gbnf.has_value()) << (gbnf ? "" : gbnf.error());
  return gbnf.value_or("root ::= \"{}\"");
}

// JSON answers held to a schema (members in alphabetical order), a forced
// call of one of two tools, text in Chinese whose characters span several
// byte tokens, a class that excludes a character beyond ASCII, and grammars
// that name tokens, where a token's prefix says nothing about it.
const std::vector<GrammarCase>& grammar_cases() {
  static const std::vector<GrammarCase> cases = {
      {"integer, string and list of strings",
       schema_grammar(R"({"type":"object","properties":{"count":{"type":"integer"},"name":{"type":"string"},"tags":{"type":"array","items":{"type":"string"}}},"required":["count","name","tags"]})")},
      {"enum of strings", schema_grammar(R"({"type":"string","enum":["red","green","blue","dark red"]})")},
      {"nested object, number and boolean",
       schema_grammar(R"({"type":"object","properties":{"inner":{"type":"object","properties":{"ok":{"type":"boolean"},"x":{"type":"number"}},"required":["ok","x"]}},"required":["inner"]})")},
      {"forced tool call", tool_grammar()},
      {"Chinese text", "root ::= \"答：\" [一-龥，]{1,24} \"。\""},
      {"quoted, no closing mark inside", "root ::= \"「\" [^」\\n]{1,30} \"」\""},
      {"any token but a space", "root ::= !<[220]>{1,20}"},
      {"words, then a named token", "root ::= [a-z ]{1,12} <[198]> [a-z]{1,12}"},
  };
  return cases;
}

struct Setting {
  const char* name;
  GenerationParams params;
};

const std::vector<Setting> kSettings = {
    {"greedy, default penalty", {.temperature = 0.0f, .repeat_penalty = 1.1f}},
    {"the defaults: 0.7, top-p 0.9, penalty 1.1", {.temperature = 0.7f, .top_p = 0.9f, .repeat_penalty = 1.1f}},
    {"temperature 0.8, top-p 0.9", {.temperature = 0.8f, .top_p = 0.9f}},
    {"whole list at temperature 1", {.temperature = 1.0f, .top_p = 1.0f}},
    {"top-k 40 and top-p 0.95", {.temperature = 0.9f, .top_p = 0.95f, .top_k = 40}},
    {"min-p 0.05", {.temperature = 0.8f, .top_p = 1.0f, .min_p = 0.05f}},
};

struct Reference {
  SamplerPtr chain;
  SamplerPtr grammar;

  // llama.cpp's pick on the logits, then each side takes the token in.
  llama_token pick(const float* logits, int32_t n) {
    std::vector<llama_token_data> cur(static_cast<size_t>(n));
    const auto fill = [&] {
      for (int32_t i = 0; i < n; ++i) cur[static_cast<size_t>(i)] = {i, logits[i], 0.0f};
      return llama_token_data_array{cur.data(), cur.size(), -1, false};
    };
    llama_token_data_array all = fill();
    llama_sampler_apply(chain.get(), &all);
    llama_token token = all.data[all.selected].id;
    llama_token_data one{token, 1.0f, 0.0f};
    llama_token_data_array single{&one, 1, -1, false};
    llama_sampler_apply(grammar.get(), &single);
    if (one.logit == kMinusInf) {
      all = fill();
      llama_sampler_apply(grammar.get(), &all);
      llama_sampler_apply(chain.get(), &all);
      token = all.data[all.selected].id;
    }
    llama_sampler_accept(grammar.get(), token);
    llama_sampler_accept(chain.get(), token);
    return token;
  }
};

class TinyModel {
 public:
  TinyModel() {
    setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
    auto backend = init_backend_once();
    EXPECT_TRUE(backend.has_value()) << (backend ? "" : backend.error());
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    model_.reset(llama_model_load_from_file(test::model_file("tiny-qwen2.gguf").c_str(), mp));
  }
  llama_model* model() const { return model_.get(); }
  const llama_vocab* vocab() const { return llama_model_get_vocab(model_.get()); }
  int32_t n_vocab() const { return llama_vocab_n_tokens(vocab()); }

 private:
  std::unique_ptr<llama_model, void (*)(llama_model*)> model_{nullptr, llama_model_free};
};

const TinyModel& tiny_model() {
  static const TinyModel model;
  return model;
}

const TokenPrefixes& tiny_prefixes() {
  static const TokenPrefixes prefixes(tiny_model().vocab());
  return prefixes;
}

Reference reference_for(const GenerationParams& p, const std::string& gbnf, uint32_t seed) {
  const TinyModel& m = tiny_model();
  Reference r{build_sampler_chain(p, m.n_vocab(), seed),
              SamplerPtr(llama_sampler_init_grammar(m.vocab(), gbnf.c_str(), "root"))};
  EXPECT_NE(r.grammar, nullptr);
  return r;
}

// The tiny model's own logits, each side fed back its own pick: one
// different pick ends the agreement.
TEST(EngineConstrainedSampler, PicksAsTheChainWithTheGrammarOnTheTinyModel) {
  const TinyModel& m = tiny_model();
  ASSERT_NE(m.model(), nullptr);
  const std::string prompt =
      "<|im_start|>user\nDescribe a fox as JSON.<|im_end|>\n<|im_start|>assistant\n";
  std::vector<llama_token> prompt_tokens(prompt.size() + 8);
  const int32_t n_prompt =
      llama_tokenize(m.vocab(), prompt.data(), static_cast<int32_t>(prompt.size()), prompt_tokens.data(),
                     static_cast<int32_t>(prompt_tokens.size()), false, true);
  ASSERT_GT(n_prompt, 0);
  prompt_tokens.resize(static_cast<size_t>(n_prompt));

  for (const GrammarCase& g : grammar_cases())
    for (const Setting& s : kSettings) {
      llama_context_params cp = llama_context_default_params();
      cp.n_ctx = 256;
      cp.n_threads = 2;
      cp.n_threads_batch = 2;
      std::unique_ptr<llama_context, void (*)(llama_context*)> ctx(llama_init_from_model(m.model(), cp),
                                                                   llama_free);
      ASSERT_NE(ctx, nullptr);
      std::vector<llama_token> tokens = prompt_tokens;
      ASSERT_EQ(
          llama_decode(ctx.get(), llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()))), 0);
      Reference reference = reference_for(s.params, g.gbnf, 77);
      TokenSampler sampler(s.params, m.n_vocab(), 77);
      ASSERT_TRUE(sampler.constrain(m.vocab(), g.gbnf, &tiny_prefixes()).has_value()) << g.name;
      std::vector<llama_token> want;
      std::vector<llama_token> got;
      for (int step = 0; step < 32; ++step) {
        const llama_token a = reference.pick(llama_get_logits_ith(ctx.get(), -1), m.n_vocab());
        const llama_token b = sampler.sample(ctx.get());
        want.push_back(a);
        got.push_back(b);
        if (a != b || llama_vocab_is_eog(m.vocab(), a)) break;
        llama_token next = a;
        ASSERT_EQ(llama_decode(ctx.get(), llama_batch_get_one(&next, 1)), 0);
      }
      EXPECT_EQ(got, want) << g.name << ", " << s.name << ", first different at step " << got.size() - 1;
    }
}

// Logits shaped to try the orders: few distinct values, so the largest tie
// and the greedy pick is the first allowed by id among them; a spread; and
// a few tokens far ahead, none of them likely allowed.
enum class Shape { coarse, spread, peaked };

std::vector<float> shaped_logits(std::mt19937& rng, int32_t n, Shape shape) {
  std::normal_distribution<float> noise(0.0f, 2.0f);
  std::uniform_int_distribution<int> level(-3, 3);
  std::uniform_int_distribution<int32_t> any(0, n - 1);
  std::vector<float> out(static_cast<size_t>(n));
  for (auto& v : out) v = shape == Shape::coarse ? 0.5f * static_cast<float>(level(rng)) : noise(rng);
  if (shape == Shape::peaked) {
    for (int i = 0; i < 200; ++i) out[static_cast<size_t>(any(rng))] = 12.0f + 0.01f * static_cast<float>(i);
  }
  return out;
}

TEST(EngineConstrainedSampler, PicksAsTheChainWithTheGrammarOnShapedLogits) {
  const TinyModel& m = tiny_model();
  ASSERT_NE(m.model(), nullptr);
  const int32_t n = m.n_vocab();
  for (const Shape shape : {Shape::coarse, Shape::spread, Shape::peaked})
    for (const GrammarCase& g : grammar_cases())
      for (const Setting& s : kSettings) {
        Reference reference = reference_for(s.params, g.gbnf, 4242);
        TokenSampler sampler(s.params, n, 4242);
        ASSERT_TRUE(sampler.constrain(m.vocab(), g.gbnf, &tiny_prefixes()).has_value()) << g.name;
        std::mt19937 rng(31);
        for (int step = 0; step < 8; ++step) {
          std::vector<float> logits = shaped_logits(rng, n, shape);
          const std::vector<float> before = logits;
          const llama_token want = reference.pick(logits.data(), n);
          ASSERT_EQ(sampler.sample(logits.data(), 2), want)
              << g.name << ", " << s.name << ", shape " << static_cast<int>(shape) << ", step " << step;
          ASSERT_EQ(logits, before) << g.name << ", " << s.name << ": the logits are handed back untouched";
          if (llama_vocab_is_eog(m.vocab(), want)) break;
        }
      }
}

// At every step of a seeded walk through each grammar (mid-character states
// included), the tokens refused through prefix tokens are the ones the
// grammar refuses when asked about the whole vocabulary.
TEST(EngineConstrainedSampler, PrefixTokensRefuseWhatTheGrammarRefuses) {
  const TinyModel& m = tiny_model();
  ASSERT_NE(m.model(), nullptr);
  const int32_t n = m.n_vocab();
  for (const GrammarCase& g : grammar_cases()) {
    SamplerPtr asked(llama_sampler_init_grammar(m.vocab(), g.gbnf.c_str(), "root"));
    SamplerPtr whole(llama_sampler_init_grammar(m.vocab(), g.gbnf.c_str(), "root"));
    ASSERT_NE(asked, nullptr) << g.name;
    GrammarMask mask(asked.get(), g.gbnf, &tiny_prefixes());
    std::mt19937 rng(5);
    for (int step = 0; step < 30; ++step) {
      std::vector<llama_token_data> by_mask(static_cast<size_t>(n));
      std::vector<llama_token_data> by_grammar(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) by_mask[static_cast<size_t>(i)] = by_grammar[static_cast<size_t>(i)] = {i, 1.0f, 0.0f};
      llama_token_data_array a{by_mask.data(), by_mask.size(), -1, false};
      llama_token_data_array b{by_grammar.data(), by_grammar.size(), -1, false};
      mask.refuse(a);
      llama_sampler_apply(whole.get(), &b);
      std::vector<llama_token> allowed;
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_EQ(by_mask[static_cast<size_t>(i)].logit, by_grammar[static_cast<size_t>(i)].logit)
            << g.name << ", step " << step << ", token " << i << " '" << tiny_prefixes().piece(i) << "'";
        if (by_grammar[static_cast<size_t>(i)].logit != kMinusInf) allowed.push_back(i);
      }
      if (allowed.empty()) break;
      // Mostly the shortest texts, which walk into the middle of characters.
      std::uniform_int_distribution<size_t> any(0, allowed.size() - 1);
      llama_token next = allowed[any(rng)];
      for (int k = 0; k < 3; ++k) {
        const llama_token other = allowed[any(rng)];
        if (tiny_prefixes().piece(other).size() < tiny_prefixes().piece(next).size()) next = other;
      }
      llama_sampler_accept(asked.get(), next);
      llama_sampler_accept(whole.get(), next);
      if (llama_vocab_is_eog(m.vocab(), next)) break;
    }
  }
}

// Where the grammar expects the opening of an object, the tokens its refusal
// of their prefixes leaves to ask about are a small part of the vocabulary.
TEST(EngineConstrainedSampler, FewTokensAreAskedAboutWhereTheGrammarIsNarrow) {
  const TinyModel& m = tiny_model();
  ASSERT_NE(m.model(), nullptr);
  const int32_t n = m.n_vocab();
  const std::string gbnf = grammar_cases()[0].gbnf;
  SamplerPtr grammar(llama_sampler_init_grammar(m.vocab(), gbnf.c_str(), "root"));
  ASSERT_NE(grammar, nullptr);
  GrammarMask mask(grammar.get(), gbnf, &tiny_prefixes());
  std::vector<llama_token_data> all(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) all[static_cast<size_t>(i)] = {i, 1.0f, 0.0f};
  llama_token_data_array cur{all.data(), all.size(), -1, false};
  mask.refuse(cur);
  EXPECT_LT(mask.tokens_asked(), static_cast<uint64_t>(n) / 50);
}

TEST(EngineConstrainedSampler, GrammarTextsAreReadForTokensAndWideExclusions) {
  struct Case {
    const char* gbnf;
    bool names_tokens;
    bool excludes_beyond_ascii;
  };
  const Case cases[] = {
      {"root ::= \"a\" [b-c]*", false, false},
      {"root ::= \"<tag>\" [<>]+ # a comment with <[12]> and [^é]\n", false, false},
      {"root ::= \"\\\"<\" x\nx ::= [\\]<]", false, false},
      {"root ::= \"a\" <[12]>", true, false},
      {"root ::= !<[12]>*", true, false},
      {"root ::= x\nx ::= <|im_end|>", true, false},
      {"root ::= [^\"\\\\\\x7F\\x00-\\x1F]*", false, false},
      {"root ::= [^」\\n]+", false, true},
      {"root ::= [^\\x80-\\xFF]", false, true},
      {"root ::= [^\\u00e9]", false, true},
      {"root ::= [^a] [é]", false, false},
  };
  for (const Case& c : cases) {
    const GrammarTraits traits = grammar_traits(c.gbnf);
    EXPECT_EQ(traits.names_tokens, c.names_tokens) << c.gbnf;
    EXPECT_EQ(traits.excludes_beyond_ascii, c.excludes_beyond_ascii) << c.gbnf;
  }
}

}  // namespace
}  // namespace ardvex::llamacpp
