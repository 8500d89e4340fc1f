// The resident llama.cpp model: the loaded model with its chat template, an
// optional multimodal projector (loaded on first use) and one text context
// that survives between requests so that a follow-up prompt sharing the
// previous conversation only evaluates its new tokens.
//
// States of recent prompts are saved in RAM within a budget
// (ARDVEX_PROMPT_CACHE_MB), so a prompt that comes back after other requests
// starts from the longest prefix that any of them holds. The live prompt's is
// saved while the worker is idle (`idle`), or else when a prompt replaces it.
//
// Invariants: at most one cell exists per process (it owns the one llama
// backend handle); `cached_tokens()` lists exactly the tokens whose KV entries
// sequence 0 of the text context holds; after a failed generation both are
// empty, and so are the saved states. A cell is used from one thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/llamacpp/load_info.hpp"

namespace ardvex::llamacpp {

// A run of a rendered prompt, in bytes.
struct PromptSpan {
  size_t offset = 0;
  size_t length = 0;
};

// A rendered prompt with the runs that came from the conversation (contents,
// tool calls and results, tool definitions): those never become control
// tokens, whatever text they hold.
struct RenderedPrompt {
  std::string text;
  std::vector<PromptSpan> conversation_spans;  // ascending and disjoint
};

// What the chat-template renderer receives.
struct RenderRequest {
  const std::string& chat_template;
  const std::vector<ChatMessage>& messages;
  std::string bos_token;
  std::string eos_token;
  const std::vector<nlohmann::ordered_json>& tools;
  std::optional<bool> enable_thinking;
  bool add_generation_prompt = true;
  // Whether the template takes a null content as none, as far as known; the
  // renderer records what it learns here.
  std::optional<bool>* template_takes_none = nullptr;
  // True when the client left: the render stops.
  CancelCheck cancelled;
  // Told each piece of the prompt in order as the template prints it; true
  // ends the render as too long (RenderFailure::too_long).
  std::function<bool(const RenderedPrompt& piece)> prompt_piece;
};

// Why a conversation did not render: the renderer's display text, and whether
// the template itself refused the conversation (its raise_exception) or the
// render passed one of its limits, which is the request's fault rather than
// the model's.
struct RenderFailure {
  RenderFailure(std::string text, bool by_template = false)
      : message(std::move(text)), refused(by_template) {}
  std::string message;
  bool refused = false;
  bool too_long = false;  // the prompt-piece watch ended the render
};

// The seam to the chat-template module: rendering a conversation through the
// model's own template and telling the template's tool-call dialect.
struct ChatTemplateSeam {
  std::function<std::expected<RenderedPrompt, RenderFailure>(const RenderRequest&)> render;
  std::function<std::optional<ToolCallFormat>(std::string_view chat_template)> detect_tool_call_format;
};

// Asked before each attempt to load the projector: a refusal of the projector
// file (its header values, or its first run with this model in a child)
// answers the image and audio requests instead, as the request's fault, and
// the cell stays usable for text.
using ProjectorGuard = std::function<std::optional<std::string>()>;

using GenerateResult = std::expected<ChatOutcome, ChatError>;

enum class MediaKind : uint8_t { Audio = 0, Image = 1 };

// One single-turn generation from one media item (OCR and transcription).
struct MediaRequest {
  MediaKind kind = MediaKind::Image;
  float audio_tokens_per_second = 13.0f;  // only for the audio length message
  std::optional<std::string> prompt;      // placed after the media
  std::optional<std::string> system_text;
  uint64_t max_output_tokens = 0;
  uint32_t n_ctx = 4096;
  bool render_special = false;
};

class ModelCell final : public InferenceBackend {
 public:
  struct Impl;
  explicit ModelCell(std::unique_ptr<Impl> impl);
  ~ModelCell() override;
  ModelCell(const ModelCell&) = delete;
  ModelCell& operator=(const ModelCell&) = delete;

  void set_chat_template_seam(ChatTemplateSeam seam);
  void set_projector_guard(ProjectorGuard guard);

  GenerateResult chat(const std::vector<ChatMessage>& messages, const GenerationParams& params,
                      const ChatOptions& options, const TokenSink& sink) override;
  EngineResult<uint64_t> count_tokens(const std::vector<ChatMessage>& messages,
                                      const ChatOptions& options) override;
  std::optional<ToolCallFormat> tool_call_format() const override;
  std::optional<std::string> architecture() const override;
  bool on_cpu() const override;
  std::string engine_name() const override;
  EngineResult<Embeddings> embed(const std::vector<std::string>& inputs, uint32_t n_ctx) override;
  EngineResult<Embeddings> embed_tokens(const std::vector<std::vector<int32_t>>& inputs,
                                        uint32_t n_ctx) override;
  EngineResult<MultimodalOutput> transcribe(const std::vector<uint8_t>& audio, uint64_t max_output_tokens,
                                            uint32_t n_ctx, const std::optional<std::string>& context_text,
                                            const CancelCheck& cancel) override;
  std::optional<std::vector<AlignedUnit>> transcribe_aligned(const AlignerFiles& files,
                                                             const std::vector<uint8_t>& audio,
                                                             const std::string& transcript,
                                                             const std::string& language) override;
  std::optional<std::vector<TranscriptWord>> transcribe_timestamped(const std::vector<uint8_t>& audio,
                                                                    const std::string& transcript) override;
  EngineResult<MultimodalOutput> ocr(const std::vector<uint8_t>& image, uint64_t max_output_tokens,
                                     uint32_t n_ctx, const CancelCheck& cancel) override;
  // Sizes the text context as such a request would and decodes a short
  // throwaway batch, so the weights are paged in and the compute threads
  // started before anything is timed; the context is left empty.
  std::expected<void, std::string> warm_up(const GenerationParams& params) override;
  // Saves the live prompt's KV state with the others (see the top), so that
  // the next prompt need not before it starts.
  void idle() override;

  // Text generation from an already rendered and tokenized prompt: the context
  // check, prefix reuse and the generation loop of `chat`. Without a seed the
  // sampler is seeded from the clock.
  GenerateResult generate(std::span<const int32_t> prompt, const GenerationParams& params,
                          const TokenSink& sink, std::optional<uint32_t> seed = std::nullopt);

  // Tokenizes with llama.cpp; the error is the library's message.
  std::expected<std::vector<int32_t>, std::string> tokenize(std::string_view text, bool add_special,
                                                            bool parse_special) const;
  // Tokenizes a rendered chat prompt as chat does: the template's markup
  // becomes control tokens, the conversation's text never does.
  std::expected<std::vector<int32_t>, std::string> tokenize_prompt(const RenderedPrompt& prompt);
  // The token's text with special tokens rendered; empty when not convertible.
  std::string token_text(int32_t token) const;
  uint32_t n_ctx_train() const;
  // The largest context chat may use: the asked size within the trained one, at least 512.
  uint32_t context_cap(const GenerationParams& params) const;
  // The largest context any request may have: the trained one, at least 512.
  uint32_t largest_context() const;

  const LoadInfo& load_info() const;
  const std::optional<std::string>& chat_template() const;
  const std::optional<std::filesystem::path>& mmproj_path() const;
  const std::optional<std::string>& projector_type() const;
  // Loads the projector on first use; the error is a message for the user.
  // With `threads`, the projector encodes on that many: one made for
  // another count is made again, as its library fixes the count at load.
  std::expected<void, std::string> ensure_projector(std::optional<int32_t> threads = std::nullopt);
  bool has_projector() const;
  // Whether the latest `ensure_projector` failed on the guard's refusal.
  bool projector_refused() const;
  // The threads the loaded projector encodes on; 0 without one.
  int32_t projector_threads() const;

  // Whether a forced aligner is held for the latest aligned transcription.
  bool aligner_loaded() const;

  // The text context: make sure it exists with at least `want` (capped) tokens.
  std::expected<void, std::string> ensure_text_ctx(uint32_t want, uint32_t cap);
  void clear_text_kv();
  uint32_t text_n_ctx() const;
  KvCacheType text_kv_type() const;
  const std::vector<int32_t>& cached_tokens() const;
  // The token lists of the saved prompt states, least recently used first,
  // and the bytes those states take.
  std::vector<std::vector<int32_t>> saved_prompt_tokens() const;
  uint64_t saved_prompt_bytes() const;
  // Prompt tokens put through the model by the last generation (after reuse).
  uint64_t last_prompt_evaluated() const;

 private:
  GenerateResult chat_with_images(const std::vector<ChatMessage>& messages, const GenerationParams& params,
                                  const ChatOptions& options, const TokenSink& sink);
  // The prompt tokens an image conversation takes, pictures included, counted
  // without evaluating anything.
  EngineResult<uint64_t> count_image_tokens(const std::vector<ChatMessage>& messages,
                                            const ChatOptions& options);
  // Greedy generation after one encoded media item, in a context of its own.
  EngineResult<MultimodalOutput> generate_media(std::string_view media, const MediaRequest& request,
                                                const CancelCheck& cancel);
  // Pooled vectors of checked token lists, each within `window`.
  EngineResult<Embeddings> embed_token_lists(const std::vector<std::vector<int32_t>>& tokens,
                                             uint32_t window);
  GenerateResult generate_tokens(std::span<const int32_t> prompt, const GenerationParams& params,
                                 const TokenSink& sink, uint32_t seed, bool think_pending);
  GenerateResult with_text(std::span<const int32_t> prompt, const GenerationParams& params,
                           const TokenSink& sink, uint32_t seed, bool think_pending);

  std::unique_ptr<Impl> impl_;
};

using LoadResult = std::expected<std::unique_ptr<ModelCell>, GeneralError>;

// Directories of installed GPU backend packages; set before the first load.
void set_backend_dirs(std::vector<std::filesystem::path> dirs);
// `backends` beside the executable when it exists, then each registered
// directory that exists, in registration order.
std::vector<std::filesystem::path> backend_dirs();

LoadResult load_model_cell_text_only(const std::filesystem::path& model);
// The projector is only remembered here and loaded on first use.
LoadResult load_model_cell_with_mmproj(const std::filesystem::path& model,
                                       const std::filesystem::path& mmproj);
// Loads only the vocabulary on the CPU: none when llama.cpp accepts the file,
// else why not.
std::optional<std::string> check_gguf_loads(const std::filesystem::path& model);

// The context size chat asks for: powers of two from 8192 up to the cap, at least 512.
uint32_t text_ctx_target(uint32_t need, uint32_t cap);
// The smaller of the two, but at least 512.
uint32_t clamp_n_ctx(uint32_t requested, uint32_t trained);

}  // namespace ardvex::llamacpp
