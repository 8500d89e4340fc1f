// The inside of a ModelCell, shared by the loading, text-context, chat and
// embedding sources. Members are declared so that destruction frees the
// projector first, then the embedding and text contexts, the model and the
// backend handle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "ardvex/llamacpp/model_cell.hpp"
#include "backend_init.hpp"
#include "llama.h"
#include "mtmd.h"
#include "prompt_tokens.hpp"
#include "saved_prompts.hpp"
#include "token_prefixes.hpp"

namespace ardvex::llamacpp {

inline constexpr std::string_view kLogTarget = "ardvex_llamacpp::model_cell";
// Before the renderer's own text when counting a prompt's tokens fails there.
inline constexpr std::string_view kCountRenderFailedPrefix = "chat 模板渲染失败: ";

struct LlamaModelFree {
  void operator()(llama_model* m) const { llama_model_free(m); }
};
struct LlamaContextFree {
  void operator()(llama_context* c) const { llama_free(c); }
};
struct MtmdFree {
  void operator()(mtmd_context* c) const { mtmd_free(c); }
};
struct BatchFree {
  void operator()(llama_batch* b) const {
    llama_batch_free(*b);
    delete b;
  }
};
using ModelPtr = std::unique_ptr<llama_model, LlamaModelFree>;
using ContextPtr = std::unique_ptr<llama_context, LlamaContextFree>;
using MtmdPtr = std::unique_ptr<mtmd_context, MtmdFree>;
using BatchPtr = std::unique_ptr<llama_batch, BatchFree>;

// A token batch with room for `n` tokens of one sequence id each.
inline BatchPtr make_batch(int32_t n) {
  return BatchPtr(new llama_batch(llama_batch_init(n, 0, 1)));
}

namespace aligner {
struct AlignerModel;
}
// Defined with the aligner, so the cell need not see its inside.
struct AlignerFree {
  void operator()(aligner::AlignerModel* a) const;
};

// The embedding context a loaded model keeps between calls: creating one
// (its buffers and the compute graph's reservation) costs about as much as
// decoding a short input. It is rebuilt only when a call needs another
// size, and one call at a time uses it.
struct EmbedContext {
  std::mutex busy;
  ContextPtr ctx;
  BatchPtr batch;
  uint32_t tokens = 0;
  uint32_t sequences = 0;
};

// The resident text context and the tokens whose KV entries it holds.
struct TextCell {
  std::vector<int32_t> tokens;
  // How many of `tokens` came from the last prompt; those after were generated.
  size_t prompt_length = 0;
  ContextPtr ctx;
  KvCacheType kv_type = KvCacheType::F16;
  uint32_t n_ctx = 0;
};

struct ModelCell::Impl {
  BackendHandle backend;
  ModelPtr model;
  LoadInfo load_info;
  std::optional<std::filesystem::path> mmproj_path;
  std::optional<std::string> projector_type;
  std::optional<std::string> chat_template;
  // Whether the chat template takes a null content as none, once a
  // conversation with one has shown it; kept while the model stays loaded.
  mutable std::optional<bool> template_takes_none;
  TextCell text;
  // States of earlier prompts that the live context gave up; sequence 0 of
  // the text context is the only one that decodes.
  SavedPrompts saved_prompts{prompt_cache_bytes()};
  EmbedContext embedding;
  bool kv_fallback_warned = false;
  MtmdPtr projector;
  ProjectorGuard projector_guard;
  bool projector_refused = false;  // by the guard, at the latest attempt
  int32_t projector_threads = 0;  // what `projector` was made with
  ChatTemplateSeam seam;
  uint64_t last_prompt_evaluated = 0;
  JobThreadCount job_threads;
  std::unique_ptr<PromptTokenizer> prompt_tokenizer;  // built on first use
  std::unique_ptr<TokenPrefixes> token_prefixes;     // built on the first constrained answer
  // The forced aligner of the latest aligned transcription, for its files;
  // a failed load is remembered until other files are asked for.
  std::unique_ptr<aligner::AlignerModel, AlignerFree> aligner;
  std::optional<AlignerFiles> aligner_files;
  bool aligner_failed = false;

  const llama_vocab* vocab() const { return llama_model_get_vocab(model.get()); }
  const PromptTokenizer& prompts() {
    if (!prompt_tokenizer) prompt_tokenizer = std::make_unique<PromptTokenizer>(vocab());
    return *prompt_tokenizer;
  }
  const TokenPrefixes& prefixes() {
    if (!token_prefixes) token_prefixes = std::make_unique<TokenPrefixes>(vocab());
    return *token_prefixes;
  }
};

// Context parameters every context of the engine starts from.
llama_context_params default_context_params();
// Sizes the context's threads for the job about to run on it (JobThreadCount).
void use_job_threads(llama_context* ctx, JobThreadCount& count);
// The same with the job's count already taken.
void use_threads(llama_context* ctx, int32_t threads);
// Between a job's steps: takes up the count of a reading that has settled.
void follow_job_threads(llama_context* ctx, JobThreadCount& count);
llama_context_params text_context_params(uint32_t n_ctx, std::optional<KvCacheType> kv_type);

// Renders a conversation through the model's template with its BOS and EOS
// texts and the generation prompt; the error is the renderer's. With a
// floor, the render ends as too long once the floor reaches its limit.
std::expected<RenderedPrompt, RenderFailure> render_prompt(const ModelCell::Impl& impl, const ModelCell& cell,
                                                           const std::vector<ChatMessage>& messages,
                                                           const ChatOptions& options,
                                                           PromptFloor* floor = nullptr);

// Makes the text context hold, of the live tokens and the saved prompt
// states, the ones sharing the longest prefix with `prompt` (at least one
// token long); live tokens the prompt would drop are saved first unless a
// saved state holds them already. The prefix reuse of the prompt's
// evaluation then trims what does not match.
void bring_back_longest_prefix(ModelCell::Impl& impl, std::span<const int32_t> prompt);

// Saves the live prompt's state unless a saved one holds all but a few of its
// tokens, so that a later prompt replacing it need not.
void keep_live_prompt(ModelCell::Impl& impl);

// Appends one token of sequence `seq` to a batch allocated with llama_batch_init.
void batch_add(llama_batch& batch, int32_t token, int32_t pos, bool logits, int32_t seq = 0);

}  // namespace ardvex::llamacpp
