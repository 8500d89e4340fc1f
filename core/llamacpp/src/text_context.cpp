// The resident text context: its size, its KV cache type with the fall back
// from q8_0 to f16, and the choice of the cached prefix a prompt starts from.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <vector>

#include "ardvex/common/logging.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "model_cell_impl.hpp"

namespace ardvex::llamacpp {

namespace {
constexpr uint32_t kMinCtx = 512;
constexpr uint32_t kChatCtxFloor = 8192;
// Enough tokens to take the batched prompt path as well as the one-token one.
constexpr size_t kWarmUpTokens = 64;
// Fewer tokens that a prompt would drop from a sequence are cheaper to
// evaluate again than to keep: a conversation's next turn typically drops
// only the last few tokens of the answer, and keeping each turn in a
// sequence of its own would fill the cache with near copies.
constexpr size_t kFewestDroppedToKeep = 16;
// Sequences of the text context when prompts are cached: the live one and
// up to this many less one cached prompts. Enough for a long prompt to
// survive a few dozen short requests in between; cells, not sequences, are
// what the budget counts.
constexpr uint32_t kCachedSequences = 32;

void remove_sequences(TextCell& t, std::span<const int32_t> seqs) {
  llama_memory_t mem = llama_get_memory(t.ctx.get());
  for (const int32_t s : seqs) llama_memory_seq_rm(mem, s, -1, -1);
}

// Keeps a sequence's tokens as a cached prompt, learning first what a
// token's cells cost.
void keep_cached(ModelCell::Impl& impl, CachedPrompt entry) {
  PromptSequences& cache = impl.prompt_cache;
  if (cache.cell_bytes() == 0 && !entry.tokens.empty()) {
    const uint64_t size = llama_state_seq_get_size(impl.text.ctx.get(), entry.seq);
    cache.set_cell_bytes(std::max<uint64_t>(1, (size + entry.tokens.size() - 1) / entry.tokens.size()));
  }
  remove_sequences(impl.text, cache.put(std::move(entry)));
}

// A sequence for the live prompt: a free one, else the one of the least
// recently used cached prompt. There is always one, since the context has at
// least two sequences when it caches prompts and the caller holds at most
// one besides the live one.
int32_t fresh_sequence(ModelCell::Impl& impl) {
  PromptSequences& cache = impl.prompt_cache;
  if (auto seq = cache.acquire()) return *seq;
  if (auto dropped = cache.drop_oldest()) {
    const int32_t one[] = {*dropped};
    remove_sequences(impl.text, one);
  }
  return *cache.acquire();
}

// Makes `seq` the live sequence holding the first `keep` tokens of `from`'s,
// whose cells it shares.
void go_on_in_copy(TextCell& t, int32_t seq, int32_t from, std::span<const int32_t> tokens, size_t keep) {
  if (keep > 0)
    llama_memory_seq_cp(llama_get_memory(t.ctx.get()), from, seq, 0, static_cast<llama_pos>(keep));
  t.live = seq;
  t.tokens.assign(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(keep));
}
}  // namespace

void bring_back_longest_prefix(ModelCell::Impl& impl, std::span<const int32_t> prompt) {
  TextCell& t = impl.text;
  PromptSequences& cache = impl.prompt_cache;
  if (cache.sequences() < 2) return;
  const size_t most = prompt.size() - 1;  // the last prompt token is always evaluated
  const size_t live = std::min(common_prefix(t.tokens, prompt), most);
  const auto match = cache.longest_match(prompt);
  const bool worth_keeping_live = t.tokens.size() >= live + kFewestDroppedToKeep;

  if (!match || std::min(match->common, most) <= live) {
    if (!worth_keeping_live) return;  // the evaluation trims the live sequence
    const int32_t old = t.live;
    const int32_t seq = fresh_sequence(impl);
    std::vector<int32_t> old_tokens = std::move(t.tokens);
    go_on_in_copy(t, seq, old, old_tokens, live);
    keep_cached(impl, CachedPrompt{.seq = old, .tokens = std::move(old_tokens)});
    return;
  }

  const size_t keep = std::min(match->common, most);
  CachedPrompt chosen = cache.take(match->index);
  // The live prompt goes to the cache, or away if it holds little the new
  // prompt does not; `chosen`, taken out, cannot be dropped for its room.
  CachedPrompt old{.seq = t.live, .tokens = std::move(t.tokens)};
  t.tokens.clear();
  if (worth_keeping_live) {
    keep_cached(impl, std::move(old));
  } else {
    const int32_t one[] = {old.seq};
    remove_sequences(t, one);
    cache.release(old.seq);
  }
  if (chosen.tokens.size() < keep + kFewestDroppedToKeep) {
    t.live = chosen.seq;
    t.tokens = std::move(chosen.tokens);
    return;
  }
  const int32_t seq = fresh_sequence(impl);
  go_on_in_copy(t, seq, chosen.seq, chosen.tokens, keep);
  keep_cached(impl, std::move(chosen));
}

int32_t decode_making_room(ModelCell::Impl& impl, const llama_batch& batch) {
  llama_context* ctx = impl.text.ctx.get();
  int32_t rc = llama_decode(ctx, batch);
  // 1 is "no KV slot for the batch", after which the cache is as it was.
  while (rc == 1) {
    const auto dropped = impl.prompt_cache.drop_oldest();
    if (!dropped) break;
    const int32_t one[] = {*dropped};
    remove_sequences(impl.text, one);
    rc = llama_decode(ctx, batch);
  }
  return rc;
}

llama_context_params default_context_params() {
  llama_context_params p = llama_context_default_params();
  p.n_threads = inference_threads();
  p.n_threads_batch = p.n_threads;
  return p;
}

llama_context_params text_context_params(uint32_t n_ctx, std::optional<KvCacheType> kv_type) {
  llama_context_params p = default_context_params();
  p.n_ctx = n_ctx;
  if (kv_type) {
    const ggml_type t = *kv_type == KvCacheType::Q8_0 ? GGML_TYPE_Q8_0 : GGML_TYPE_F16;
    p.type_k = t;
    p.type_v = t;
  }
  return p;
}

void batch_add(llama_batch& batch, int32_t token, int32_t pos, bool logits, int32_t seq) {
  const int32_t i = batch.n_tokens;
  batch.token[i] = token;
  batch.pos[i] = pos;
  batch.n_seq_id[i] = 1;
  batch.seq_id[i][0] = seq;
  batch.logits[i] = logits ? 1 : 0;
  batch.n_tokens = i + 1;
}

uint32_t text_ctx_target(uint32_t need, uint32_t cap) {
  const uint32_t x = std::max(need, kChatCtxFloor);
  const uint32_t p = x > (uint32_t{1} << 31) ? cap : std::bit_ceil(x);
  return std::max(std::min(p, cap), kMinCtx);
}

uint32_t clamp_n_ctx(uint32_t requested, uint32_t trained) {
  return std::max(std::min(requested, trained), kMinCtx);
}

std::expected<void, std::string> ModelCell::ensure_text_ctx(uint32_t want, uint32_t cap) {
  TextCell& t = impl_->text;
  const uint32_t cur = t.ctx ? std::min(cap, t.n_ctx) : 0;
  const uint32_t n = std::max(std::min(want, cap), cur);
  if (t.ctx && t.n_ctx == n) return {};
  if (n == 0) return std::unexpected(std::string("n_ctx 不可为 0"));

  t.ctx.reset();
  t.tokens.clear();
  t.live = 0;
  impl_->prompt_cache.reset(1);
  t.n_ctx = 0;
  t.kv_type = KvCacheType::F16;

  const auto requested = kv_cache_type_from_env();
  std::string q8_failure;
  // Every sequence sees the whole context (a unified KV cache), so the live
  // prompt has all of it once the cached ones are dropped. A recurrent
  // state cannot be cut to a prefix, so such models keep one sequence.
  const llama_model* model = impl_->model.get();
  const bool cuttable = !llama_model_is_recurrent(model) && !llama_model_is_hybrid(model);
  const auto with_sequences = [&](llama_context_params p) {
    p.n_seq_max = cuttable && impl_->prompt_cache.budget() > 0 ? kCachedSequences : 1;
    p.kv_unified = true;
    return p;
  };
  ContextPtr ctx;
  KvCacheType got = KvCacheType::F16;
  if (requested == KvCacheType::Q8_0) {
    ctx.reset(
        llama_init_from_model(impl_->model.get(), with_sequences(text_context_params(n, KvCacheType::Q8_0))));
    if (ctx)
      got = KvCacheType::Q8_0;
    else
      q8_failure = "llama.cpp 未能创建 q8_0 KV 的 context";
  }
  if (!ctx)
    ctx.reset(
        llama_init_from_model(impl_->model.get(), with_sequences(text_context_params(n, std::nullopt))));
  if (!ctx)
    return std::unexpected(fmt::format("创建文本 context 失败（n_ctx={}），详情见 llama.cpp 日志", n));

  t.ctx = std::move(ctx);
  t.n_ctx = n;
  impl_->prompt_cache.reset(llama_n_seq_max(t.ctx.get()));
  t.kv_type = got;
  if (requested == KvCacheType::Q8_0 && got == KvCacheType::F16 && !impl_->kv_fallback_warned) {
    impl_->kv_fallback_warned = true;
    log::warn(kLogTarget, fmt::format("KV 量化(q8_0)文本 context 创建失败，已回退 f16 原生 KV（原因: {}；"
                                      "本模型后续沿用 f16，设 ARDVEX_KV_CACHE=f16 可消除本告警）",
                                      q8_failure));
  }
  return {};
}

std::expected<void, std::string> ModelCell::warm_up(const GenerationParams& params) {
  const uint32_t cap = context_cap(params);
  // One prompt token and the answer, as a request would ask for.
  const uint64_t need = std::min<uint64_t>(params.max_output_tokens, cap) + 1;
  const auto want = static_cast<uint32_t>(std::min<uint64_t>(need, cap));
  if (auto ready = ensure_text_ctx(text_ctx_target(want, cap), cap); !ready) return ready;
  llama_context* ctx = impl_->text.ctx.get();
  const llama_vocab* vocab = llama_model_get_vocab(impl_->model.get());
  llama_token token = llama_vocab_bos(vocab);
  if (token == LLAMA_TOKEN_NULL) token = 0;
  std::vector<llama_token> tokens(kWarmUpTokens, token);
  const int rc = llama_decode(ctx, llama_batch_get_one(tokens.data(), static_cast<int32_t>(tokens.size())));
  llama_synchronize(ctx);
  clear_text_kv();
  if (rc != 0) return std::unexpected(fmt::format("预热解码失败（llama_decode 返回 {}）", rc));
  return {};
}

// Cached prompts go too: after a failure nothing cached is trusted.
void ModelCell::clear_text_kv() {
  TextCell& t = impl_->text;
  if (t.ctx) llama_memory_clear(llama_get_memory(t.ctx.get()), true);
  t.tokens.clear();
  t.live = 0;
  impl_->prompt_cache.reset(t.ctx ? llama_n_seq_max(t.ctx.get()) : 1);
}

uint32_t ModelCell::text_n_ctx() const {
  return impl_->text.n_ctx;
}
KvCacheType ModelCell::text_kv_type() const {
  return impl_->text.kv_type;
}
const std::vector<int32_t>& ModelCell::cached_tokens() const {
  return impl_->text.tokens;
}
std::vector<std::vector<int32_t>> ModelCell::cached_prompt_tokens() const {
  std::vector<std::vector<int32_t>> out;
  for (const auto& entry : impl_->prompt_cache.entries()) out.push_back(entry.tokens);
  return out;
}
uint64_t ModelCell::cached_prompt_bytes() const {
  return impl_->prompt_cache.bytes();
}
uint64_t ModelCell::last_prompt_evaluated() const {
  return impl_->last_prompt_evaluated;
}

}  // namespace ardvex::llamacpp
