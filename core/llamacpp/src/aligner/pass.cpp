#include "aligner/pass.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "aligner/repair.hpp"
#include "aligner/segment.hpp"
#include "ardvex/common/utf8.hpp"
#include "media_bitmap.hpp"
#include "mtmd-helper.h"
#include "prompt_tokens.hpp"

namespace ardvex::llamacpp {

void AlignerFree::operator()(aligner::AlignerModel* a) const {
  delete a;
}

namespace aligner {
namespace {

constexpr int32_t kAlignerGpuLayers = 999;
constexpr int kProjectorThreads = 4;
constexpr int32_t kAudioBatch = 2048;
constexpr uint64_t kContextPadding = 64;
constexpr int kFallbackSampleRate = 16000;

struct ChunksFree {
  void operator()(mtmd_input_chunks* c) const { mtmd_input_chunks_free(c); }
};
struct BatchFree {
  void operator()(llama_batch* b) const {
    llama_batch_free(*b);
    delete b;
  }
};

std::string media_marker() {
  const char* marker = mtmd_default_marker();
  if (marker != nullptr && is_valid_utf8(marker)) return marker;
  return "<__media__>";
}

}  // namespace

std::string audio_too_long_for_aligner(int64_t duration_ms) {
  return fmt::format("音频过长（{}s）：超对齐器可表达上限 {}s（head {} 帧 × {}ms）——须消费层分窗后逐段对齐",
                     duration_ms / 1000, kLongestAlignableMs / 1000, kHeadRows, kSlotMs);
}

std::expected<AlignerModel, std::string> load_aligner(const std::filesystem::path& backbone,
                                                      const std::filesystem::path& mmproj,
                                                      const std::filesystem::path& head) {
  AlignerModel aligner;
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = kAlignerGpuLayers;
  aligner.backbone.reset(llama_model_load_from_file(backbone.c_str(), params));
  if (!aligner.backbone) {
    return std::unexpected(fmt::format("加载 GGUF 失败 {}: llama.cpp 未能加载该模型", backbone.string()));
  }
  const int32_t n_embd = llama_model_n_embd(aligner.backbone.get());
  const int32_t n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(aligner.backbone.get()));
  if (auto refusal = backbone_refusal(n_embd, n_vocab)) return std::unexpected(*refusal);
  const std::string projector_path = mmproj.string();
  mtmd_context_params mparams = mtmd_context_params_default();
  mparams.use_gpu = true;
  mparams.n_threads = kProjectorThreads;
  aligner.projector.reset(mtmd_init_from_file(projector_path.c_str(), aligner.backbone.get(), mparams));
  if (!aligner.projector) {
    return std::unexpected(fmt::format("加载 mmproj 失败 {}: mtmd_init_from_file 返回空", projector_path));
  }
  if (!mtmd_support_audio(aligner.projector.get())) {
    return std::unexpected(std::string("mmproj 不支持音频（projector 非 QWEN3A？）"));
  }
  auto weights = read_head_file(head, static_cast<uint64_t>(n_embd));
  if (!weights) return std::unexpected(weights.error());
  aligner.head = std::move(*weights);
  aligner.n_ctx_train =
      static_cast<uint32_t>(std::max<int32_t>(0, llama_model_n_ctx_train(aligner.backbone.get())));
  return aligner;
}

std::expected<std::vector<AlignedUnit>, std::string> align_transcript(AlignerModel& aligner,
                                                                      std::string_view audio,
                                                                      std::string_view transcript,
                                                                      std::string_view language) {
  auto units = segment_transcript(transcript, language);
  if (!units) return std::unexpected(units.error());
  if (units->empty()) return std::vector<AlignedUnit>{};
  mtmd_context* projector = aligner.projector.get();

  auto bitmap = decode_audio_bitmap(projector, audio);
  if (!bitmap) return std::unexpected("音频解码失败: " + bitmap.error());

  const std::string marker = media_marker();
  std::unique_ptr<mtmd_input_chunks, ChunksFree> chunks(mtmd_input_chunks_init());
  const mtmd_input_text text{marker.c_str(), marker.size(), true, true};
  const mtmd_bitmap* bitmaps[] = {bitmap->get()};
  if (const int32_t rc = mtmd_tokenize(projector, chunks.get(), &text, bitmaps, 1); rc != 0) {
    return std::unexpected(fmt::format("mtmd tokenize（音频）失败: {}", rc));
  }
  const uint64_t a = mtmd_helper_get_n_tokens(chunks.get());
  if (a == 0) return std::unexpected(std::string("音频占位 token 为 0——无法对齐静音/空音频（G3）"));

  int rate = mtmd_get_audio_sample_rate(projector);
  if (rate <= 0) {
    std::fputs("warn: aligner 采样率未知（mmproj 未自报），回退 16k 估算时长（G2b 天花板判定）\n", stderr);
    rate = kFallbackSampleRate;
  }
  const auto duration_ms =
      static_cast<int64_t>(mtmd_bitmap_get_n_bytes(bitmap->get()) / 4 * 1000 / static_cast<uint64_t>(rate));
  if (duration_ms > kLongestAlignableMs) return std::unexpected(audio_too_long_for_aligner(duration_ms));

  const llama_vocab* vocab = llama_model_get_vocab(aligner.backbone.get());
  std::vector<int32_t> tokens;
  for (const TextUnit& unit : *units) {
    auto word = tokenize_text(vocab, unit.word, false, true);
    if (!word) return std::unexpected(word.error());
    if (word->empty()) return std::unexpected("词 " + unit.word + " 分词为空（不在词表？）");
    tokens.insert(tokens.end(), word->begin(), word->end());
    tokens.push_back(kTimestampToken);
    tokens.push_back(kTimestampToken);
  }
  const uint64_t t = tokens.size();
  const uint64_t n = t + a + kContextPadding;
  if (n > aligner.n_ctx_train) {
    return std::unexpected(fmt::format(
        "音频+文本过长：需 {} token 上下文 > 模型上限 {}（更长音频须消费层切片）", n, aligner.n_ctx_train));
  }

  llama_context_params cparams = default_context_params();
  cparams.n_ctx = static_cast<uint32_t>(n);
  cparams.n_batch = static_cast<uint32_t>(std::max<uint64_t>(kAudioBatch, t));
  cparams.embeddings = true;
  cparams.pooling_type = LLAMA_POOLING_TYPE_NONE;
  ContextPtr ctx(llama_init_from_model(aligner.backbone.get(), cparams));
  if (!ctx) return std::unexpected(std::string("llama_init_from_model 失败（对齐上下文）"));

  llama_pos n_past = 0;
  if (const int32_t rc =
          mtmd_helper_eval_chunks(projector, ctx.get(), chunks.get(), 0, 0, kAudioBatch, false, &n_past);
      rc != 0) {
    return std::unexpected(fmt::format("eval_chunks（音频注入）失败: {}", rc));
  }
  if (static_cast<uint64_t>(n_past) != a) {
    return std::unexpected(fmt::format("n_past={} != audio_tokens={}——音频注入位数/布局漂移", n_past, a));
  }

  std::unique_ptr<llama_batch, BatchFree> batch(
      new llama_batch(llama_batch_init(static_cast<int32_t>(t), 0, 1)));
  for (uint64_t i = 0; i < t; ++i) {
    batch_add(*batch, tokens[i], static_cast<int32_t>(a + i), true);
  }
  if (const int32_t rc = llama_decode(ctx.get(), *batch); rc != 0) {
    return std::unexpected(fmt::format("文本 decode 失败: llama_decode 返回 {}", rc));
  }

  const auto n_embd = static_cast<size_t>(llama_model_n_embd(aligner.backbone.get()));
  std::vector<int64_t> times;
  for (uint64_t i = 0; i < t; ++i) {
    if (tokens[i] != kTimestampToken) continue;
    const float* hidden = llama_get_embeddings_ith(ctx.get(), static_cast<int32_t>(i));
    if (hidden == nullptr)
      return std::unexpected(fmt::format("第 {} 位隐藏态取失败: llama_get_embeddings_ith 返回空", i));
    const std::span<const float> state(hidden, n_embd);
    if (std::any_of(state.begin(), state.end(), [](float v) { return !std::isfinite(v); })) {
      return std::unexpected(fmt::format("第 {} 位隐藏态含非有限值", i));
    }
    times.push_back(static_cast<int64_t>(head_classify(aligner.head, state)) * kSlotMs);
  }
  if (times.size() != units->size() * 2) {
    return std::unexpected(fmt::format("取到 {} slot 隐藏态 != 预期 {}", times.size(), units->size() * 2));
  }
  const std::vector<int64_t> fixed = fix_timestamp(times);
  std::vector<AlignedUnit> out;
  out.reserve(units->size());
  for (size_t k = 0; k < units->size(); ++k) {
    out.push_back({(*units)[k].word, (*units)[k].span, static_cast<double>(fixed[2 * k]) / 1000.0,
                   static_cast<double>(fixed[2 * k + 1]) / 1000.0});
  }
  return out;
}

}  // namespace aligner
}  // namespace ardvex::llamacpp
