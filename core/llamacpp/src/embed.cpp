// Pooled, unit-length text embeddings. Each call creates its own embedding
// context and frees it before returning; the text context is not touched.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "model_cell_impl.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {

EngineResult<Embeddings> ModelCell::embed(const std::vector<std::string>& inputs, uint32_t n_ctx) {
  if (inputs.empty()) return ardvex::fail(EngineErrc::InvalidRequest, "inputs 为空，无可嵌入内容");
  const uint32_t window = std::max<uint32_t>(512, std::min(n_ctx_train(), n_ctx));
  llama_context_params params = default_context_params();
  params.n_ctx = window;
  params.n_batch = window;
  params.n_ubatch = window;
  params.embeddings = true;
  params.pooling_type = LLAMA_POOLING_TYPE_UNSPECIFIED;
  ContextPtr ctx(llama_init_from_model(impl_->model.get(), params));
  if (!ctx) return ardvex::fail(EngineErrc::Backend, "创建嵌入上下文失败: llama_init_from_model 返回空");

  Embeddings out;
  for (const std::string& input : inputs) {
    if (text::trim(text::to_valid_utf8(input)).empty()) {
      return ardvex::fail(EngineErrc::InvalidRequest, "存在空输入，无法生成嵌入");
    }
    auto tokens = tokenize(input, true, true);
    if (!tokens) return ardvex::fail(EngineErrc::Backend, "分词失败: " + tokens.error());
    if (tokens->empty()) return ardvex::fail(EngineErrc::InvalidRequest, "输入分词后为空");
    if (tokens->size() > window) {
      return ardvex::fail(EngineErrc::InvalidRequest,
                          fmt::format("输入长度 {} 超过嵌入上下文窗口 {}（请分块后再嵌入）", tokens->size(), window));
    }
    llama_memory_clear(llama_get_memory(ctx.get()), true);
    const auto count = static_cast<int32_t>(tokens->size());
    llama_batch batch = llama_batch_init(count, 0, 1);
    for (int32_t i = 0; i < count; ++i) batch_add(batch, (*tokens)[static_cast<size_t>(i)], i, true);
    const int32_t status = llama_decode(ctx.get(), batch);
    llama_batch_free(batch);
    if (status != 0) return ardvex::fail(EngineErrc::Backend, fmt::format("decode 失败: llama_decode 返回 {}", status));
    const float* pooled = llama_get_embeddings_seq(ctx.get(), 0);
    if (pooled == nullptr) {
      return ardvex::fail(EngineErrc::InvalidRequest,
                          "取嵌入失败（模型非嵌入模型 / 无 pooling）: llama_get_embeddings_seq 未返回序列向量");
    }
    const auto dim = static_cast<size_t>(llama_model_n_embd_out(impl_->model.get()));
    std::vector<float> vec(pooled, pooled + dim);
    float sum = 0.0f;
    for (float v : vec) sum += v * v;
    if (sum > 0.0f) {
      const float norm = std::sqrt(sum);
      for (float& v : vec) v /= norm;
    }
    out.vectors.push_back(std::move(vec));
    out.total_tokens += tokens->size();
  }
  return out;
}

}  // namespace ardvex::llamacpp
