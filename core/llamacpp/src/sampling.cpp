#include "sampling.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "text_util.hpp"

namespace ardvex::llamacpp {

namespace {

// The logit bias, then the presence and frequency penalties over the whole
// answer (the context it may fill), as llama.cpp's own samplers apply them.
void add_adjustments(llama_sampler* chain, const GenerationParams& p, int32_t n_vocab) {
  if (!p.logit_bias.empty()) {
    std::vector<llama_logit_bias> bias;
    bias.reserve(p.logit_bias.size());
    for (const auto& [token, value] : p.logit_bias) bias.push_back({token, value});
    llama_sampler_chain_add(
        chain, llama_sampler_init_logit_bias(n_vocab, static_cast<int32_t>(bias.size()), bias.data()));
  }
  if (p.presence_penalty != 0.0f || p.frequency_penalty != 0.0f) {
    const auto window = static_cast<int32_t>(std::max<uint32_t>(p.n_ctx, 1));
    llama_sampler_chain_add(
        chain, llama_sampler_init_penalties(n_vocab, window, 1.0f, p.frequency_penalty, p.presence_penalty));
  }
}

}  // namespace

std::optional<std::string> logit_bias_refusal(const GenerationParams& p, int32_t n_vocab) {
  for (const auto& [token, value] : p.logit_bias) {
    if (token < 0 || token >= n_vocab) {
      return fmt::format("logit_bias 的 token id {} 超出该模型的词表（共 {} 个 token）", token, n_vocab);
    }
  }
  return std::nullopt;
}

SamplerPtr build_sampler_chain(const GenerationParams& p, int32_t n_vocab, uint32_t seed) {
  SamplerPtr chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  llama_sampler_chain_add(
      chain.get(), llama_sampler_init_penalties(n_vocab, p.repeat_last_n, p.repeat_penalty, 0.0f, 0.0f));
  add_adjustments(chain.get(), p, n_vocab);
  if (p.temperature > 0.0f) {  // false for NaN as well
    if (p.top_k > 0) llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(p.top_k));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(p.top_p, 1));
    if (p.min_p > 0.0f) llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(p.min_p, 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(p.temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(seed));
  } else {
    llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
  }
  return chain;
}

namespace {

// The greedy sampler's pick: the first of the largest logits, where a NaN in
// the first place wins and NaNs elsewhere never do. Blocks are reduced lane by
// lane (a loop the compiler turns into vector maxima), then the first block
// that reaches the maximum is searched for its first such entry.
llama_token first_largest(const float* v, int32_t n) {
  if (n <= 0 || std::isnan(v[0])) return 0;
  constexpr int32_t kLanes = 16;
  constexpr int32_t kBlock = 1024;
  float best = v[0];
  int32_t best_block = 0;
  for (int32_t start = 0; start < n; start += kBlock) {
    const int32_t end = std::min(n, start + kBlock);
    float lane[kLanes];
    std::fill(std::begin(lane), std::end(lane), -std::numeric_limits<float>::infinity());
    int32_t i = start;
    for (; i + kLanes <= end; i += kLanes) {
      for (int32_t j = 0; j < kLanes; ++j) lane[j] = v[i + j] > lane[j] ? v[i + j] : lane[j];
    }
    float m = lane[0];
    for (int32_t j = 1; j < kLanes; ++j) m = lane[j] > m ? lane[j] : m;
    for (; i < end; ++i) m = v[i] > m ? v[i] : m;
    if (m > best) {
      best = m;
      best_block = start;
    }
  }
  for (int32_t i = best_block; i < n; ++i) {
    if (v[i] == best) return i;
  }
  return 0;  // not reached: `best` is one of the values
}

// The first of the largest logits among candidates, as the greedy sampler takes it.
llama_token first_largest_candidate(const llama_token_data_array& cur) {
  size_t best = 0;
  for (size_t i = 1; i < cur.size; ++i) {
    if (cur.data[i].logit > cur.data[best].logit) best = i;
  }
  return cur.data[best].id;
}

// Whether `a` comes before `b` in descending order of logit, equal logits by
// id: the order in which the greedy sampler prefers tokens.
bool likelier(const llama_token_data& a, const llama_token_data& b) {
  return a.logit > b.logit || (a.logit == b.logit && a.id < b.id);
}

// The first `count` tokens of that order (NaNs left out), in it; one pass
// that keeps only what can still be among them.
void likeliest(const float* logits, int32_t n, size_t count, std::vector<llama_token_data>& out) {
  out.clear();
  bool trimmed = false;
  float floor = -std::numeric_limits<float>::infinity();
  for (int32_t i = 0; i < n; ++i) {
    const float v = logits[i];
    // Once trimmed, a later token equal to the floor comes after every kept one.
    if (trimmed ? !(v > floor) : std::isnan(v)) continue;
    out.push_back({i, v, 0.0f});
    if (out.size() == 2 * count) {
      std::nth_element(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count - 1), out.end(), likelier);
      out.resize(count);
      floor = out.back().logit;
      trimmed = true;
    }
  }
  std::sort(out.begin(), out.end(), likelier);
  if (out.size() > count) out.resize(count);
}

}  // namespace

TokenWindow::TokenWindow(int32_t size) : size_(std::max(size, 0)) {
  ring_.reserve(static_cast<size_t>(std::min(size_, 4096)));
}

void TokenWindow::bump(llama_token token, int by) {
  for (size_t i = 0; i < counts_.size(); ++i) {
    if (counts_[i].first != token) continue;
    counts_[i].second += by;
    if (counts_[i].second == 0) {
      counts_[i] = counts_.back();
      counts_.pop_back();
    }
    return;
  }
  counts_.emplace_back(token, by);
}

void TokenWindow::push(llama_token token) {
  if (size_ == 0) return;
  bump(token, 1);
  if (ring_.size() < static_cast<size_t>(size_)) {
    ring_.push_back(token);
    return;
  }
  bump(ring_[start_], -1);
  ring_[start_] = token;
  start_ = (start_ + 1) % ring_.size();
}

TokenSampler::TokenSampler(const GenerationParams& p, int32_t n_vocab, uint32_t seed)
    : n_vocab_(n_vocab), greedy_(!(p.temperature > 0.0f)) {
  // Each penalty sampler of the chain is a no-op under the same conditions.
  if (p.repeat_penalty != 1.0f) {
    repeat_penalty_ = p.repeat_penalty;
    repeats_ = TokenWindow(p.repeat_last_n);
  }
  if (p.presence_penalty != 0.0f || p.frequency_penalty != 0.0f) {
    presence_penalty_ = p.presence_penalty;
    frequency_penalty_ = p.frequency_penalty;
    answer_ = TokenWindow(static_cast<int32_t>(std::max<uint32_t>(p.n_ctx, 1)));
  }
  bias_.assign(p.logit_bias.begin(), p.logit_bias.end());
  if (greedy_) return;
  // A NaN top-p keeps everything but sorts the list: llama.cpp's chain then,
  // as for top-k and min-p, which the nucleus sampler does not apply.
  if (p.top_k <= 0 && !(p.min_p > 0.0f) && !std::isnan(p.top_p)) {
    nucleus_ = std::make_unique<NucleusSampler>(p.top_p, p.temperature, seed);
    return;
  }
  rest_.reset(llama_sampler_chain_init(llama_sampler_chain_default_params()));
  if (p.top_k > 0) llama_sampler_chain_add(rest_.get(), llama_sampler_init_top_k(p.top_k));
  llama_sampler_chain_add(rest_.get(), llama_sampler_init_top_p(p.top_p, 1));
  if (p.min_p > 0.0f) llama_sampler_chain_add(rest_.get(), llama_sampler_init_min_p(p.min_p, 1));
  llama_sampler_chain_add(rest_.get(), llama_sampler_init_temp(p.temperature));
  llama_sampler_chain_add(rest_.get(), llama_sampler_init_dist(seed));
}

// The penalty sampler's own arithmetic; its frequency and presence terms
// are zero here, so how often a token recurs in the window does not matter.
float TokenSampler::penalised(float logit) const {
  return logit <= 0 ? logit * repeat_penalty_ : logit / repeat_penalty_;
}

llama_token TokenSampler::sample(llama_context* ctx, int32_t idx) {
  return sample(llama_get_logits_ith(ctx, idx), llama_n_threads(ctx));
}

llama_token TokenSampler::sample(float* logits, int threads) {
  threads_ = threads;
  adjust(logits);
  llama_token token = pick(logits);
  // Most picks already fit. A greedy pick under the grammar is the first
  // allowed token in descending order, most often among the likeliest; a
  // sampled one needs all the tokens the grammar allows.
  if (grammar_ && !grammar_allows(token)) {
    const std::optional<llama_token> first = greedy_ ? first_allowed_greedy(logits) : std::nullopt;
    token = first ? *first : pick_allowed(logits);
  }
  restore(logits);
  if (grammar_) llama_sampler_accept(grammar_.get(), token);
  if (rest_) llama_sampler_accept(rest_.get(), token);
  accept(token);
  return token;
}

// In the chain's order: the repetition penalty, the bias, then the presence
// and frequency penalties. A token may be changed by several; restoring in
// reverse puts its first saved value, the original, back last.
void TokenSampler::adjust(float* logits) {
  saved_.clear();
  for (const auto& entry : repeats_.counts()) {
    const llama_token t = entry.first;
    saved_.emplace_back(t, logits[t]);
    logits[t] = penalised(logits[t]);
  }
  for (const auto& [t, bias] : bias_) {
    saved_.emplace_back(t, logits[t]);
    logits[t] += bias;
  }
  for (const auto& [t, count] : answer_.counts()) {
    saved_.emplace_back(t, logits[t]);
    logits[t] -= static_cast<float>(count) * frequency_penalty_ + static_cast<float>(count > 0) * presence_penalty_;
  }
}

void TokenSampler::restore(float* logits) const {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) logits[it->first] = it->second;
}

llama_token TokenSampler::pick(const float* logits) {
  if (greedy_) return first_largest(logits, n_vocab_);
  if (nucleus_) return nucleus_->pick(logits, n_vocab_, threads_);
  candidates_.resize(static_cast<size_t>(n_vocab_));
  for (int32_t i = 0; i < n_vocab_; ++i) candidates_[static_cast<size_t>(i)] = {i, logits[i], 0.0f};
  llama_token_data_array cur{candidates_.data(), candidates_.size(), -1, false};
  return pick_among(cur);
}

llama_token TokenSampler::pick_among(llama_token_data_array& cur) {
  if (greedy_) return first_largest_candidate(cur);
  if (nucleus_) {
    allowed_logits_.resize(cur.size);
    for (size_t i = 0; i < cur.size; ++i) allowed_logits_[i] = cur.data[i].logit;
    return cur.data[nucleus_->pick(allowed_logits_.data(), static_cast<int32_t>(cur.size), threads_)].id;
  }
  llama_sampler_apply(rest_.get(), &cur);
  return cur.data[cur.selected].id;
}

bool TokenSampler::grammar_allows(llama_token token) {
  llama_token_data one{token, 0.0f, 0.0f};
  llama_token_data_array cur{&one, 1, -1, false};
  mask_->refuse_among(cur);
  return std::isfinite(one.logit);
}

llama_token TokenSampler::pick_allowed(const float* logits) {
  candidates_.resize(static_cast<size_t>(n_vocab_));
  for (int32_t i = 0; i < n_vocab_; ++i) candidates_[static_cast<size_t>(i)] = {i, logits[i], 0.0f};
  llama_token_data_array cur{candidates_.data(), candidates_.size(), -1, false};
  mask_->refuse(cur);
  return pick_among(cur);
}

std::optional<llama_token> TokenSampler::first_allowed_greedy(const float* logits) {
  if (n_vocab_ <= 0) return std::nullopt;
  // Most often one of the likeliest is allowed; the first of them (in that
  // order) is the pick, unless the greedy sampler would keep a NaN in the
  // first place.
  if (!std::isnan(logits[0])) {
    likeliest(logits, n_vocab_, 1024, likeliest_);
    for (size_t start = 0; start < likeliest_.size();) {
      const size_t end = std::min(likeliest_.size(), start == 0 ? size_t{64} : likeliest_.size());
      llama_token_data_array cur{likeliest_.data() + start, end - start, -1, false};
      mask_->refuse_among(cur);
      for (size_t i = 0; i < cur.size; ++i) {
        // A refused token's logit became -inf. Among tokens all at -inf the
        // greedy sampler takes the first of the list, allowed or not.
        if (cur.data[i].logit != -std::numeric_limits<float>::infinity()) return cur.data[i].id;
      }
      start = end;
    }
  }
  // Otherwise the greedy sampler's own walk over the list the grammar
  // masked, reading the mask instead of writing it.
  const std::vector<uint8_t>* allowed = mask_->allowed_tokens();
  if (allowed == nullptr) return std::nullopt;
  llama_token best = 0;
  float top = (*allowed)[0] ? logits[0] : -std::numeric_limits<float>::infinity();
  for (int32_t i = 1; i < n_vocab_; ++i) {
    if ((*allowed)[static_cast<size_t>(i)] && logits[i] > top) {
      best = i;
      top = logits[i];
    }
  }
  return best;
}

std::expected<void, std::string> TokenSampler::constrain(const llama_vocab* vocab, const std::string& grammar,
                                                         const TokenPrefixes* prefixes) {
  mask_.reset();
  grammar_.reset(llama_sampler_init_grammar(vocab, grammar.c_str(), "root"));
  if (!grammar_) return std::unexpected(std::string("llama.cpp 无法解析约束语法"));
  mask_ = std::make_unique<GrammarMask>(grammar_.get(), grammar, prefixes);
  return {};
}

void TokenSampler::accept(llama_token token) {
  repeats_.push(token);
  answer_.push(token);
}

TokenLogprob token_logprob(const float* logits, int32_t n, llama_token token, std::string bytes, uint32_t top,
                           const std::function<std::string(llama_token)>& piece_of) {
  const float largest = *std::max_element(logits, logits + n);
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += std::exp(static_cast<double>(logits[i] - largest));
  const double log_sum = std::log(sum) + largest;
  const auto logprob_of = [&](llama_token t) { return static_cast<float>(logits[t] - log_sum); };
  TokenLogprob out{std::move(bytes), logprob_of(token), {}};
  // The `top` largest in one pass, kept in order (equal logits by token id);
  // few tokens ever get past the last of them.
  const size_t k = std::min<size_t>(top, static_cast<size_t>(std::max(n, 0)));
  std::vector<llama_token> best;
  best.reserve(k + 1);
  const auto larger = [&](llama_token a, llama_token b) { return logits[a] > logits[b]; };
  for (int32_t i = 0; i < n && k > 0; ++i) {
    if (best.size() == k && !(logits[i] > logits[best.back()])) continue;
    best.insert(std::upper_bound(best.begin(), best.end(), i, larger), i);
    if (best.size() > k) best.pop_back();
  }
  for (const llama_token t : best) out.top.emplace_back(piece_of(t), logprob_of(t));
  return out;
}

bool any_non_finite(const float* logits, int32_t n) {
  constexpr int32_t kLanes = 16;
  constexpr uint32_t kExponent = 0x7f800000u;  // all ones: infinite or NaN
  uint32_t hit = 0;
  int32_t i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int32_t j = 0; j < kLanes; ++j) {
      uint32_t bits;
      std::memcpy(&bits, logits + i + j, sizeof bits);
      hit |= static_cast<uint32_t>((bits & kExponent) == kExponent);
    }
  }
  for (; i < n; ++i) hit |= static_cast<uint32_t>(!std::isfinite(logits[i]));
  return hit != 0;
}

uint32_t clock_seed() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0x9E3779B9u;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<uint32_t>(static_cast<uint64_t>(secs.count()) * 1000000000u) +
         static_cast<uint32_t>(nanos.count());
}

std::string Utf8Stream::push(std::string_view bytes) {
  pending_.append(bytes);
  const size_t complete = text::complete_utf8_prefix(pending_);
  std::string out = text::to_valid_utf8(std::string_view(pending_).substr(0, complete));
  pending_.erase(0, complete);
  return out;
}

}  // namespace ardvex::llamacpp
