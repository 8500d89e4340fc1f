// TokenSampler against the llama.cpp sampler chain it stands in for: the
// same settings and seed must pick the same tokens, step after step.
#include "sampling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "backend_init.hpp"
#include "cell_fixture.hpp"
#include "libm_expf.hpp"
#include "llama.h"

namespace ardvex::llamacpp {
namespace {

struct Setting {
  const char* name;
  float temperature;
  float top_p;
  int32_t top_k;
  int32_t repeat_last_n;
  float repeat_penalty;
  float presence_penalty = 0.0f;
  float frequency_penalty = 0.0f;
  std::vector<std::pair<int32_t, float>> logit_bias = {};
  float min_p = 0.0f;
};

// Greedy and seeded sampling, with the default penalty, none, a short window
// that wraps many times, and a penalty below 1 that raises repeated tokens.
const std::vector<Setting> kSettings = {
    {"greedy, default penalty", 0.0f, 1.0f, 0, 64, 1.1f},
    {"greedy, no penalty", 0.0f, 1.0f, 0, 64, 1.0f},
    {"greedy, window of 3, strong penalty", 0.0f, 1.0f, 0, 3, 3.0f},
    {"greedy, penalty below one", 0.0f, 1.0f, 0, 16, 0.5f},
    {"greedy, penalty window off", 0.0f, 1.0f, 0, 0, 1.5f},
    {"seeded, top-p, default penalty", 0.8f, 0.9f, 0, 64, 1.1f},
    {"seeded, top-k and top-p, window of 5", 1.0f, 0.95f, 40, 5, 1.3f},
    {"seeded, no penalty", 0.7f, 1.0f, 0, 64, 1.0f},
    {"greedy, presence and frequency penalties", 0.0f, 1.0f, 0, 64, 1.0f, 0.8f, 0.6f},
    {"greedy, repetition penalty and negative presence", 0.0f, 1.0f, 0, 8, 1.3f, -0.5f, 0.0f},
    {"greedy, a banned and a favoured token", 0.0f, 1.0f, 0, 64, 1.1f, 0.0f, 0.0f, {{1, -100.0f}, {2, 3.0f}}},
    {"seeded, bias and both penalties", 0.9f, 0.95f, 20, 16, 1.2f, 0.5f, 1.0f, {{3, -100.0f}, {0, 1.5f}}},
    {"seeded, min-p alone", 1.0f, 1.0f, 0, 64, 1.0f, 0.0f, 0.0f, {}, 0.3f},
    {"seeded, top-k, top-p and min-p", 0.8f, 0.9f, 30, 16, 1.1f, 0.0f, 0.0f, {}, 0.05f},
};

GenerationParams params_of(const Setting& s) {
  GenerationParams p;
  p.temperature = s.temperature;
  p.top_p = s.top_p;
  p.top_k = s.top_k;
  p.repeat_last_n = s.repeat_last_n;
  p.repeat_penalty = s.repeat_penalty;
  p.presence_penalty = s.presence_penalty;
  p.frequency_penalty = s.frequency_penalty;
  p.logit_bias = s.logit_bias;
  p.min_p = s.min_p;
  return p;
}

// What llama_sampler_sample does with a chain on a plain logits array.
llama_token chain_pick(llama_sampler* chain, const std::vector<float>& logits) {
  std::vector<llama_token_data> cur(logits.size());
  for (size_t i = 0; i < logits.size(); ++i) cur[i] = {static_cast<llama_token>(i), logits[i], 0.0f};
  llama_token_data_array arr{cur.data(), cur.size(), -1, false};
  llama_sampler_apply(chain, &arr);
  const llama_token token = arr.data[arr.selected].id;
  llama_sampler_accept(chain, token);
  return token;
}

// Logits with few distinct values, so ties between the largest are common,
// and now and then a NaN.
std::vector<float> coarse_logits(std::mt19937& rng, size_t n) {
  std::uniform_int_distribution<int> level(-4, 4);
  std::uniform_int_distribution<int> odd(0, 499);
  std::vector<float> out(n);
  for (auto& v : out) {
    v = odd(rng) == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.5f * static_cast<float>(level(rng));
  }
  return out;
}

TEST(EngineSampler, MatchesTheChainOnTiesAndRepeats) {
  // One short vocabulary, and one that spans several of the arg-max blocks.
  for (const size_t kVocab : {size_t{300}, size_t{5000}})
    for (const auto& s : kSettings) {
      const GenerationParams p = params_of(s);
      SamplerPtr chain = build_sampler_chain(p, static_cast<int32_t>(kVocab), 1234);
      TokenSampler sampler(p, static_cast<int32_t>(kVocab), 1234);
      std::mt19937 rng(7);
      for (int step = 0; step < 400; ++step) {
        std::vector<float> logits = coarse_logits(rng, kVocab);
        if (step % 50 == 7) logits[0] = std::numeric_limits<float>::quiet_NaN();  // greedy keeps token 0
        if (step % 50 == 9) logits.assign(kVocab, -std::numeric_limits<float>::infinity());
        if (step % 50 == 11) logits[kVocab - 1] = 9.0f;  // the last entry alone leads
        if (step % 50 == 13) {
          // The same largest value at the end of one block and the start of the next.
          logits[1023 % kVocab] = 9.0f;
          logits[1024 % kVocab] = 9.0f;
        }
        const std::vector<float> before = logits;
        const llama_token want = chain_pick(chain.get(), logits);
        const llama_token got = sampler.sample(logits.data());
        ASSERT_EQ(got, want) << s.name << ", step " << step;
        for (size_t i = 0; i < kVocab; ++i) {
          // The logits are handed back untouched (NaN compares unequal to itself).
          ASSERT_TRUE(logits[i] == before[i] || (std::isnan(logits[i]) && std::isnan(before[i])))
              << s.name << ", step " << step << ", logit " << i;
        }
      }
    }
}

// Logits shaped as real vocabularies see them, at a size where llama.cpp's
// top-p takes its long-list path.
enum class Shape { flat, peaked, coarse, grid, masked };

std::vector<float> shaped_logits(std::mt19937& rng, size_t n, Shape shape) {
  std::normal_distribution<float> noise(0.0f, shape == Shape::flat ? 0.4f : 1.5f);
  std::uniform_int_distribution<int> level(-3, 3);
  std::uniform_int_distribution<size_t> any(0, n - 1);
  std::vector<float> out(n);
  for (auto& v : out) v = shape == Shape::coarse ? 0.25f * static_cast<float>(level(rng)) : noise(rng);
  if (shape == Shape::grid) {
    // Now and then two tokens share a logit, as a real model's often do.
    for (auto& v : out) v = std::round(v * 65536.0f) / 65536.0f;
  }
  if (shape == Shape::peaked) {
    for (int i = 0; i < 6; ++i) out[any(rng)] = 9.0f + static_cast<float>(i) * 0.7f;
  }
  if (shape == Shape::masked) {
    // What a grammar leaves: most tokens not allowed.
    for (size_t i = 0; i < n; ++i) {
      if (i % 7 != 3) out[i] = -std::numeric_limits<float>::infinity();
    }
  }
  return out;
}

// The sampler against llama.cpp's own chain token for token on long
// vocabularies: a nucleus of most of the vocabulary (flat), of a few tokens
// (peaked), equal logits across the nucleus's edge (coarse), equal logits
// here and there (grid), and a list most of which is -inf (masked). Where equal logits meet at the drawn
// place, llama.cpp's order decides, and the sampler must follow it.
TEST(EngineSampler, NucleusMatchesTheChainOnLongVocabularies) {
  struct Case {
    const char* name;
    Shape shape;
    float temperature;
    float top_p;
    int32_t top_k = 0;
    std::vector<std::pair<int32_t, float>> logit_bias = {};
    float presence = 0.0f;
  };
  const std::vector<Case> cases = {
      {"flat, the defaults", Shape::flat, 0.7f, 0.9f},
      {"flat, temperature alone", Shape::flat, 0.8f, 1.0f},
      {"flat, top-p near one", Shape::flat, 1.0f, 0.999f},
      {"flat, top-p 0", Shape::flat, 0.7f, 0.0f},
      {"flat, top-k before top-p", Shape::flat, 0.7f, 0.9f, 40},
      {"flat, a favoured and a banned token", Shape::flat, 0.7f, 0.9f, 0, {{5, 4.0f}, {6, -100.0f}}},
      {"flat, presence penalty", Shape::flat, 0.9f, 0.5f, 0, {}, 0.7f},
      {"peaked, the defaults", Shape::peaked, 0.7f, 0.9f},
      {"peaked, hot", Shape::peaked, 1.5f, 0.95f},
      {"coarse, ties at the edge", Shape::coarse, 0.7f, 0.9f},
      {"coarse, top-p 0", Shape::coarse, 0.7f, 0.0f},
      {"coarse, a tie raised above the rest", Shape::coarse, 1.0f, 0.3f, 0, {{10, 2.0f}, {11, 2.0f}}},
      {"grid, the defaults", Shape::grid, 0.7f, 0.9f},
      {"grid, a narrow nucleus", Shape::grid, 0.8f, 0.2f},
      {"masked, the defaults", Shape::masked, 0.7f, 0.9f},
  };
  constexpr size_t kVocab = 40000;
  for (const Case& c : cases) {
    GenerationParams p;
    p.temperature = c.temperature;
    p.top_p = c.top_p;
    p.top_k = c.top_k;
    p.logit_bias = c.logit_bias;
    p.presence_penalty = c.presence;
    p.n_ctx = 512;
    SamplerPtr chain = build_sampler_chain(p, static_cast<int32_t>(kVocab), 4321);
    // One thread, and the list shared out over two.
    TokenSampler alone(p, static_cast<int32_t>(kVocab), 4321);
    TokenSampler shared(p, static_cast<int32_t>(kVocab), 4321);
    std::mt19937 rng(11);
    for (int step = 0; step < 300; ++step) {
      std::vector<float> logits = shaped_logits(rng, kVocab, c.shape);
      if (step % 60 == 17) logits[3] = std::numeric_limits<float>::quiet_NaN();
      const std::vector<float> before = logits;
      const llama_token want = chain_pick(chain.get(), logits);
      ASSERT_EQ(alone.sample(logits.data(), 1), want) << c.name << ", step " << step;
      ASSERT_EQ(shared.sample(logits.data(), 2), want) << c.name << ", step " << step << ", two threads";
      ASSERT_EQ(std::memcmp(logits.data(), before.data(), kVocab * sizeof(float)), 0) << c.name;
    }
  }
}

// On a full-size vocabulary of distinct logits the sampler decides nearly
// every pick itself (the rest it leaves to llama.cpp's own top-p, which
// costs a sort of the vocabulary), on one thread and on several, and the
// picks are the chain's.
TEST(EngineSampler, NucleusDecidesNearlyEveryPickItself) {
  if (!libm_expf_lanes_usable()) GTEST_SKIP() << "no AVX2/FMA or another expf: every pick is llama.cpp's";
  constexpr size_t kVocab = 151936;
  struct Case {
    const char* name;
    Shape shape;
    int threads;
    float top_p = 0.9f;
  };
  const Case cases[] = {
      {"flat, one thread", Shape::flat, 1},
      {"flat, four threads", Shape::flat, 4},
      {"peaked, three threads", Shape::peaked, 3},
      {"flat, top-p 1 (the whole list drawn from)", Shape::flat, 4, 1.0f},
      {"peaked, top-p 1, one thread", Shape::peaked, 1, 1.0f},
  };
  for (const Case& c : cases) {
    GenerationParams p;
    p.temperature = 0.7f;
    p.top_p = c.top_p;
    p.repeat_penalty = 1.0f;
    SamplerPtr chain = build_sampler_chain(p, static_cast<int32_t>(kVocab), 77);
    NucleusSampler nucleus(p.top_p, p.temperature, 77);
    std::mt19937 rng(3);
    constexpr int kSteps = 120;
    for (int step = 0; step < kSteps; ++step) {
      const std::vector<float> logits = shaped_logits(rng, kVocab, c.shape);
      ASSERT_EQ(nucleus.pick(logits.data(), static_cast<int32_t>(kVocab), c.threads), chain_pick(chain.get(), logits))
          << c.name << ", step " << step;
    }
    EXPECT_LE(nucleus.handed_over(), static_cast<uint64_t>(kSteps / 20)) << c.name;
  }
}

// llama.cpp's top-p arithmetic: the softmax as its float sum in token order
// divides it, then the float running sum of the probabilities in descending
// order, entry k after the k + 1 largest.
std::vector<float> top_p_running_sums(const std::vector<float>& logits) {
  const float largest = *std::max_element(logits.begin(), logits.end());
  std::vector<float> p(logits.size());
  float sum = 0.0f;
  for (size_t i = 0; i < logits.size(); ++i) {
    p[i] = expf(logits[i] - largest);
    sum += p[i];
  }
  for (float& v : p) v /= sum;
  std::vector<size_t> order(logits.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return logits[a] > logits[b]; });
  std::vector<float> running(order.size());
  float at = 0.0f;
  for (size_t k = 0; k < order.size(); ++k) running[k] = at += p[order[k]];
  return running;
}

// With top-p set to exactly one of llama.cpp's own running sums, a sum off
// by one spacing anywhere before the cut moves the cut by a token, and on a
// flat list that moves the draw: every bit of the sum must be llama.cpp's,
// including where a probability falls exactly half-way between two spacings
// and the sum's last bit so far decides it.
TEST(EngineSampler, NucleusCutsWhereTheFloatSumReachesTopP) {
  if (!libm_expf_lanes_usable()) GTEST_SKIP() << "no AVX2/FMA or another expf: every pick is llama.cpp's";
  constexpr size_t kVocab = 151936;
  struct Case {
    Shape shape;
    int threads;
  };
  // On the grid equal logits are common, half-way ones among them.
  for (const Case c : {Case{Shape::flat, 1}, Case{Shape::flat, 4}, Case{Shape::grid, 3}}) {
    const int threads = c.threads;
    std::mt19937 rng(11);
    // Cuts from early in the descending order, where the running sum is
    // small and half-way probabilities are common, to past the middle.
    std::uniform_real_distribution<double> place(std::log(64.0), std::log(kVocab / 2.0));
    uint64_t handed_over = 0;
    constexpr int kSteps = 40;
    for (int step = 0; step < kSteps; ++step) {
      const std::vector<float> logits = shaped_logits(rng, kVocab, c.shape);
      GenerationParams p;
      p.temperature = 0.7f;
      p.top_p = top_p_running_sums(logits)[static_cast<size_t>(std::exp(place(rng)))];
      p.repeat_penalty = 1.0f;
      const auto seed = static_cast<uint32_t>(100 + step);
      SamplerPtr chain = build_sampler_chain(p, static_cast<int32_t>(kVocab), seed);
      NucleusSampler nucleus(p.top_p, p.temperature, seed);
      ASSERT_EQ(nucleus.pick(logits.data(), static_cast<int32_t>(kVocab), threads), chain_pick(chain.get(), logits))
          << threads << " threads, step " << step << ", top-p " << p.top_p;
      handed_over += nucleus.handed_over();
    }
    // Otherwise llama.cpp's own top-p would have made the picks compared.
    EXPECT_LE(handed_over, static_cast<uint64_t>(kSteps / 8)) << threads << " threads";
  }
}

// Logits a model gives where one token is all but certain, over a
// full-size vocabulary: `lead` is the certain token's logit, every other
// one is 0 (as a steered model's are); or a narrow spread (sd 0.16, the
// random tiny model's) for a request to bias tokens away.
enum class Lead { confident, underflowing, tied_at_the_cut, narrow };

std::vector<float> lead_logits(std::mt19937& rng, size_t n, Lead lead) {
  std::vector<float> out(n, 0.0f);
  if (lead == Lead::narrow) {
    std::normal_distribution<float> noise(0.0f, 0.16f);
    for (auto& v : out) v = noise(rng);
    return out;
  }
  // 20: the others' probabilities add up to 3e-4; 127.68 (the steered test
  // model's): they are 0; ln(n − 1): the others hold half the mass, so top-p
  // 0.9 cuts inside their tie.
  const float value = lead == Lead::confident      ? 20.0f
                      : lead == Lead::underflowing ? 127.68f
                                                   : std::log(static_cast<float>(n - 1));
  out[std::uniform_int_distribution<size_t>(0, n - 1)(rng)] = value;
  return out;
}

struct LeadCase {
  const char* name;
  Lead lead;
  std::vector<std::pair<int32_t, float>> logit_bias = {};
  bool linear = true;  // picks sort only a few tokens each
};

const std::vector<LeadCase> kLeadCases = {
    {"one token with all the mass, the rest tied", Lead::confident},
    {"the rest underflowing", Lead::underflowing},
    // Where the draw lands in the tie llama.cpp's own sort decides the token,
    // so its sort is run there.
    {"a large tied block at the cut", Lead::tied_at_the_cut, {}, false},
    {"two tokens biased away", Lead::narrow, {{5, -100.0f}, {77777, -100.0f}}},
};

// What the sampling members of requests come to: the defaults (with their
// repetition penalty), a temperature alone, a temperature with top-p, and
// top-p 1.
struct LeadSetting {
  const char* name;
  float temperature;
  float top_p;
  float repeat_penalty;
};
const LeadSetting kLeadSettings[] = {
    {"defaults", 0.7f, 0.9f, 1.1f},
    {"temperature 0.8", 0.8f, 0.9f, 1.1f},
    {"temperature 0.7, top-p 0.9", 0.7f, 0.9f, 1.0f},
    {"top-p 1", 0.8f, 1.0f, 1.0f},
};

// Token for token with llama.cpp's chain (same seed, each side fed back its
// own pick) on one thread and shared out over four.
TEST(EngineSampler, SameTokensAsTheChainWhereOneTokenLeads) {
  constexpr size_t kVocab = 151936;
  for (const LeadCase& c : kLeadCases)
    for (const LeadSetting& s : kLeadSettings) {
      GenerationParams p;
      p.temperature = s.temperature;
      p.top_p = s.top_p;
      p.repeat_penalty = s.repeat_penalty;
      p.logit_bias = c.logit_bias;
      SamplerPtr chain = build_sampler_chain(p, static_cast<int32_t>(kVocab), 2024);
      TokenSampler alone(p, static_cast<int32_t>(kVocab), 2024);
      TokenSampler shared(p, static_cast<int32_t>(kVocab), 2024);
      std::mt19937 rng(17);
      for (int step = 0; step < 40; ++step) {
        std::vector<float> logits = lead_logits(rng, kVocab, c.lead);
        const llama_token want = chain_pick(chain.get(), logits);
        ASSERT_EQ(alone.sample(logits.data(), 1), want) << c.name << ", " << s.name << ", step " << step;
        ASSERT_EQ(shared.sample(logits.data(), 4), want)
            << c.name << ", " << s.name << ", step " << step << ", four threads";
      }
    }
}

// The same picks decided by adding up buckets, not by gathering and sorting
// the tie below the leading token (or the whole list, handed over to
// llama.cpp's top-p): what keeps them as cheap as on a spread of logits.
TEST(EngineSampler, NucleusSortsFewTokensWhereOneTokenLeads) {
  if (!libm_expf_lanes_usable()) GTEST_SKIP() << "no AVX2/FMA or another expf: every pick is llama.cpp's";
  constexpr size_t kVocab = 151936;
  constexpr int kSteps = 30;
  for (const LeadCase& c : kLeadCases) {
    if (!c.linear) continue;
    for (const int threads : {1, 4}) {
      for (const float top_p : {0.9f, 1.0f}) {
        SamplerPtr chain =
            build_sampler_chain(GenerationParams{.temperature = 0.8f, .top_p = top_p}, kVocab, 5);
        NucleusSampler nucleus(top_p, 0.8f, 5);
        std::mt19937 rng(23);
        for (int step = 0; step < kSteps; ++step) {
          std::vector<float> logits = lead_logits(rng, kVocab, c.lead);
          for (const auto& [token, bias] : c.logit_bias) logits[static_cast<size_t>(token)] += bias;
          ASSERT_EQ(nucleus.pick(logits.data(), static_cast<int32_t>(kVocab), threads),
                    chain_pick(chain.get(), logits))
              << c.name << ", top-p " << top_p << ", step " << step;
        }
        EXPECT_EQ(nucleus.handed_over(), 0u)
            << c.name << ", top-p " << top_p << ", " << threads << " threads";
        // A flat list of distinct logits sorts a few hundred per pick.
        EXPECT_LE(nucleus.tokens_sorted(), kSteps * kVocab / 100)
            << c.name << ", top-p " << top_p << ", " << threads << " threads";
      }
    }
  }
}

// The tiny model's real logits over its full vocabulary: each side feeds
// back what it sampled, so one different pick ends the agreement.
TEST(EngineSampler, SameTokensAsTheChainOnTheTinyModel) {
  setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
  auto backend = init_backend_once();
  ASSERT_TRUE(backend.has_value()) << backend.error();
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  std::unique_ptr<llama_model, void (*)(llama_model*)> model(
      llama_model_load_from_file(test::model_file("tiny-qwen2.gguf").c_str(), mp), llama_model_free);
  ASSERT_NE(model, nullptr);
  const llama_vocab* vocab = llama_model_get_vocab(model.get());
  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  const std::string prompt =
      "<|im_start|>user\nTell me a story about a fox<|im_end|>\n<|im_start|>assistant\n";
  std::vector<llama_token> prompt_tokens(prompt.size() + 8);
  const int32_t n_prompt =
      llama_tokenize(vocab, prompt.data(), static_cast<int32_t>(prompt.size()), prompt_tokens.data(),
                     static_cast<int32_t>(prompt_tokens.size()), false, true);
  ASSERT_GT(n_prompt, 0);
  prompt_tokens.resize(static_cast<size_t>(n_prompt));

  for (const auto& s : kSettings) {
    llama_context_params cp = llama_context_default_params();
    cp.n_ctx = 512;
    cp.n_threads = 2;
    cp.n_threads_batch = 2;
    std::unique_ptr<llama_context, void (*)(llama_context*)> ctx(llama_init_from_model(model.get(), cp),
                                                                 llama_free);
    ASSERT_NE(ctx, nullptr);
    std::vector<llama_token> tokens = prompt_tokens;
    ASSERT_EQ(
        llama_decode(ctx.get(), llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size()))), 0);
    const GenerationParams p = params_of(s);
    SamplerPtr chain = build_sampler_chain(p, n_vocab, 99);
    TokenSampler sampler(p, n_vocab, 99);
    std::vector<llama_token> want;
    std::vector<llama_token> got;
    for (int step = 0; step < 120; ++step) {
      // The chain only reads the logits; the sampler puts back what it changes.
      const llama_token a = llama_sampler_sample(chain.get(), ctx.get(), -1);
      const llama_token b = sampler.sample(ctx.get());
      want.push_back(a);
      got.push_back(b);
      if (a != b) break;
      llama_token next = a;
      ASSERT_EQ(llama_decode(ctx.get(), llama_batch_get_one(&next, 1)), 0);
    }
    EXPECT_EQ(got, want) << s.name << ", first different at step " << got.size() - 1;
  }
}

TEST(EngineSampler, PenaltyChangesWhatGreedyPicks) {
  // Token 2 leads; once picked, the penalty over a window of one token hands
  // the lead to token 1, and back once 2 has left the window.
  std::vector<float> logits = {0.0f, 1.5f, 2.0f, -1.0f};
  GenerationParams p;
  p.repeat_last_n = 1;
  p.repeat_penalty = 2.0f;
  TokenSampler sampler(p, 4, 0);
  std::vector<llama_token> picks;
  for (int i = 0; i < 6; ++i) picks.push_back(sampler.sample(logits.data()));
  EXPECT_EQ(picks, (std::vector<llama_token>{2, 1, 2, 1, 2, 1}));
}

TEST(EngineSampler, BiasAndPenaltiesChangeWhatGreedyPicks) {
  const std::vector<float> logits = {0.0f, 1.5f, 2.0f, -1.0f};
  struct Case {
    const char* name;
    float presence;
    float frequency;
    std::vector<std::pair<int32_t, float>> bias;
    std::vector<llama_token> picks;
  };
  const std::vector<Case> cases = {
      {"nothing asked", 0.0f, 0.0f, {}, {2, 2, 2, 2, 2, 2}},
      {"the leader banned", 0.0f, 0.0f, {{2, -100.0f}}, {1, 1, 1, 1, 1, 1}},
      {"the last favoured", 0.0f, 0.0f, {{3, 3.5f}}, {3, 3, 3, 3, 3, 3}},
      // Once for being there, however often.
      {"presence", 1.0f, 0.0f, {}, {2, 1, 2, 2, 2, 2}},
      // Once more for every time.
      {"frequency", 0.0f, 0.4f, {}, {2, 2, 1, 2, 1, 2}},
  };
  for (const Case& c : cases) {
    GenerationParams p;
    p.presence_penalty = c.presence;
    p.frequency_penalty = c.frequency;
    p.logit_bias = c.bias;
    TokenSampler sampler(p, 4, 0);
    std::vector<llama_token> picks;
    std::vector<float> step = logits;
    for (size_t i = 0; i < c.picks.size(); ++i) picks.push_back(sampler.sample(step.data()));
    EXPECT_EQ(picks, c.picks) << c.name;
  }
}

TEST(EngineSampler, LogprobsNameTheLikeliestInOrder) {
  const std::vector<float> logits = {0.0f, 3.0f, 1.0f, 3.0f, -2.0f, 2.0f};
  double sum = 0.0;
  for (const float l : logits) sum += std::exp(static_cast<double>(l) - 3.0);
  const double log_sum = std::log(sum) + 3.0;
  struct Case {
    uint32_t top;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {"t1"}},
      {3, {"t1", "t3", "t5"}},  // equal logits in token order
      {10, {"t1", "t3", "t5", "t2", "t0", "t4"}},
  };
  for (const Case& c : cases) {
    const TokenLogprob got = token_logprob(logits.data(), static_cast<int32_t>(logits.size()), 2, "two", c.top,
                                           [](llama_token t) { return "t" + std::to_string(t); });
    EXPECT_EQ(got.bytes, "two");
    EXPECT_NEAR(got.logprob, 1.0 - log_sum, 1e-6);
    ASSERT_EQ(got.top.size(), c.names.size()) << c.top;
    for (size_t i = 0; i < c.names.size(); ++i) {
      EXPECT_EQ(got.top[i].first, c.names[i]) << c.top << " at " << i;
      const int id = std::stoi(c.names[i].substr(1));
      EXPECT_NEAR(got.top[i].second, logits[static_cast<size_t>(id)] - log_sum, 1e-6);
    }
  }
}

TEST(EngineSampler, LogitBiasOutsideTheVocabularyIsRefused) {
  GenerationParams p;
  p.logit_bias = {{3, -100.0f}};
  EXPECT_EQ(logit_bias_refusal(p, 4), std::nullopt);
  for (const int32_t token : {4, -1}) {
    p.logit_bias = {{0, 1.0f}, {token, -100.0f}};
    const auto refusal = logit_bias_refusal(p, 4);
    ASSERT_TRUE(refusal.has_value()) << token;
    EXPECT_NE(refusal->find(std::to_string(token)), std::string::npos) << *refusal;
  }
}

TEST(EngineSampler, NonFiniteLogitsAreFoundAnywhere) {
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const int32_t n : {1, 15, 16, 17, 1000}) {
    std::vector<float> logits(static_cast<size_t>(n), 1.0f);
    logits[0] = -std::numeric_limits<float>::max();  // large but finite
    EXPECT_FALSE(any_non_finite(logits.data(), n)) << n;
    for (const int32_t at : {0, n / 2, n - 1}) {
      for (const float b : bad) {
        std::vector<float> broken = logits;
        broken[static_cast<size_t>(at)] = b;
        EXPECT_TRUE(any_non_finite(broken.data(), n)) << n << " at " << at << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace ardvex::llamacpp
