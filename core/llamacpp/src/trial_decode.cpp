#include "ardvex/llamacpp/trial_decode.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ardvex/llamacpp/engine_settings.hpp"
#include "ardvex/llamacpp/load_info.hpp"
#include "backend_init.hpp"
#include "model_cell_impl.hpp"

namespace ardvex::llamacpp {
namespace {

// Small enough to cost little memory whatever the model, large enough for
// llama.cpp's own padding of the context.
constexpr uint32_t kTrialContextTokens = 256;
constexpr int32_t kTrialBatchTokens = 8;
// One token needs no more; the trial runs beside a busy engine.
constexpr int32_t kMaxTrialThreads = 4;

}  // namespace

std::expected<void, std::string> trial_decode_one_token(const std::filesystem::path& gguf) {
  // Declared first, freed last: the backend outlives model, context and batch.
  auto backend = init_backend_once();
  if (!backend) return std::unexpected(fmt::format("初始化 llama backend 失败: {}", backend.error()));

  llama_model_params mparams = llama_model_default_params();
  mparams.n_gpu_layers = 0;
  install_log_callback();
  ModelPtr model(llama_model_load_from_file(gguf.c_str(), mparams));
  if (!model) return std::unexpected("llama.cpp 未能加载 " + gguf.string());
  const llama_vocab* vocab = llama_model_get_vocab(model.get());

  llama_context_params cparams = llama_context_default_params();
  cparams.n_ctx = kTrialContextTokens;
  cparams.n_batch = kTrialBatchTokens;
  cparams.n_ubatch = kTrialBatchTokens;
  cparams.n_threads = std::min(inference_threads(), kMaxTrialThreads);
  cparams.n_threads_batch = cparams.n_threads;
  ContextPtr ctx(llama_init_from_model(model.get(), cparams));
  if (!ctx) return std::unexpected(std::string("创建 context 失败"));

  llama_token token = llama_vocab_bos(vocab);
  if (token == LLAMA_TOKEN_NULL || token < 0 || token >= llama_vocab_n_tokens(vocab)) token = 0;
  BatchPtr batch(new llama_batch(llama_batch_init(kTrialBatchTokens, 0, 1)));
  if (batch->token == nullptr || batch->logits == nullptr) return std::unexpected(std::string("构造 batch 失败"));
  batch_add(*batch, token, 0, true);
  const int32_t status = llama_model_has_encoder(model.get()) && !llama_model_has_decoder(model.get())
                             ? llama_encode(ctx.get(), *batch)
                             : llama_decode(ctx.get(), *batch);
  if (status != 0) return std::unexpected(fmt::format("decode 失败: 返回 {}", status));
  return {};
}

}  // namespace ardvex::llamacpp
