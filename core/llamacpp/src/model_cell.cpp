// Chat generation on the resident text context, token counting and the
// cell's answers about the loaded model.
#include "ardvex/llamacpp/model_cell.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "generation_steps.hpp"
#include "gguf_header_size.hpp"
#include "model_cell_impl.hpp"
#include "sampling.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

constexpr const char* kNoMessages = "messages 为空，无可生成内容";
constexpr const char* kNoTemplateChat = "模型无 chat 模板，无法用于对话生成（可能是嵌入/基座模型）";
constexpr const char* kNoTemplateCount = "模型无 chat 模板，无法计数（可能是嵌入/基座模型）";
constexpr const char* kEmptyPrompt = "prompt 渲染后为空";
constexpr const char* kNoRenderer = "未接入 chat 模板渲染器";
constexpr int32_t kPromptBatch = 512;

GeneralError library_error(std::string_view what) {
  return GeneralError{std::string(what)};
}

// Conversations with pictures go through the projector, in chat and in counting alike.
bool has_images(const std::vector<ChatMessage>& messages) {
  return std::any_of(messages.begin(), messages.end(),
                     [](const ChatMessage& m) { return !m.images.empty(); });
}

// A token's bytes as generation writes them (special tokens as no text).
std::string token_bytes(const llama_vocab* vocab, llama_token token) {
  std::string buf(64, '\0');
  int32_t n = llama_token_to_piece(vocab, token, buf.data(), static_cast<int32_t>(buf.size()), 0, false);
  if (n < 0) {
    buf.resize(static_cast<size_t>(-n));
    n = llama_token_to_piece(vocab, token, buf.data(), static_cast<int32_t>(buf.size()), 0, false);
  }
  buf.resize(static_cast<size_t>(std::max(n, 0)));
  return buf;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

ModelCell::ModelCell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ModelCell::~ModelCell() = default;

void ModelCell::set_chat_template_seam(ChatTemplateSeam seam) {
  impl_->seam = std::move(seam);
}

void ModelCell::set_projector_guard(ProjectorGuard guard) {
  impl_->projector_guard = std::move(guard);
}

std::expected<std::vector<int32_t>, std::string> ModelCell::tokenize(std::string_view text, bool add_special,
                                                                     bool parse_special) const {
  return tokenize_text(impl_->vocab(), text, add_special, parse_special);
}

std::expected<std::vector<int32_t>, std::string> ModelCell::tokenize_prompt(const RenderedPrompt& prompt) {
  return impl_->prompts().tokenize(prompt);
}

std::string ModelCell::token_text(int32_t token) const {
  // A vocabulary without the token (no BOS, LLAMA_TOKEN_NULL) has no text
  // for it; llama.cpp would throw on the id.
  if (token < 0 || token >= llama_vocab_n_tokens(impl_->vocab())) return {};
  std::string buf(64, '\0');
  int32_t n =
      llama_token_to_piece(impl_->vocab(), token, buf.data(), static_cast<int32_t>(buf.size()), 0, true);
  if (n < 0) {
    buf.resize(static_cast<size_t>(-n));
    n = llama_token_to_piece(impl_->vocab(), token, buf.data(), static_cast<int32_t>(buf.size()), 0, true);
  }
  if (n < 0) return {};
  buf.resize(static_cast<size_t>(n));
  return text::is_valid_utf8(buf) ? buf : std::string();
}

uint32_t ModelCell::n_ctx_train() const {
  return static_cast<uint32_t>(std::max<int32_t>(0, llama_model_n_ctx_train(impl_->model.get())));
}

const LoadInfo& ModelCell::load_info() const {
  return impl_->load_info;
}
const std::optional<std::string>& ModelCell::chat_template() const {
  return impl_->chat_template;
}
const std::optional<std::filesystem::path>& ModelCell::mmproj_path() const {
  return impl_->mmproj_path;
}
const std::optional<std::string>& ModelCell::projector_type() const {
  return impl_->projector_type;
}
bool ModelCell::has_projector() const {
  return impl_->projector != nullptr;
}
bool ModelCell::projector_refused() const {
  return impl_->projector_refused;
}

std::optional<std::string> ModelCell::architecture() const {
  char buf[256];
  const int32_t n = llama_model_meta_val_str(impl_->model.get(), "general.architecture", buf, sizeof buf);
  if (n < 0) return std::nullopt;
  if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  llama_model_meta_val_str(impl_->model.get(), "general.architecture", big.data(), big.size());
  big.resize(static_cast<size_t>(n));
  return big;
}

bool ModelCell::on_cpu() const {
  if (impl_->load_info.offloaded_layers) return *impl_->load_info.offloaded_layers == 0;
  return gpu_layers_from_env() == 0;
}

std::string ModelCell::engine_name() const {
  return "llama.cpp";
}

std::optional<ToolCallFormat> ModelCell::tool_call_format() const {
  if (!impl_->chat_template || !impl_->seam.detect_tool_call_format) return std::nullopt;
  return impl_->seam.detect_tool_call_format(*impl_->chat_template);
}

int32_t ModelCell::projector_threads() const {
  return impl_->projector ? impl_->projector_threads : 0;
}

std::expected<void, std::string> ModelCell::ensure_projector(std::optional<int32_t> threads) {
  if (!impl_->mmproj_path) return {};
  if (impl_->projector && (!threads || *threads == impl_->projector_threads)) return {};
  // A path is bytes: a projector in a folder not named in UTF-8 opens as given.
  const std::string path = impl_->mmproj_path->string();
  if (auto oversized = gguf_header_oversized(*impl_->mmproj_path))
    return std::unexpected(fmt::format("加载 mmproj 失败 {}: {}", path, *oversized));
  impl_->projector_refused = false;
  if (auto refused = impl_->projector_guard ? impl_->projector_guard() : std::nullopt) {
    impl_->projector_refused = true;
    return std::unexpected(std::move(*refused));
  }
  mtmd_context_params params = mtmd_context_params_default();
  params.use_gpu = projector_uses_gpu();
  params.n_threads = threads.value_or(inference_threads());
  // The old one goes first: two copies of a large projector may not fit.
  impl_->projector.reset();
  MtmdPtr projector(mtmd_init_from_file(path.c_str(), impl_->model.get(), params));
  if (!projector)
    return std::unexpected(fmt::format("加载 mmproj 失败 {}: {}", path, "mtmd_init_from_file 返回空"));
  const bool first_load = impl_->projector_threads == 0;
  impl_->projector_type = gguf_projector_type(*impl_->mmproj_path);
  const auto arch = architecture();
  if (first_load && !impl_->projector_type && arch && equals_ignore_ascii_case(*arch, "deepseek2-ocr")) {
    log::warn(kLogTarget,
              fmt::format("mmproj 未自报投影器分型（clip.projector_type / clip.vision.projector_type "
                          "均缺，{}）：文本 arch=deepseek2-ocr 的 DeepSeek-OCR 谱系将按保守配方走，"
                          "若本模型是 DeepSeek-OCR-2 则识别质量可能退化",
                          path));
  }
  impl_->projector = std::move(projector);
  impl_->projector_threads = params.n_threads;
  return {};
}

std::expected<RenderedPrompt, RenderFailure> render_prompt(const ModelCell::Impl& impl, const ModelCell& cell,
                                                           const std::vector<ChatMessage>& messages,
                                                           const ChatOptions& options, PromptFloor* floor) {
  if (!impl.seam.render) return std::unexpected(RenderFailure(std::string(kNoRenderer)));
  const llama_vocab* vocab = impl.vocab();
  RenderRequest request{.chat_template = *impl.chat_template,
                        .messages = messages,
                        .bos_token = cell.token_text(llama_vocab_bos(vocab)),
                        .eos_token = cell.token_text(llama_vocab_eos(vocab)),
                        .tools = options.tools,
                        .enable_thinking = options.enable_thinking,
                        .add_generation_prompt = true,
                        .template_takes_none = &impl.template_takes_none,
                        .cancelled = options.cancelled,
                        .prompt_piece = {}};
  if (floor) request.prompt_piece = [floor](const RenderedPrompt& piece) { return floor->add(piece); };
  return impl.seam.render(request);
}

EngineResult<uint64_t> ModelCell::count_tokens(const std::vector<ChatMessage>& messages,
                                               const ChatOptions& options) {
  if (!impl_->chat_template) return ardvex::fail(EngineErrc::InvalidRequest, kNoTemplateCount);
  if (has_images(messages)) return count_image_tokens(messages, options);
  // Chat refuses such a prompt for every context size it may be given, so a
  // count of it serves no request; rendering the rest of it or tokenizing it
  // would hold the worker.
  const uint32_t largest = largest_context();
  const auto too_large = [largest](uint64_t fewest) {
    return ardvex::fail(
        EngineErrc::InputTooLarge,
        fmt::format("prompt 长度至少 {} 超过本模型任何上下文窗口的上限 {}（请缩短输入）", fewest, largest));
  };
  PromptFloor floor(impl_->prompts(), largest);
  const auto prompt = render_prompt(*impl_, *this, messages, options, &floor);
  if (!prompt && prompt.error().too_long) return too_large(floor.tokens());
  if (!prompt) {
    return ardvex::fail(prompt.error().refused ? EngineErrc::InvalidRequest : EngineErrc::Backend,
                        std::string(kCountRenderFailedPrefix) + prompt.error().message);
  }
  if (const uint64_t fewest = impl_->prompts().fewest_tokens(*prompt); fewest >= largest) return too_large(fewest);
  const auto tokens = tokenize_prompt(*prompt);
  if (!tokens) return ardvex::fail(EngineErrc::Backend, "分词失败: " + tokens.error());
  return tokens->size();
}

GenerateResult ModelCell::chat(const std::vector<ChatMessage>& messages, const GenerationParams& params,
                               const ChatOptions& options, const TokenSink& sink) {
  if (messages.empty()) return std::unexpected(library_error(kNoMessages));
  if (auto refusal = logit_bias_refusal(params, llama_vocab_n_tokens(impl_->vocab()))) {
    return std::unexpected(EngineError{EngineErrc::InvalidRequest, std::move(*refusal)});
  }
  if (has_images(messages)) return chat_with_images(messages, params, options, sink);
  // Asking an embedding or base model to chat is the request's mistake.
  if (!impl_->chat_template) return std::unexpected(EngineError{EngineErrc::InvalidRequest, kNoTemplateChat});
  // A prompt whose length alone rules out the context is refused before the
  // worker spends time rendering the rest of it or tokenizing it.
  const uint32_t cap = context_cap(params);
  const auto too_large = [cap](uint64_t fewest) {
    return std::unexpected(EngineError{
        EngineErrc::InputTooLarge,
        fmt::format("prompt 长度至少 {} 超过上下文窗口上限 {}（请缩短输入，或调大该模型的上下文 n-ctx）",
                    fewest, cap)});
  };
  PromptFloor floor(impl_->prompts(), cap);
  const auto prompt = render_prompt(*impl_, *this, messages, options, &floor);
  if (!prompt && prompt.error().too_long) return too_large(floor.tokens());
  // A conversation the template refuses is the request's to mend.
  if (!prompt && prompt.error().refused)
    return std::unexpected(EngineError{EngineErrc::InvalidRequest, prompt.error().message});
  if (!prompt) return std::unexpected(GeneralError{prompt.error().message});
  if (const uint64_t fewest = impl_->prompts().fewest_tokens(*prompt); fewest >= cap) return too_large(fewest);
  const auto tokens = tokenize_prompt(*prompt);
  if (!tokens) return std::unexpected(GeneralError{tokens.error()});
  const bool think_pending = text::trim_end(prompt->text).ends_with("<think>");
  return generate_tokens(*tokens, params, sink, params.seed.value_or(clock_seed()), think_pending);
}

uint32_t ModelCell::context_cap(const GenerationParams& params) const {
  return std::min(largest_context(), std::max<uint32_t>(512, params.n_ctx));
}

uint32_t ModelCell::largest_context() const {
  return std::max<uint32_t>(512, n_ctx_train());
}

GenerateResult ModelCell::generate(std::span<const int32_t> prompt, const GenerationParams& params,
                                   const TokenSink& sink, std::optional<uint32_t> seed) {
  return generate_tokens(prompt, params, sink, seed ? *seed : params.seed.value_or(clock_seed()), false);
}

GenerateResult ModelCell::generate_tokens(std::span<const int32_t> prompt, const GenerationParams& params,
                                          const TokenSink& sink, uint32_t seed, bool think_pending) {
  const uint64_t n = prompt.size();
  const uint32_t cap = context_cap(params);
  if (n == 0) return std::unexpected(EngineError{EngineErrc::InvalidRequest, kEmptyPrompt});
  if (n >= cap) {
    return std::unexpected(EngineError{
        EngineErrc::InputTooLarge,
        fmt::format("prompt 长度 {} 超过上下文窗口上限 {}（请缩短输入，或调大该模型的上下文 n-ctx）", n,
                    cap)});
  }
  const uint64_t need = saturating_add(n, params.max_output_tokens);
  const uint32_t want = text_ctx_target(static_cast<uint32_t>(std::min<uint64_t>(cap, need)), cap);
  if (auto ready = ensure_text_ctx(want, cap); !ready) return std::unexpected(GeneralError{ready.error()});
  auto result = with_text(prompt, params, sink, seed, think_pending);
  if (!result) clear_text_kv();
  return result;
}

GenerateResult ModelCell::with_text(std::span<const int32_t> prompt, const GenerationParams& params,
                                    const TokenSink& sink, uint32_t seed, bool think_pending) {
  TextCell& t = impl_->text;
  llama_context* ctx = t.ctx.get();
  use_job_threads(ctx, impl_->job_threads);
  llama_memory_t mem = llama_get_memory(ctx);
  const auto n = static_cast<int32_t>(prompt.size());

  // Keep the cached prefix, but always evaluate the last prompt token again so
  // that its logits exist.
  bring_back_longest_prefix(*impl_, prompt);
  const size_t common = common_prefix(t.tokens, prompt);
  auto keep = static_cast<int32_t>(std::min<size_t>(common, prompt.size() - 1));
  if (t.tokens.size() > static_cast<size_t>(keep)) {
    if (!llama_memory_seq_rm(mem, 0, keep, -1)) {
      llama_memory_clear(mem, true);
      keep = 0;
    }
  }
  t.tokens.resize(static_cast<size_t>(keep));

  BatchPtr batch = make_batch(kPromptBatch);
  for (int32_t start = keep; start < n; start += kPromptBatch) {
    const int32_t end = std::min(n, start + kPromptBatch);
    batch->n_tokens = 0;
    for (int32_t i = start; i < end; ++i) batch_add(*batch, prompt[i], i, i == n - 1);
    follow_job_threads(ctx, impl_->job_threads);
    if (llama_decode(ctx, *batch) != 0) {
      return std::unexpected(
          library_error(fmt::format("llama_decode 失败（prompt 位置 {}–{}）", start, end - 1)));
    }
    if (params.on_step) params.on_step();
  }
  t.tokens.insert(t.tokens.end(), prompt.begin() + keep, prompt.end());
  t.prompt_length = prompt.size();
  impl_->last_prompt_evaluated = static_cast<uint64_t>(n - keep);

  ChatOutcome outcome{.prompt_tokens = prompt.size(),
                      .completion_tokens = 0,
                      .reused_tokens = static_cast<uint64_t>(keep),
                      .stop = StopReason::eos};
  if (params.on_prompt_read && !params.on_prompt_read(outcome.prompt_tokens)) {
    outcome.stop = StopReason::stopped;
    return outcome;
  }
  const llama_vocab* vocab = impl_->vocab();
  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  TokenSampler sampler(params, n_vocab, seed);
  if (!params.grammar.empty()) {
    if (auto constrained = sampler.constrain(vocab, params.grammar, &impl_->prefixes()); !constrained)
      return std::unexpected(EngineError{EngineErrc::InvalidRequest, constrained.error()});
  }
  // The numeric checks guard against broken GPU kernels; the run check needs
  // layers that really went to a GPU, since a CPU model may legitimately
  // repeat one token.
  const bool gpu_allowed = gpu_layers_from_env() != 0;
  const bool gpu_offloaded = gpu_allowed && impl_->load_info.offloaded_layers.value_or(0) > 0;
  Utf8Stream decoder;
  bool think_done = false;
  int32_t last = LLAMA_TOKEN_NULL;
  uint32_t run = 0;
  auto pos = static_cast<uint32_t>(n);
  std::string piece(64, '\0');

  while (true) {
    if (outcome.completion_tokens >= params.max_output_tokens) {
      outcome.stop = StopReason::max_tokens;
      break;
    }
    if (pos >= t.n_ctx) {
      outcome.stop = StopReason::context_full;
      break;
    }
    follow_job_threads(ctx, impl_->job_threads);
    // Sampling also records the token in the penalty window.
    const llama_token token = sampler.sample(ctx);
    if (gpu_allowed && outcome.completion_tokens == 0 && logits_broken(ctx, n_vocab)) {
      return std::unexpected(EngineError{EngineErrc::Backend, logits_broken_text(gpu_offloaded)});
    }
    if (llama_vocab_is_eog(vocab, token)) {
      outcome.stop = StopReason::eos;
      break;
    }
    if (gpu_offloaded) {
      run = token == last ? run + 1 : 1;
      last = token;
      if (run >= kGpuRunLimit) return std::unexpected(EngineError{EngineErrc::Backend, gpu_run_text()});
    }
    int32_t len =
        llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
    if (len < 0) {
      piece.resize(static_cast<size_t>(-len));
      len = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
      if (len < 0) return std::unexpected(library_error("llama_token_to_piece 失败"));
    }
    // A token without bytes is a control token such as the start of a new
    // turn: a model that opens another turn has finished its answer.
    if (len == 0) {
      outcome.stop = StopReason::eos;
      break;
    }
    if (params.on_logprob) {
      params.on_logprob(token_logprob(
          llama_get_logits_ith(ctx, -1), n_vocab, token, std::string(piece.data(), static_cast<size_t>(len)),
          params.top_logprobs, [vocab](llama_token other) { return token_bytes(vocab, other); }));
    }
    const std::string text = decoder.push(std::string_view(piece.data(), static_cast<size_t>(len)));
    if (!text.empty() && !deliver_text(text, think_pending, think_done, sink)) {
      outcome.stop = StopReason::stopped;
      break;
    }
    ++outcome.completion_tokens;
    // Nothing reads the logits after the last allowed token, so it is not
    // decoded (a one-token answer would otherwise cost two decodes).
    if (outcome.completion_tokens >= params.max_output_tokens) {
      outcome.stop = StopReason::max_tokens;
      break;
    }
    batch->n_tokens = 0;
    batch_add(*batch, token, static_cast<int32_t>(pos), true);
    if (llama_decode(ctx, *batch) != 0) {
      return std::unexpected(library_error(fmt::format("llama_decode 失败（生成位置 {}）", pos)));
    }
    if (params.on_step) params.on_step();
    t.tokens.push_back(token);
    ++pos;
  }
  return outcome;
}

}  // namespace ardvex::llamacpp
