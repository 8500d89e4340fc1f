// Image and audio requests on a llama.cpp model through its multimodal
// projector: chat whose messages carry images, OCR of one image and
// transcription of one audio file, and the word times of a transcript from
// a forced aligner. Each request evaluates its media in a fresh context
// sized for that request alone, so the resident text context and its cached
// tokens are never touched.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "aligner/pass.hpp"
#include "ardvex/common/ascii.hpp"
#include "ardvex/engine/loop_guard.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/protocol/asr_tags.hpp"
#include "ardvex/protocol/chat_message.hpp"
#include "ardvex/protocol/ocr_output.hpp"
#include "generation_steps.hpp"
#include "media_bitmap.hpp"
#include "media_prompt.hpp"
#include "model_cell_impl.hpp"
#include "mtmd-helper.h"
#include "sampling.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

constexpr int32_t kMediaBatch = 2048;
constexpr float kTranscribeTokensPerSecond = 13.0f;

struct ChunksFree {
  void operator()(mtmd_input_chunks* c) const { mtmd_input_chunks_free(c); }
};
using ChunksPtr = std::unique_ptr<mtmd_input_chunks, ChunksFree>;

bool cancelled(const CancelCheck& cancel) {
  return cancel && cancel();
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

std::string media_marker() {
  const char* marker = mtmd_default_marker();
  if (marker != nullptr && is_valid_utf8(marker)) return marker;
  return "<__media__>";
}

// Tokenizes the prompt with its media; the error is the library's.
std::expected<ChunksPtr, std::string> tokenize_media(mtmd_context* projector, const std::string& prompt,
                                                     const std::vector<BitmapPtr>& bitmaps) {
  ChunksPtr chunks(mtmd_input_chunks_init());
  std::vector<const mtmd_bitmap*> raw;
  raw.reserve(bitmaps.size());
  for (const auto& b : bitmaps) raw.push_back(b.get());
  const mtmd_input_text text{prompt.c_str(), prompt.size(), true, true};
  const int32_t rc = mtmd_tokenize(projector, chunks.get(), &text, raw.data(), raw.size());
  if (rc != 0) {
    const char* why = rc == 1 ? "媒体数与标记数不符" : rc == 2 ? "媒体预处理失败" : "未知错误";
    return std::unexpected(fmt::format("{}（{}）", why, rc));
  }
  return chunks;
}

// An image conversation tokenized together with its pictures, ready for the projector.
struct ImagePrompt {
  ChunksPtr chunks;
  uint64_t tokens = 0;
  bool think_pending = false;
};

// Why an image conversation could not be prepared; `request_fault` when the
// request asks what this model or these pictures cannot give,
// `render_failed` when the chat template failed on it.
struct ImagePromptError {
  std::string message;
  bool request_fault = false;
  bool render_failed = false;
  bool picture_unreadable = false;  // chat answers it as the client's fault too
  bool picture_misplaced = false;   // and a picture where no role may carry one
  bool template_refused = false;    // so is a conversation the template refuses
  bool projector_refused = false;   // and a model whose projector file is refused
};

// The steps chat and token counting share: the model must see images, the
// pictures decode, and each message gets one marker line per picture before
// its text, so a count is exactly the prompt that chat evaluates.
// `threads`: the job's, for a prompt the projector will encode.
std::expected<ImagePrompt, ImagePromptError> image_prompt(ModelCell& cell, ModelCell::Impl& impl,
                                                          const std::vector<ChatMessage>& messages,
                                                          const ChatOptions& options,
                                                          std::optional<int32_t> threads = std::nullopt) {
  if (auto ready = cell.ensure_projector(threads); !ready) {
    return std::unexpected(ImagePromptError{.message = ready.error(),
                                            .request_fault = cell.projector_refused(),
                                            .projector_refused = cell.projector_refused()});
  }
  mtmd_context* projector = impl.projector.get();
  if (projector == nullptr) {
    return std::unexpected(
        ImagePromptError{"消息含图像，但当前模型非多模态（未加载 mmproj 视觉编码器）。请改用视觉模型", true});
  }
  if (!mtmd_support_vision(projector)) {
    return std::unexpected(
        ImagePromptError{"消息含图像，但当前模型的 mmproj 不支持图像（非视觉编码器，如纯音频 ASR）", true});
  }
  if (!impl.chat_template)
    return std::unexpected(ImagePromptError{"模型无 chat 模板，无法用于对话生成", true});
  for (const auto& m : messages) {
    if ((m.role == "system" || m.role == "developer") && !m.images.empty()) {
      return std::unexpected(
          ImagePromptError{.message = fmt::format(fmt::runtime(protocol::kPictureInRoleRefusedText), m.role),
                           .request_fault = true,
                           .picture_misplaced = true});
    }
  }

  const std::string marker = media_marker();
  std::vector<BitmapPtr> bitmaps;
  std::vector<ChatMessage> converted = messages;
  for (auto& m : converted) {
    if (m.images.empty()) continue;
    std::string content;
    for (const auto& image : m.images) {
      auto bitmap = decode_image_bitmap(image);
      if (!bitmap) {
        return std::unexpected(
            ImagePromptError{.message = "图像解码失败（仅支持 png/jpg 等常见格式）: " + bitmap.error(),
                             .request_fault = true,
                             .picture_unreadable = true});
      }
      bitmaps.push_back(std::move(*bitmap));
      content += marker + "\n";
    }
    m.content = content + m.content;
  }

  const auto rendered = render_prompt(impl, cell, converted, options);
  if (!rendered) {
    return std::unexpected(ImagePromptError{.message = rendered.error().message,
                                            .request_fault = rendered.error().refused,
                                            .render_failed = true,
                                            .template_refused = rendered.error().refused});
  }
  auto chunks = tokenize_media(projector, rendered->text, bitmaps);
  if (!chunks) return std::unexpected(ImagePromptError{"mtmd tokenize 失败: " + chunks.error()});
  const uint64_t tokens = mtmd_helper_get_n_tokens(chunks->get());
  return ImagePrompt{std::move(*chunks), tokens, text::trim_end(rendered->text).ends_with("<think>")};
}

std::string eval_error(int32_t rc) {
  return fmt::format("mtmd_helper_eval_chunks 返回 {}", rc);
}

// What `eval_chunks_in_steps` returns when the client left between chunks.
constexpr int32_t kChunksCancelled = INT32_MIN;

// Evaluates the prompt chunk by chunk (text runs and encoded pictures), as
// mtmd_helper_eval_chunks does, telling `on_step` after each: one picture's
// encoding can take long on a CPU, and it is progress all the same. A client
// that left stops the work before the next chunk.
int32_t eval_chunks_in_steps(mtmd_context* projector, llama_context* ctx, const mtmd_input_chunks* chunks,
                             const std::function<void()>& on_step, const CancelCheck& cancel,
                             llama_pos* pos) {
  const size_t count = mtmd_input_chunks_size(chunks);
  for (size_t i = 0; i < count; ++i) {
    if (cancelled(cancel)) return kChunksCancelled;
    const bool last = i + 1 == count;
    if (const int32_t rc = mtmd_helper_eval_chunk_single(projector, ctx, mtmd_input_chunks_get(chunks, i),
                                                         *pos, 0, kMediaBatch, last, pos);
        rc != 0) {
      return rc;
    }
    if (on_step) on_step();
  }
  return 0;
}

// A context that holds the prompt and the whole output budget.
ContextPtr media_context(llama_model* model, uint64_t need) {
  llama_context_params p = default_context_params();
  p.n_ctx = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(512, need), UINT32_MAX));
  p.n_batch = std::max<uint32_t>(p.n_batch, kMediaBatch);
  return ContextPtr(llama_init_from_model(model, p));
}

// The token's bytes; nothing when it has none or cannot be converted.
std::optional<std::string> token_piece(const llama_vocab* vocab, llama_token token, bool special) {
  std::string piece(64, '\0');
  int32_t len =
      llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, special);
  if (len < 0) {
    piece.resize(static_cast<size_t>(-len));
    len = llama_token_to_piece(vocab, token, piece.data(), static_cast<int32_t>(piece.size()), 0, special);
  }
  if (len <= 0) return std::nullopt;
  piece.resize(static_cast<size_t>(len));
  return piece;
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
          .count());
}

uint64_t round_half_away(float v) {
  return v <= 0.0f ? 0 : static_cast<uint64_t>(std::round(v));
}

}  // namespace

std::string strip_control_spans(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const size_t open = text.find("<|");
    if (open == std::string_view::npos) {
      out.append(text);
      break;
    }
    out.append(text.substr(0, open));
    const size_t close = text.find("|>", open + 2);
    if (close == std::string_view::npos) break;
    text.remove_prefix(close + 2);
  }
  return out;
}

std::string ocr_prompt_for(std::string_view architecture, const std::optional<std::string>& projector_type,
                           bool& render_special) {
  switch (protocol::detect_ocr_model_kind(architecture)) {
    case protocol::OcrModelKind::glm:
      render_special = false;
      return "OCR markdown";
    case protocol::OcrModelKind::qwen3vl:
      render_special = false;
      return "QwenVL HTML";
    case protocol::OcrModelKind::deepseekocr:
      render_special = true;
      if (projector_type && equals_ignore_ascii_case(text::trim(*projector_type), "deepseekocr2")) {
        return "<|grounding|>Convert the document to markdown.";
      }
      return "document parsing.";
    default:
      render_special = true;
      return "请识别并输出图片中的所有文字。";
  }
}

std::string audio_too_long_text(uint64_t prompt_tokens, uint64_t cap, uint64_t max_output_tokens,
                                float tokens_per_second) {
  const float minutes = static_cast<float>(prompt_tokens) / tokens_per_second / 60.0f;
  const float room = cap > max_output_tokens ? static_cast<float>(cap - max_output_tokens) : 0.0f;
  const float limit = room / tokens_per_second / 60.0f;
  return fmt::format("音频约 {} 分钟，超过单次转写上限（约 {} 分钟）。请改用更短音频，或拆分后再试。",
                     round_half_away(minutes), round_half_away(limit));
}

size_t utf8_boundary_at_or_before(std::string_view text, size_t cut) {
  cut = std::min(cut, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

bool MediaAnswer::push(int32_t token, std::string_view piece) {
  text_.append(piece);
  lengths_.push_back(piece.size());
  ++tokens_;
  const engine::LoopPush pushed =
      engine::loop_guard_push(guard_, static_cast<uint64_t>(static_cast<int64_t>(token)));
  if (!pushed.repeating) return true;
  const uint64_t d = std::min<uint64_t>(pushed.trim, lengths_.size());
  size_t drop = 0;
  for (uint64_t i = 0; i < d; ++i) drop += lengths_[lengths_.size() - 1 - i];
  const size_t keep = drop >= text_.size() ? 0 : text_.size() - drop;
  text_.resize(utf8_boundary_at_or_before(text_, keep));
  lengths_.resize(lengths_.size() - d);
  tokens_ -= std::min(pushed.trim, tokens_);
  return false;
}

GenerateResult ModelCell::chat_with_images(const std::vector<ChatMessage>& messages,
                                           const GenerationParams& params, const ChatOptions& options,
                                           const TokenSink& sink) {
  // The pictures are encoded on the job's threads, as its text is decoded:
  // the processors other programs leave free.
  const int32_t threads = impl_->job_threads.for_job();
  auto prepared = image_prompt(*this, *impl_, messages, options, threads);
  if (!prepared) {
    // A picture no decoder reads is the client's to mend; the model's own
    // shortcomings stay general errors.
    const ImagePromptError& error = prepared.error();
    if (error.picture_unreadable || error.picture_misplaced || error.template_refused ||
        error.projector_refused)
      return std::unexpected(EngineError{EngineErrc::InvalidRequest, std::move(prepared.error().message)});
    return std::unexpected(GeneralError{std::move(prepared.error().message)});
  }
  mtmd_context* projector = impl_->projector.get();
  auto& chunks = prepared->chunks;
  const bool think_pending = prepared->think_pending;
  const uint64_t prompt_tokens = prepared->tokens;

  // As for text: a prompt that leaves no room is the request's to shorten;
  // one that fits answers until its output limit or the full context.
  const uint32_t cap = context_cap(params);
  if (prompt_tokens >= cap) {
    return std::unexpected(EngineError{
        EngineErrc::InputTooLarge,
        fmt::format(
            "prompt 长度 {} 超过上下文窗口上限 {}（请缩短输入或缩小图片，或调大该模型的上下文 n-ctx）",
            prompt_tokens, cap)});
  }
  const uint64_t need = std::min<uint64_t>(saturating_add(prompt_tokens, params.max_output_tokens), cap);
  ContextPtr ctx = media_context(impl_->model.get(), need);
  if (!ctx) return std::unexpected(GeneralError{"llama_init_from_model 失败（多模态上下文）"});
  use_threads(ctx.get(), threads);

  llama_pos pos = 0;
  const int32_t rc =
      eval_chunks_in_steps(projector, ctx.get(), chunks.get(), params.on_step, options.cancelled, &pos);
  if (rc == kChunksCancelled) return std::unexpected(EngineError{EngineErrc::Cancelled, ""});
  if (rc != 0) return std::unexpected(GeneralError{"mtmd eval_chunks 失败: " + eval_error(rc)});

  ChatOutcome outcome{
      .prompt_tokens = prompt_tokens, .completion_tokens = 0, .reused_tokens = 0, .stop = StopReason::eos};
  if (params.on_prompt_read && !params.on_prompt_read(prompt_tokens)) {
    outcome.stop = StopReason::stopped;
    return outcome;
  }
  const llama_vocab* vocab = impl_->vocab();
  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  TokenSampler sampler(params, n_vocab, params.seed.value_or(clock_seed()));
  if (!params.grammar.empty()) {
    if (auto constrained = sampler.constrain(vocab, params.grammar, &impl_->prefixes()); !constrained)
      return std::unexpected(EngineError{EngineErrc::InvalidRequest, constrained.error()});
  }
  engine::LoopGuard guard = engine::new_loop_guard();
  const bool gpu_allowed = gpu_layers_from_env() != 0;
  const bool gpu_offloaded = gpu_allowed && impl_->load_info.offloaded_layers.value_or(0) > 0;
  BatchPtr batch(new llama_batch(llama_batch_init(1, 0, 1)));
  Utf8Stream decoder;
  bool think_done = false;
  llama_token last = LLAMA_TOKEN_NULL;
  uint32_t run = 0;

  const auto context_size = static_cast<llama_pos>(llama_n_ctx(ctx.get()));
  while (true) {
    if (outcome.completion_tokens >= params.max_output_tokens) {
      outcome.stop = StopReason::max_tokens;
      break;
    }
    if (pos >= context_size) {
      outcome.stop = StopReason::context_full;
      break;
    }
    follow_job_threads(ctx.get(), impl_->job_threads);
    const llama_token token = sampler.sample(ctx.get());
    if (gpu_allowed && outcome.completion_tokens == 0 && logits_broken(ctx.get(), n_vocab)) {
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
    if (engine::loop_guard_push(guard, static_cast<uint64_t>(static_cast<int64_t>(token))).repeating) {
      outcome.stop = StopReason::eos;
      break;
    }
    const auto piece = token_piece(vocab, token, false);
    if (!piece) {
      outcome.stop = StopReason::eos;
      break;
    }
    const std::string text = decoder.push(*piece);
    if (!text.empty() && !deliver_text(text, think_pending, think_done, sink)) {
      outcome.stop = StopReason::stopped;
      break;
    }
    ++outcome.completion_tokens;
    // Nothing reads the logits after the last allowed token.
    if (outcome.completion_tokens >= params.max_output_tokens) {
      outcome.stop = StopReason::max_tokens;
      break;
    }
    batch->n_tokens = 0;
    batch_add(*batch, token, pos, true);
    if (llama_decode(ctx.get(), *batch) != 0) {
      return std::unexpected(GeneralError{fmt::format("llama_decode 失败（生成位置 {}）", pos)});
    }
    if (params.on_step) params.on_step();
    ++pos;
  }
  return outcome;
}

EngineResult<uint64_t> ModelCell::count_image_tokens(const std::vector<ChatMessage>& messages,
                                                     const ChatOptions& options) {
  auto prepared = image_prompt(*this, *impl_, messages, options);
  if (!prepared) {
    ImagePromptError& error = prepared.error();
    // A template failure reads as it does when counting text alone.
    if (error.render_failed) error.message.insert(0, kCountRenderFailedPrefix);
    return ardvex::fail(error.request_fault ? EngineErrc::InvalidRequest : EngineErrc::Backend,
                        std::move(error.message));
  }
  return prepared->tokens;
}

EngineResult<MultimodalOutput> ModelCell::generate_media(std::string_view media, const MediaRequest& request,
                                                         const CancelCheck& cancel) {
  const int32_t threads = impl_->job_threads.for_job();
  if (auto ready = ensure_projector(threads); !ready) return ardvex::fail(EngineErrc::Backend, ready.error());
  mtmd_context* projector = impl_->projector.get();
  const bool image = request.kind == MediaKind::Image;
  std::string user = media_marker();
  if (request.prompt) user += "\n" + *request.prompt;

  std::string prompt = user;
  if (impl_->chat_template) {
    std::vector<ChatMessage> messages;
    if (request.system_text) {
      std::string system = strip_control_spans(*request.system_text);
      if (!text::trim(system).empty()) messages.push_back({"system", std::move(system), {}, nullptr, {}});
    }
    messages.push_back({"user", user, {}, nullptr, {}});
    const std::vector<nlohmann::ordered_json> no_tools;
    const auto rendered = render_prompt(*impl_, *this, messages, ChatOptions{no_tools, std::nullopt, {}});
    if (!rendered) {
      return ardvex::fail(rendered.error().refused ? EngineErrc::InvalidRequest : EngineErrc::Backend,
                          "聊天模板渲染失败: " + rendered.error().message);
    }
    prompt = rendered->text;
  }

  auto bitmap = image ? decode_image_bitmap(media) : decode_audio_bitmap(projector, media);
  if (!bitmap) {
    return ardvex::fail(EngineErrc::InvalidRequest,
                        std::string(image ? "图片解码失败（仅支持 png/jpg 等常见格式）: "
                                          : "音频解码失败（仅支持 wav/mp3/flac）: ") +
                            bitmap.error());
  }
  std::vector<BitmapPtr> bitmaps;
  bitmaps.push_back(std::move(*bitmap));
  auto chunks = tokenize_media(projector, prompt, bitmaps);
  if (!chunks) return ardvex::fail(EngineErrc::Backend, "mtmd tokenize 失败: " + chunks.error());
  const uint64_t prompt_tokens = mtmd_helper_get_n_tokens(chunks->get());

  const uint64_t cap = std::max<uint32_t>(512, std::min(n_ctx_train(), request.n_ctx));
  const uint64_t need = saturating_add(prompt_tokens, request.max_output_tokens);
  if (cap < need) {
    return ardvex::fail(EngineErrc::InputTooLarge,
                        image ? std::string("图像过大或版面过密，请缩小图片尺寸/分辨率后再试。")
                              : audio_too_long_text(prompt_tokens, cap, request.max_output_tokens,
                                                    request.audio_tokens_per_second));
  }
  ContextPtr ctx = media_context(impl_->model.get(), need);
  if (!ctx) return ardvex::fail(EngineErrc::Backend, "创建上下文失败: llama_init_from_model 返回空");
  use_threads(ctx.get(), threads);
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");

  const auto started = std::chrono::steady_clock::now();
  llama_pos pos = 0;
  if (const int32_t rc =
          mtmd_helper_eval_chunks(projector, ctx.get(), chunks->get(), 0, 0, kMediaBatch, true, &pos);
      rc != 0) {
    return ardvex::fail(EngineErrc::Backend, "mtmd eval_chunks 失败: " + eval_error(rc));
  }

  const llama_vocab* vocab = impl_->vocab();
  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  TokenSampler sampler(GenerationParams{}, n_vocab, 0);  // greedy, no penalty
  const bool gpu_allowed = gpu_layers_from_env() != 0;
  const bool gpu_offloaded = gpu_allowed && impl_->load_info.offloaded_layers.value_or(0) > 0;
  BatchPtr batch(new llama_batch(llama_batch_init(1, 0, 1)));
  MultimodalOutput out;
  MediaAnswer answer(image ? engine::new_ocr_loop_guard() : engine::new_loop_guard());
  llama_token last = LLAMA_TOKEN_NULL;
  uint32_t run = 0;

  while (answer.tokens() < request.max_output_tokens) {
    if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
    follow_job_threads(ctx.get(), impl_->job_threads);
    const llama_token token = sampler.sample(ctx.get());
    if (gpu_allowed && answer.tokens() == 0 && logits_broken(ctx.get(), n_vocab)) {
      return ardvex::fail(EngineErrc::Backend, logits_broken_text(gpu_offloaded));
    }
    if (llama_vocab_is_eog(vocab, token)) break;
    if (gpu_offloaded) {
      run = token == last ? run + 1 : 1;
      last = token;
      if (run >= kGpuRunLimit) return ardvex::fail(EngineErrc::Backend, gpu_run_text());
    }
    const auto piece = token_piece(vocab, token, request.render_special);
    if (!piece) return ardvex::fail(EngineErrc::Backend, "token 解码失败: llama_token_to_piece 无字节");
    if (!piece->empty() && !out.first_token_ms) out.first_token_ms = elapsed_ms(started);
    if (!answer.push(token, *piece)) break;
    batch->n_tokens = 0;
    batch_add(*batch, token, pos, true);
    if (const int32_t rc = llama_decode(ctx.get(), *batch); rc != 0) {
      return ardvex::fail(EngineErrc::Backend, fmt::format("decode 失败: llama_decode 返回 {}", rc));
    }
    ++pos;
  }
  out.generated_tokens = answer.tokens();
  out.text = answer.take_text();
  out.total_ms = elapsed_ms(started);
  return out;
}

EngineResult<MultimodalOutput> ModelCell::ocr(const std::vector<uint8_t>& image, uint64_t max_output_tokens,
                                              uint32_t n_ctx, const CancelCheck& cancel) {
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
  if (auto ready = ensure_projector(impl_->job_threads.for_job()); !ready)
    return ardvex::fail(projector_refused() ? EngineErrc::InvalidRequest : EngineErrc::Backend,
                        ready.error());
  if (!impl_->projector) {
    return ardvex::fail(EngineErrc::InvalidRequest, "当前模型非多模态 OCR 模型（未加载 mmproj 视觉编码器）");
  }
  if (image.empty()) return ardvex::fail(EngineErrc::InvalidRequest, "图片为空");
  if (!mtmd_support_vision(impl_->projector.get())) {
    return ardvex::fail(EngineErrc::InvalidRequest, "当前模型不支持图像（非 OCR/视觉多模态模型）");
  }
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
  const std::string arch = architecture().value_or("");
  MediaRequest request;
  request.kind = MediaKind::Image;
  request.prompt = ocr_prompt_for(arch, impl_->projector_type, request.render_special);
  request.max_output_tokens = max_output_tokens;
  request.n_ctx = n_ctx;
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  auto out = generate_media(bytes, request, cancel);
  if (!out) return out;
  out->text = std::string(text::trim(out->text));
  out->architecture = arch;
  return out;
}

EngineResult<MultimodalOutput> ModelCell::transcribe(const std::vector<uint8_t>& audio,
                                                     uint64_t max_output_tokens, uint32_t n_ctx,
                                                     const std::optional<std::string>& context_text,
                                                     const CancelCheck& cancel) {
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
  if (auto ready = ensure_projector(impl_->job_threads.for_job()); !ready)
    return ardvex::fail(projector_refused() ? EngineErrc::InvalidRequest : EngineErrc::Backend,
                        ready.error());
  if (!impl_->projector) {
    return ardvex::fail(EngineErrc::InvalidRequest, "当前模型非多模态 ASR 模型（未加载 mmproj 音频编码器）");
  }
  if (audio.empty()) return ardvex::fail(EngineErrc::InvalidRequest, "音频为空");
  if (!mtmd_support_audio(impl_->projector.get())) {
    return ardvex::fail(EngineErrc::InvalidRequest, "当前模型不支持音频（非 ASR 多模态模型）");
  }
  if (cancelled(cancel)) return ardvex::fail(EngineErrc::Cancelled, "");
  MediaRequest request;
  request.kind = MediaKind::Audio;
  request.audio_tokens_per_second = kTranscribeTokensPerSecond;
  if (context_text && !text::trim(*context_text).empty()) request.system_text = *context_text;
  request.max_output_tokens = max_output_tokens;
  request.n_ctx = n_ctx;
  request.render_special = false;
  const std::string_view bytes(reinterpret_cast<const char*>(audio.data()), audio.size());
  auto out = generate_media(bytes, request, cancel);
  if (!out) return out;
  const std::string raw = std::move(out->text);
  out->language = protocol::parse_asr_language(raw);
  out->text = protocol::strip_asr_tags(raw);
  return out;
}

std::optional<std::vector<AlignedUnit>> ModelCell::transcribe_aligned(const AlignerFiles& files,
                                                                      const std::vector<uint8_t>& audio,
                                                                      const std::string& transcript,
                                                                      const std::string& language) {
  const auto same = [&](const AlignerFiles& f) {
    return f.backbone == files.backbone && f.mmproj == files.mmproj && f.head == files.head;
  };
  if (!impl_->aligner_files || !same(*impl_->aligner_files)) {
    impl_->aligner.reset();
    impl_->aligner_failed = false;
    impl_->aligner_files = files;
  }
  if (!impl_->aligner) {
    if (impl_->aligner_failed) return std::nullopt;
    auto loaded = aligner::load_aligner(files.backbone, files.mmproj, files.head);
    if (!loaded) {
      impl_->aligner_failed = true;
      return std::nullopt;
    }
    impl_->aligner.reset(new aligner::AlignerModel(std::move(*loaded)));
  }
  const std::string_view bytes(reinterpret_cast<const char*>(audio.data()), audio.size());
  auto units = aligner::align_transcript(*impl_->aligner, bytes, transcript, language);
  if (!units) return std::nullopt;
  return std::move(*units);
}

bool ModelCell::aligner_loaded() const {
  return impl_->aligner != nullptr;
}

// A llama.cpp model has no timestamped mode.
std::optional<std::vector<TranscriptWord>> ModelCell::transcribe_timestamped(
    const std::vector<uint8_t>& /*audio*/, const std::string& /*transcript*/) {
  return std::nullopt;
}

}  // namespace ardvex::llamacpp
