#include "ardvex/llamacpp/trial_decode.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/llamacpp/gguf_probe.hpp"
#include "ardvex/llamacpp/load_info.hpp"
#include "backend_init.hpp"
#include "generation_steps.hpp"
#include "media_bitmap.hpp"
#include "model_cell_impl.hpp"

namespace ardvex::llamacpp {
namespace {

// Small enough to cost little memory whatever the model, large enough for
// llama.cpp's own padding of the context.
constexpr uint32_t kTrialContextTokens = 256;
constexpr int32_t kTrialBatchTokens = 8;
// One token needs no more; the trial runs beside a busy engine.
constexpr int32_t kMaxTrialThreads = 4;
// A picture just larger than the encoder's side, so that it is cut by the
// projector's grid as every larger picture is; a tenth of a second of sound.
constexpr uint32_t kTrialPictureFallbackSide = 32;
constexpr uint32_t kTrialPictureMaxSide = 4096;
constexpr int kTrialAudioSamplesPerSecondDivisor = 10;

struct ChunksFree {
  void operator()(mtmd_input_chunks* c) const { mtmd_input_chunks_free(c); }
};
using ChunksPtr = std::unique_ptr<mtmd_input_chunks, ChunksFree>;

int32_t trial_threads() {
  return std::min(inference_threads(), kMaxTrialThreads);
}

std::expected<ModelPtr, TrialFailure> load_on_cpu(const std::filesystem::path& gguf) {
  llama_model_params mparams = llama_model_default_params();
  mparams.n_gpu_layers = 0;
  install_log_callback();
  reset_load_info();
  ModelPtr model(llama_model_load_from_file(gguf.c_str(), mparams));
  if (model) return model;
  // The engine's own first error names the cause; the trial's last line
  // is what its parent reads.
  const auto cause = snapshot_load_info().first_error;
  TrialFailure failure{cause ? fmt::format("llama.cpp 未能加载 {}：{}", gguf.string(), *cause)
                             : "llama.cpp 未能加载 " + gguf.string()};
  // Not even its vocabulary loads: the file is of a kind the engine does not know.
  mparams.vocab_only = true;
  failure.unknown_to_engine = ModelPtr(llama_model_load_from_file(gguf.c_str(), mparams)) == nullptr;
  return std::unexpected(std::move(failure));
}

// Members in this order: the backend outlives the model.
struct TrialModel {
  BackendHandle backend;
  ModelPtr model;
};

std::expected<TrialModel, TrialFailure> start_trial(const std::filesystem::path& gguf) {
  auto backend = init_backend_once();
  if (!backend)
    return std::unexpected(
        TrialFailure{fmt::format("初始化 llama backend 失败: {}", backend.error()), false});
  auto loaded = load_on_cpu(gguf);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return TrialModel{std::move(*backend), std::move(*loaded)};
}

// A grey picture one pixel wider than the encoder's square, or silence at
// the encoder's own sample rate.
std::expected<BitmapPtr, std::string> trial_media(mtmd_context* projector,
                                                  const std::filesystem::path& projector_file) {
  if (mtmd_support_vision(projector)) {
    const uint32_t height = std::clamp(
        gguf_vision_image_side(projector_file).value_or(kTrialPictureFallbackSide), 1u, kTrialPictureMaxSide);
    const uint32_t width = height + 1;
    const std::vector<unsigned char> grey(static_cast<size_t>(width) * height * 3, 128);
    BitmapPtr picture(mtmd_bitmap_init(width, height, grey.data()));
    if (!picture) return std::unexpected(std::string("mtmd_bitmap_init 无结果"));
    return picture;
  }
  if (mtmd_support_audio(projector)) {
    const int rate = std::max(mtmd_get_audio_sample_rate(projector), kTrialAudioSamplesPerSecondDivisor);
    const std::vector<float> silence(static_cast<size_t>(rate / kTrialAudioSamplesPerSecondDivisor), 0.0f);
    BitmapPtr sound(mtmd_bitmap_init_from_audio(silence.size(), silence.data()));
    if (!sound) return std::unexpected(std::string("mtmd_bitmap_init_from_audio 无结果"));
    return sound;
  }
  return std::unexpected(std::string("投影器既不编码图像也不编码音频"));
}

}  // namespace

std::expected<void, TrialFailure> trial_decode_one_token(const std::filesystem::path& gguf) {
  // Declared first, freed last: backend and model outlive context and batch.
  auto trial = start_trial(gguf);
  if (!trial) return std::unexpected(std::move(trial.error()));
  const ModelPtr& model = trial->model;
  const llama_vocab* vocab = llama_model_get_vocab(model.get());

  llama_context_params cparams = llama_context_default_params();
  cparams.n_ctx = kTrialContextTokens;
  cparams.n_batch = kTrialBatchTokens;
  cparams.n_ubatch = kTrialBatchTokens;
  cparams.n_threads = trial_threads();
  cparams.n_threads_batch = cparams.n_threads;
  ContextPtr ctx(llama_init_from_model(model.get(), cparams));
  if (!ctx) return std::unexpected(TrialFailure{"创建 context 失败"});

  // The token a load warms up with, as it stands: what fails there fails here.
  const int32_t n_vocab = llama_vocab_n_tokens(vocab);
  llama_token token = llama_vocab_bos(vocab);
  if (token == LLAMA_TOKEN_NULL) token = 0;
  BatchPtr batch(new llama_batch(llama_batch_init(kTrialBatchTokens, 0, 1)));
  if (batch->token == nullptr || batch->logits == nullptr)
    return std::unexpected(TrialFailure{"构造 batch 失败"});
  batch_add(*batch, token, 0, true);
  const int32_t status = llama_model_has_encoder(model.get()) && !llama_model_has_decoder(model.get())
                             ? llama_encode(ctx.get(), *batch)
                             : llama_decode(ctx.get(), *batch);
  if (status != 0) return std::unexpected(TrialFailure{fmt::format("decode 失败: 返回 {}", status)});
  // A decode that ends well can still give what no answer comes from (a
  // rope base of 0, below 0 or NaN): the first sampling would stop there.
  if (llama_model_has_decoder(model.get()) && llama_pooling_type(ctx.get()) == LLAMA_POOLING_TYPE_NONE &&
      logits_broken(ctx.get(), n_vocab))
    return std::unexpected(TrialFailure{kCpuLogitsBroken});
  return {};
}

std::expected<void, TrialFailure> trial_encode_one_media(const std::filesystem::path& gguf,
                                                         const std::filesystem::path& projector) {
  auto trial = start_trial(gguf);
  if (!trial) return std::unexpected(std::move(trial.error()));
  const ModelPtr& model = trial->model;

  mtmd_context_params params = mtmd_context_params_default();
  params.use_gpu = false;
  params.n_threads = trial_threads();
  MtmdPtr mtmd(mtmd_init_from_file(projector.c_str(), model.get(), params));
  if (!mtmd) return std::unexpected(TrialFailure{"mtmd 未能加载投影器 " + projector.string()});
  auto media = trial_media(mtmd.get(), projector);
  if (!media) return std::unexpected(TrialFailure{media.error()});

  const std::string prompt = mtmd_default_marker();
  const mtmd_input_text text{prompt.c_str(), prompt.size(), true, true};
  const mtmd_bitmap* bitmaps[] = {media->get()};
  ChunksPtr chunks(mtmd_input_chunks_init());
  if (const int32_t rc = mtmd_tokenize(mtmd.get(), chunks.get(), &text, bitmaps, 1); rc != 0)
    return std::unexpected(TrialFailure{fmt::format("mtmd_tokenize 返回 {}", rc)});
  for (size_t i = 0; i < mtmd_input_chunks_size(chunks.get()); ++i) {
    const mtmd_input_chunk* chunk = mtmd_input_chunks_get(chunks.get(), i);
    if (mtmd_input_chunk_get_type(chunk) == MTMD_INPUT_CHUNK_TYPE_TEXT) continue;
    if (const int32_t rc = mtmd_encode_chunk(mtmd.get(), chunk); rc != 0)
      return std::unexpected(TrialFailure{fmt::format("mtmd_encode_chunk 返回 {}", rc)});
  }
  return {};
}

}  // namespace ardvex::llamacpp
