// The resident text context: its size, its KV cache type with the fall back
// from q8_0 to f16, and the choice of the cached prefix a prompt starts from.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <optional>
#include <string>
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
// Fewer dropped live tokens are cheaper to evaluate again than to save: a
// conversation's next turn typically drops only the last few tokens of the
// answer, and saving its whole state on every turn would cost more. Nor is a
// live prompt shorter than this saved while the worker is idle.
constexpr size_t kFewestDroppedToSave = 16;

// Whether the live tokens are worth saving: the saved states do not already
// hold all but a few of them.
bool live_needs_saving(const ModelCell::Impl& impl) {
  const TextCell& t = impl.text;
  return impl.saved_prompts.budget() > 0 && t.ctx && t.tokens.size() >= kFewestDroppedToSave &&
         !impl.saved_prompts.covers(t.tokens, kFewestDroppedToSave);
}

void save_live_state(ModelCell::Impl& impl) {
  TextCell& t = impl.text;
  const size_t size = llama_state_seq_get_size(t.ctx.get(), 0);
  if (size == 0 || size > impl.saved_prompts.budget()) return;
  SavedPrompt entry{.tokens = t.tokens,
                    .state = std::make_unique_for_overwrite<uint8_t[]>(size),
                    .size = 0,
                    .prompt_length = t.prompt_length};
  const size_t written = llama_state_seq_get_data(t.ctx.get(), entry.state.get(), size, 0);
  if (written == 0 || written > size) return;
  entry.size = written;
  impl.saved_prompts.put(std::move(entry));
  // What the saved states hold after each save shows whether a workload's
  // states are being reused or only piling up to the budget.
  log::debug(kLogTarget, "已保存提示状态",
             {{"saved", std::to_string(impl.saved_prompts.entries().size())},
              {"bytes", std::to_string(impl.saved_prompts.bytes())}});
}

// A state that does not load (another KV type, a smaller context) is dropped
// and the prompt is evaluated from the start. The entry keeps its state, so
// the prompt stays saved while it is live.
bool restore_state(TextCell& t, const SavedPrompt& entry) {
  llama_memory_t mem = llama_get_memory(t.ctx.get());
  t.tokens.clear();
  // Removing the sequence (not clearing the buffers) puts the restored
  // entries at the front, where a fresh evaluation would put them.
  if (!llama_memory_seq_rm(mem, 0, -1, -1)) llama_memory_clear(mem, true);
  if (llama_state_seq_set_data(t.ctx.get(), entry.state.get(), entry.size, 0) == 0) {
    llama_memory_clear(mem, true);
    return false;
  }
  t.tokens = entry.tokens;
  t.prompt_length = entry.prompt_length;
  return true;
}
}  // namespace

void bring_back_longest_prefix(ModelCell::Impl& impl, std::span<const int32_t> prompt) {
  TextCell& t = impl.text;
  const size_t most = prompt.size() - 1;  // the last prompt token is always evaluated
  const size_t live = std::min(common_prefix(t.tokens, prompt), most);
  const auto match = impl.saved_prompts.longest_match(prompt);
  const bool from_saved = match && std::min(match->common, most) > live;
  // Taken before the live state is saved, so that saving cannot evict it.
  std::optional<SavedPrompt> chosen;
  if (from_saved) chosen = impl.saved_prompts.take(match->index);
  // Usually saved already, while the worker was idle after the live prompt's
  // request; then nothing is copied here but the chosen state. A prompt that
  // holds the live one whole needs none of what it drops, nor does any later
  // prompt (see `supersedes`).
  if (t.tokens.size() >= live + kFewestDroppedToSave && !supersedes(prompt, t.tokens, t.prompt_length) &&
      live_needs_saving(impl)) {
    save_live_state(impl);
  }
  if (chosen) {
    const bool loaded = restore_state(t, *chosen);
    if (loaded) impl.saved_prompts.put(std::move(*chosen));
  }
}

void keep_live_prompt(ModelCell::Impl& impl) {
  if (live_needs_saving(impl)) save_live_state(impl);
}

llama_context_params default_context_params() {
  llama_context_params p = llama_context_default_params();
  p.n_threads = inference_threads();
  p.n_threads_batch = p.n_threads;
  return p;
}

namespace {

void set_threads(llama_context* ctx, int32_t threads) {
  // llama.cpp logs every change; a job like the last one changes nothing.
  if (llama_n_threads(ctx) != threads || llama_n_threads_batch(ctx) != threads) {
    llama_set_n_threads(ctx, threads, threads);
  }
}

}  // namespace

void use_job_threads(llama_context* ctx, JobThreadCount& count) { set_threads(ctx, count.for_job()); }

void use_threads(llama_context* ctx, int32_t threads) { set_threads(ctx, threads); }

void follow_job_threads(llama_context* ctx, JobThreadCount& count) {
  if (const auto threads = count.settled()) set_threads(ctx, *threads);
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
  t.n_ctx = 0;
  t.kv_type = KvCacheType::F16;

  const auto requested = kv_cache_type_from_env();
  std::string q8_failure;
  ContextPtr ctx;
  KvCacheType got = KvCacheType::F16;
  if (requested == KvCacheType::Q8_0) {
    ctx.reset(llama_init_from_model(impl_->model.get(), text_context_params(n, KvCacheType::Q8_0)));
    if (ctx)
      got = KvCacheType::Q8_0;
    else
      q8_failure = "llama.cpp 未能创建 q8_0 KV 的 context";
  }
  if (!ctx) ctx.reset(llama_init_from_model(impl_->model.get(), text_context_params(n, std::nullopt)));
  if (!ctx)
    return std::unexpected(fmt::format("创建文本 context 失败（n_ctx={}），详情见 llama.cpp 日志", n));

  t.ctx = std::move(ctx);
  t.n_ctx = n;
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

// Saved states go too: after a failure nothing cached is trusted.
void ModelCell::clear_text_kv() {
  TextCell& t = impl_->text;
  if (t.ctx) llama_memory_clear(llama_get_memory(t.ctx.get()), true);
  t.tokens.clear();
  impl_->saved_prompts.clear();
}

void ModelCell::idle() {
  keep_live_prompt(*impl_);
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
std::vector<std::vector<int32_t>> ModelCell::saved_prompt_tokens() const {
  std::vector<std::vector<int32_t>> out;
  for (const auto& entry : impl_->saved_prompts.entries()) out.push_back(entry.tokens);
  return out;
}
uint64_t ModelCell::saved_prompt_bytes() const {
  return impl_->saved_prompts.bytes();
}
uint64_t ModelCell::last_prompt_evaluated() const {
  return impl_->last_prompt_evaluated;
}

}  // namespace ardvex::llamacpp
