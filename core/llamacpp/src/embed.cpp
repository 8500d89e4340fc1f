// Pooled, unit-length text embeddings. The embedding context is the loaded
// model's own, kept between calls (see EmbedContext); the text context is
// not touched. Every input is checked and tokenized before anything is
// decoded; then the inputs are decoded several at a time, each as its own
// sequence.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "embed_batches.hpp"
#include "model_cell_impl.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

// Tokens per decode. The sequences of a decode attend only to themselves,
// but an encoder computes attention over the whole decode: measured on the
// CPU, two 128-token decodes take far less than one of 256, and 384 five
// times as long as three of 128. An input longer than this is decoded alone.
constexpr size_t kDecodeTokens = 128;

using TokenLists = std::vector<std::vector<int32_t>>;

constexpr std::string_view kNoEmbedInputText = "inputs 为空，无可嵌入内容";

std::string too_long_text(size_t tokens, uint32_t window) {
  return fmt::format("输入长度 {} 超过嵌入上下文窗口 {}（请分块后再嵌入）", tokens, window);
}

// The model's trained window or the one asked for, whichever is smaller, but at least 512.
uint32_t embed_window(uint32_t trained, uint32_t asked) {
  return std::max<uint32_t>(512, std::min(trained, asked));
}

// The first bad input ends the call, before any decode.
EngineResult<TokenLists> tokenize_inputs(ModelCell& cell, const std::vector<std::string>& inputs,
                                         uint32_t window) {
  TokenLists lists;
  lists.reserve(inputs.size());
  for (const std::string& input : inputs) {
    if (text::trim(text::to_valid_utf8(input)).empty()) {
      return ardvex::fail(EngineErrc::InvalidRequest, "存在空输入，无法生成嵌入");
    }
    auto tokens = cell.tokenize(input, true, true);
    if (!tokens) return ardvex::fail(EngineErrc::Backend, "分词失败: " + tokens.error());
    if (tokens->empty()) return ardvex::fail(EngineErrc::InvalidRequest, "输入分词后为空");
    if (tokens->size() > window)
      return ardvex::fail(EngineErrc::InvalidRequest, too_long_text(tokens->size(), window));
    lists.push_back(std::move(*tokens));
  }
  return lists;
}

std::vector<float> unit_length(const float* pooled, size_t dim) {
  std::vector<float> vec(pooled, pooled + dim);
  float sum = 0.0f;
  for (float v : vec) sum += v * v;
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& v : vec) v /= norm;
  }
  return vec;
}

// Tokens the context of a call holds: its largest decode, rounded up to a
// power of two, at least 512 and at most the window (at least 512 itself).
// The context stays allocated while the model is loaded, so it is sized by
// what the decodes need rather than by the model's window, whose compute
// buffers can take hundreds of MiB.
uint32_t context_tokens(const std::vector<std::vector<size_t>>& decodes, const std::vector<size_t>& lengths,
                        uint32_t window) {
  size_t largest = 0;
  for (const auto& decode : decodes) {
    size_t tokens = 0;
    for (size_t input : decode) tokens += lengths[input];
    largest = std::max(largest, tokens);
  }
  const size_t rounded = std::bit_ceil(std::max<size_t>(largest, 512));
  return static_cast<uint32_t>(std::min<size_t>(rounded, window));
}

// The model's embedding context for `tokens` in up to `sequences` sequences,
// created on first use or when a call needs other sizes.
EngineResult<llama_context*> embedding_context(ModelCell::Impl& impl, uint32_t tokens, uint32_t sequences) {
  EmbedContext& kept = impl.embedding;
  if (kept.ctx && kept.tokens == tokens && kept.sequences == sequences) return kept.ctx.get();
  kept.ctx.reset();
  kept.batch.reset();
  // One step per decode: the batch sizes equal the context, so that the
  // largest decode fits, and the cache is shared by the sequences.
  llama_context_params params = default_context_params();
  params.n_ctx = tokens;
  params.n_batch = tokens;
  params.n_ubatch = tokens;
  params.n_seq_max = sequences;
  params.kv_unified = true;
  params.embeddings = true;
  params.pooling_type = LLAMA_POOLING_TYPE_UNSPECIFIED;
  ContextPtr ctx(llama_init_from_model(impl.model.get(), params));
  if (!ctx) return ardvex::fail(EngineErrc::Backend, "创建嵌入上下文失败: llama_init_from_model 返回空");
  kept.ctx = std::move(ctx);
  kept.batch = make_batch(static_cast<int32_t>(tokens));
  kept.tokens = tokens;
  kept.sequences = sequences;
  return kept.ctx.get();
}

}  // namespace

EngineResult<Embeddings> ModelCell::embed(const std::vector<std::string>& inputs, uint32_t n_ctx) {
  if (inputs.empty()) return ardvex::fail(EngineErrc::InvalidRequest, std::string(kNoEmbedInputText));
  const uint32_t window = embed_window(n_ctx_train(), n_ctx);
  auto tokens = tokenize_inputs(*this, inputs, window);
  if (!tokens) return std::unexpected(tokens.error());
  return embed_token_lists(*tokens, window);
}

EngineResult<Embeddings> ModelCell::embed_tokens(const std::vector<std::vector<int32_t>>& inputs,
                                                 uint32_t n_ctx) {
  if (inputs.empty()) return ardvex::fail(EngineErrc::InvalidRequest, std::string(kNoEmbedInputText));
  const uint32_t window = embed_window(n_ctx_train(), n_ctx);
  const int32_t n_vocab = llama_vocab_n_tokens(impl_->vocab());
  for (const auto& list : inputs) {
    if (list.empty()) return ardvex::fail(EngineErrc::InvalidRequest, "存在空的 token id 列表，无法生成嵌入");
    for (const int32_t id : list) {
      // An id outside the vocabulary would index past the model's embedding table.
      if (id < 0 || id >= n_vocab) {
        return ardvex::fail(EngineErrc::InvalidRequest,
                            fmt::format("token id {} 超出该模型的词表（共 {} 个 token）", id, n_vocab));
      }
    }
    if (list.size() > window)
      return ardvex::fail(EngineErrc::InvalidRequest, too_long_text(list.size(), window));
  }
  return embed_token_lists(inputs, window);
}

EngineResult<Embeddings> ModelCell::embed_token_lists(const std::vector<std::vector<int32_t>>& tokens,
                                                      uint32_t window) {
  std::vector<size_t> lengths;
  lengths.reserve(tokens.size());
  for (const auto& list : tokens) lengths.push_back(list.size());
  const size_t max_sequences = std::min<size_t>(tokens.size(), llama_max_parallel_sequences());
  const auto decodes = plan_embedding_decodes(lengths, kDecodeTokens, max_sequences);

  std::lock_guard lock(impl_->embedding.busy);
  // Sequences in powers of two too, so that calls of similar sizes share a context.
  const auto sequences =
      static_cast<uint32_t>(std::min<size_t>(std::bit_ceil(max_sequences), llama_max_parallel_sequences()));
  auto context = embedding_context(*impl_, context_tokens(decodes, lengths, window), sequences);
  if (!context) return std::unexpected(context.error());
  llama_context* ctx = *context;
  llama_batch& batch = *impl_->embedding.batch;
  // A failed call leaves no context behind: a model that cannot embed keeps
  // no memory for it, and the next call starts afresh.
  const auto failed = [&](EngineError error) -> EngineResult<Embeddings> {
    impl_->embedding.ctx.reset();
    impl_->embedding.batch.reset();
    return std::unexpected(std::move(error));
  };

  const auto dim = static_cast<size_t>(llama_model_n_embd_out(impl_->model.get()));
  // An encoder (BERT) gets a context without a cache, which is encoded:
  // decoding would log that it falls back to encoding, once per call.
  const bool encoder_only = llama_get_memory(ctx) == nullptr;
  Embeddings out;
  out.vectors.resize(tokens.size());
  // The weights each token goes through, less the embedding table it only
  // looks up; the call's largest decode sizes the team for all of them.
  const llama_model* model = impl_->model.get();
  const uint64_t table = static_cast<uint64_t>(llama_vocab_n_tokens(impl_->vocab())) *
                         static_cast<uint64_t>(std::max(llama_model_n_embd(model), 0));
  const uint64_t weights = llama_model_n_params(model) - std::min(table, llama_model_n_params(model));
  size_t largest = 0;
  for (const auto& decode : decodes) {
    size_t decode_tokens = 0;
    for (const size_t i : decode) decode_tokens += lengths[i];
    largest = std::max(largest, decode_tokens);
  }
  use_threads(ctx, threads_for_work(impl_->job_threads.for_job(), weights * largest));
  for (const auto& decode : decodes) {
    llama_memory_clear(llama_get_memory(ctx), true);
    batch.n_tokens = 0;
    for (size_t seq = 0; seq < decode.size(); ++seq) {
      const auto& list = tokens[decode[seq]];
      for (size_t pos = 0; pos < list.size(); ++pos) {
        batch_add(batch, list[pos], static_cast<int32_t>(pos), true, static_cast<int32_t>(seq));
      }
    }
    const int32_t status = encoder_only ? llama_encode(ctx, batch) : llama_decode(ctx, batch);
    if (status != 0) {
      return failed(
          {EngineErrc::Backend,
           fmt::format("decode 失败: {} 返回 {}", encoder_only ? "llama_encode" : "llama_decode", status)});
    }
    for (size_t seq = 0; seq < decode.size(); ++seq) {
      const float* pooled = llama_get_embeddings_seq(ctx, static_cast<int32_t>(seq));
      if (pooled == nullptr) {
        return failed({EngineErrc::InvalidRequest,
                       "该模型不能生成嵌入向量：它不是嵌入模型（没有池化输出）；嵌入请用嵌入检索域模型"});
      }
      out.vectors[decode[seq]] = unit_length(pooled, dim);
    }
  }
  for (size_t length : lengths) out.total_tokens += length;
  return out;
}

}  // namespace ardvex::llamacpp
