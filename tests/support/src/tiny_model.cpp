#include "ardvex/testing/tiny_model.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace ardvex::testing {
namespace {

struct GgufFree {
  void operator()(gguf_context* c) const { gguf_free(c); }
};
struct GgmlFree {
  void operator()(ggml_context* c) const { ggml_free(c); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;
using GgmlPtr = std::unique_ptr<ggml_context, GgmlFree>;

// One tensor to write: its shape and how to fill it.
struct TensorPlan {
  std::string name;
  std::vector<int64_t> shape;  // ggml order: ne0 first
  enum Fill { Random, Ones, Zeros, FirstOne, FirstTwo, Steer } fill = Random;
  bool matrix() const { return shape.size() == 2; }
};

int64_t element_count(const TensorPlan& t) {
  int64_t n = 1;
  for (int64_t d : t.shape) n *= d;
  return n;
}

std::vector<TensorPlan> qwen2_tensors(const TinyModelSpec& s, int64_t vocab) {
  const int64_t e = s.width;
  const int64_t kv = s.width / s.heads * s.kv_heads;
  // A steered model keeps a large constant in dimension 0 of the residual
  // stream, lets only that dimension through the final norm and gives only the
  // chosen token a weight on it, so that token wins every step. With a
  // follow-up token, the chosen token's own embedding moves its constant to
  // dimension 1, on which only the follow-up token has a weight.
  const bool steer = !s.always_token.empty();
  const TensorPlan::Fill norm_fill = s.then_token.empty() ? TensorPlan::FirstOne : TensorPlan::FirstTwo;
  std::vector<TensorPlan> ts{
      {"token_embd.weight", {e, vocab}, steer ? TensorPlan::Steer : TensorPlan::Random},
      {"output_norm.weight", {e}, steer ? norm_fill : TensorPlan::Ones},
  };
  if (steer) ts.push_back({"output.weight", {e, vocab}, TensorPlan::Zeros});
  for (int i = 0; i < s.layers; ++i) {
    const std::string b = "blk." + std::to_string(i) + ".";
    ts.push_back({b + "attn_norm.weight", {e}, TensorPlan::Ones});
    ts.push_back({b + "attn_q.weight", {e, e}});
    ts.push_back({b + "attn_k.weight", {e, kv}});
    ts.push_back({b + "attn_v.weight", {e, kv}});
    ts.push_back({b + "attn_q.bias", {e}, TensorPlan::Zeros});
    ts.push_back({b + "attn_k.bias", {kv}, TensorPlan::Zeros});
    ts.push_back({b + "attn_v.bias", {kv}, TensorPlan::Zeros});
    ts.push_back({b + "attn_output.weight", {e, e}});
    ts.push_back({b + "ffn_norm.weight", {e}, TensorPlan::Ones});
    ts.push_back({b + "ffn_gate.weight", {e, s.feed_forward}});
    ts.push_back({b + "ffn_down.weight", {s.feed_forward, e}});
    ts.push_back({b + "ffn_up.weight", {e, s.feed_forward}});
  }
  return ts;
}

std::vector<TensorPlan> bert_tensors(const TinyModelSpec& s, int64_t vocab) {
  const int64_t e = s.width;
  std::vector<TensorPlan> ts{
      {"token_embd.weight", {e, vocab}},
      {"token_types.weight", {e, 2}},
      {"position_embd.weight", {e, s.context_length}},
      {"token_embd_norm.weight", {e}, TensorPlan::Ones},
      {"token_embd_norm.bias", {e}, TensorPlan::Zeros},
  };
  for (int i = 0; i < s.layers; ++i) {
    const std::string b = "blk." + std::to_string(i) + ".";
    for (const char* p : {"attn_q", "attn_k", "attn_v", "attn_output"}) {
      ts.push_back({b + p + ".weight", {e, e}});
      ts.push_back({b + p + ".bias", {e}, TensorPlan::Zeros});
    }
    ts.push_back({b + "attn_output_norm.weight", {e}, TensorPlan::Ones});
    ts.push_back({b + "attn_output_norm.bias", {e}, TensorPlan::Zeros});
    ts.push_back({b + "ffn_up.weight", {e, s.feed_forward}});
    ts.push_back({b + "ffn_up.bias", {s.feed_forward}, TensorPlan::Zeros});
    ts.push_back({b + "ffn_down.weight", {s.feed_forward, e}});
    ts.push_back({b + "ffn_down.bias", {e}, TensorPlan::Zeros});
    ts.push_back({b + "layer_output_norm.weight", {e}, TensorPlan::Ones});
    ts.push_back({b + "layer_output_norm.bias", {e}, TensorPlan::Zeros});
  }
  return ts;
}

// Written under a temporary name and renamed, so a build stopped halfway
// leaves no file that looks finished.
std::string write_gguf(const gguf_context* g, const std::filesystem::path& out) {
  std::filesystem::create_directories(out.parent_path());
  const auto tmp = out.string() + ".tmp";
  if (!gguf_write_to_file(g, tmp.c_str(), false)) return "cannot write " + tmp;
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  if (ec) return "cannot rename into " + out.string() + ": " + ec.message();
  return {};
}

void set_hyperparameters(gguf_context* g, const TinyModelSpec& s) {
  const std::string a = s.architecture;
  auto key = [&](const char* k) { return a + "." + k; };
  gguf_set_val_str(g, "general.architecture", a.c_str());
  gguf_set_val_str(g, "general.name", s.name.c_str());
  gguf_set_val_u32(g, "general.file_type", s.f16 ? 1 : 0);
  gguf_set_val_u32(g, key("context_length").c_str(), static_cast<uint32_t>(s.context_length));
  gguf_set_val_u32(g, key("embedding_length").c_str(), static_cast<uint32_t>(s.width));
  gguf_set_val_u32(g, key("block_count").c_str(), static_cast<uint32_t>(s.layers));
  gguf_set_val_u32(g, key("feed_forward_length").c_str(), static_cast<uint32_t>(s.feed_forward));
  gguf_set_val_u32(g, key("attention.head_count").c_str(), static_cast<uint32_t>(s.heads));
  if (a == "bert") {
    gguf_set_val_u32(g, key("attention.head_count_kv").c_str(), static_cast<uint32_t>(s.heads));
    gguf_set_val_f32(g, key("attention.layer_norm_epsilon").c_str(), 1e-12f);
    gguf_set_val_bool(g, key("attention.causal").c_str(), false);
    gguf_set_val_u32(g, key("pooling_type").c_str(), 2);  // CLS
    gguf_set_val_u32(g, "tokenizer.ggml.token_type_count", 2);
  } else {
    gguf_set_val_u32(g, key("attention.head_count_kv").c_str(), static_cast<uint32_t>(s.kv_heads));
    gguf_set_val_f32(g, key("attention.layer_norm_rms_epsilon").c_str(), 1e-6f);
    gguf_set_val_f32(g, key("rope.freq_base").c_str(), 1000000.0f);
  }
}

}  // namespace

std::string write_tiny_model(const TinyModelSpec& spec, const std::filesystem::path& out) {
  if (spec.architecture != "qwen2" && spec.architecture != "bert") {
    return "unsupported architecture " + spec.architecture;
  }
  if (spec.width % spec.heads != 0 || spec.heads % spec.kv_heads != 0) {
    return "width must divide into heads, heads into kv heads";
  }
  gguf_init_params vocab_params{.no_alloc = true, .ctx = nullptr};
  GgufPtr vocab(gguf_init_from_file(spec.vocab.c_str(), vocab_params));
  if (!vocab) return "cannot read vocabulary " + spec.vocab.string();
  const int64_t tokens_key = gguf_find_key(vocab.get(), "tokenizer.ggml.tokens");
  if (tokens_key < 0) return "vocabulary has no tokenizer.ggml.tokens";
  const auto vocab_size = static_cast<int64_t>(gguf_get_arr_n(vocab.get(), tokens_key));
  const auto token_id = [&](const std::string& text) {
    int64_t id = -1;
    for (int64_t i = 0; i < vocab_size; ++i) {
      if (text == gguf_get_arr_str(vocab.get(), tokens_key, static_cast<size_t>(i))) id = i;
    }
    return id;
  };
  int64_t steered_token = -1;
  int64_t then_token = -1;
  if (!spec.always_token.empty()) {
    if (spec.architecture != "qwen2") return "--always-token needs the qwen2 architecture";
    steered_token = token_id(spec.always_token);
    if (steered_token < 0) return "token not in vocabulary: " + spec.always_token;
  }
  if (!spec.then_token.empty()) {
    if (steered_token < 0) return "--then-token needs --always-token";
    then_token = token_id(spec.then_token);
    if (then_token < 0) return "token not in vocabulary: " + spec.then_token;
  }

  GgufPtr g(gguf_init_empty());
  gguf_set_kv(g.get(), vocab.get());  // tokenizer, merges, special ids, chat template
  if (!spec.chat_template.empty()) gguf_set_val_str(g.get(), "tokenizer.chat_template", spec.chat_template.c_str());
  set_hyperparameters(g.get(), spec);

  const auto plans =
      spec.architecture == "bert" ? bert_tensors(spec, vocab_size) : qwen2_tensors(spec, vocab_size);
  size_t bytes = 0;
  for (const auto& t : plans) {
    const size_t elt = (t.matrix() && spec.f16) ? 2 : 4;
    bytes += static_cast<size_t>(element_count(t)) * elt + ggml_tensor_overhead() + 64;
  }
  ggml_init_params params{.mem_size = bytes + (1u << 20), .mem_buffer = nullptr, .no_alloc = false};
  GgmlPtr ctx(ggml_init(params));
  if (!ctx) return "cannot allocate tensor memory";

  std::mt19937 rng(spec.seed);
  std::normal_distribution<float> normal(0.0f, 0.02f);
  for (const auto& t : plans) {
    const ggml_type type = (t.matrix() && spec.f16) ? GGML_TYPE_F16 : GGML_TYPE_F32;
    ggml_tensor* tensor = t.shape.size() == 1 ? ggml_new_tensor_1d(ctx.get(), type, t.shape[0])
                                              : ggml_new_tensor_2d(ctx.get(), type, t.shape[0], t.shape[1]);
    ggml_set_name(tensor, t.name.c_str());
    const int64_t n = element_count(t);
    const int64_t row = t.shape[0];
    for (int64_t i = 0; i < n; ++i) {
      float v = 0.0f;
      switch (t.fill) {
        case TensorPlan::Ones:
          v = 1.0f;
          break;
        case TensorPlan::Zeros:
          v = 0.0f;
          break;
        case TensorPlan::FirstOne:
          v = i % row == 0 ? 1.0f : 0.0f;
          break;
        case TensorPlan::FirstTwo:
          v = i % row <= 1 ? 1.0f : 0.0f;
          break;
        case TensorPlan::Steer:
          v = i % row == 0 ? 4.0f : normal(rng);
          break;
        case TensorPlan::Random:
          v = normal(rng);
          break;
      }
      if (t.name == "output.weight" && i == steered_token * row) v = 16.0f;
      if (spec.nan_logits && t.name == "output_norm.weight") v = std::numeric_limits<float>::quiet_NaN();
      if (then_token >= 0) {
        if (t.name == "output.weight" && i == then_token * row + 1) v = 16.0f;
        if (t.name == "token_embd.weight" && i / row == steered_token && i % row <= 1) {
          v = i % row == 0 ? 0.0f : 4.0f;
        }
      }
      if (type == GGML_TYPE_F16) {
        static_cast<ggml_fp16_t*>(tensor->data)[i] = ggml_fp32_to_fp16(v);
      } else {
        static_cast<float*>(tensor->data)[i] = v;
      }
    }
    gguf_add_tensor(g.get(), tensor);
  }

  return write_gguf(g.get(), out);
}

std::string write_tiny_projector(const TinyProjectorSpec& spec, const std::filesystem::path& out) {
  if (spec.width % spec.heads != 0) return "width must divide into heads";
  if (spec.patch_size <= 0 || spec.image_size % spec.patch_size != 0) {
    return "image size must be a multiple of the patch size";
  }
  // The library swaps feed-forward matrices whose down projection is as wide
  // as the embedding (an old export's naming), so the two must differ.
  if (spec.feed_forward == spec.width) return "feed-forward length must differ from the width";
  const int64_t e = spec.width;
  const int64_t patches =
      static_cast<int64_t>(spec.image_size / spec.patch_size) * (spec.image_size / spec.patch_size);
  const int64_t hidden = spec.text_width;
  std::vector<TensorPlan> plans{
      {"v.patch_embd.weight", {spec.patch_size, spec.patch_size, 3, e}},
      {"v.position_embd.weight", {e, patches}},
      {"v.pre_ln.weight", {e}, TensorPlan::Ones},
      {"v.pre_ln.bias", {e}, TensorPlan::Zeros},
  };
  for (int i = 0; i < spec.layers; ++i) {
    const std::string b = "v.blk." + std::to_string(i) + ".";
    for (const char* p : {"attn_q", "attn_k", "attn_v", "attn_out"}) {
      plans.push_back({b + p + ".weight", {e, e}});
      plans.push_back({b + p + ".bias", {e}, TensorPlan::Zeros});
    }
    for (const char* p : {"ln1", "ln2"}) {
      plans.push_back({b + p + ".weight", {e}, TensorPlan::Ones});
      plans.push_back({b + p + ".bias", {e}, TensorPlan::Zeros});
    }
    plans.push_back({b + "ffn_up.weight", {e, spec.feed_forward}});
    plans.push_back({b + "ffn_up.bias", {spec.feed_forward}, TensorPlan::Zeros});
    plans.push_back({b + "ffn_down.weight", {spec.feed_forward, e}});
    plans.push_back({b + "ffn_down.bias", {e}, TensorPlan::Zeros});
  }
  plans.push_back({"mm.0.weight", {e, hidden}});
  plans.push_back({"mm.0.bias", {hidden}, TensorPlan::Zeros});
  plans.push_back({"mm.2.weight", {hidden, spec.text_width}});
  plans.push_back({"mm.2.bias", {spec.text_width}, TensorPlan::Zeros});

  GgufPtr g(gguf_init_empty());
  gguf_set_val_str(g.get(), "general.architecture", "clip");
  gguf_set_val_str(g.get(), "general.name", spec.name.c_str());
  gguf_set_val_u32(g.get(), "general.file_type", 0);
  gguf_set_val_str(g.get(), "clip.projector_type", "mlp");
  gguf_set_val_bool(g.get(), "clip.has_vision_encoder", true);
  gguf_set_val_bool(g.get(), "clip.has_audio_encoder", false);
  gguf_set_val_bool(g.get(), "clip.use_gelu", true);
  gguf_set_val_u32(g.get(), "clip.vision.embedding_length", static_cast<uint32_t>(e));
  gguf_set_val_u32(g.get(), "clip.vision.feed_forward_length", static_cast<uint32_t>(spec.feed_forward));
  gguf_set_val_u32(g.get(), "clip.vision.block_count", static_cast<uint32_t>(spec.layers));
  gguf_set_val_u32(g.get(), "clip.vision.projection_dim", static_cast<uint32_t>(spec.text_width));
  gguf_set_val_u32(g.get(), "clip.vision.attention.head_count", static_cast<uint32_t>(spec.heads));
  gguf_set_val_f32(g.get(), "clip.vision.attention.layer_norm_epsilon", 1e-5f);
  gguf_set_val_u32(g.get(), "clip.vision.image_size", static_cast<uint32_t>(spec.image_size));
  gguf_set_val_u32(g.get(), "clip.vision.patch_size", static_cast<uint32_t>(spec.patch_size));
  const float mean[3] = {0.5f, 0.5f, 0.5f};
  const float stddev[3] = {0.5f, 0.5f, 0.5f};
  gguf_set_arr_data(g.get(), "clip.vision.image_mean", GGUF_TYPE_FLOAT32, mean, 3);
  gguf_set_arr_data(g.get(), "clip.vision.image_std", GGUF_TYPE_FLOAT32, stddev, 3);

  size_t bytes = 0;
  for (const auto& t : plans)
    bytes += static_cast<size_t>(element_count(t)) * 4 + ggml_tensor_overhead() + 64;
  ggml_init_params params{.mem_size = bytes + (1u << 20), .mem_buffer = nullptr, .no_alloc = false};
  GgmlPtr ctx(ggml_init(params));
  if (!ctx) return "cannot allocate tensor memory";
  std::mt19937 rng(spec.seed);
  std::normal_distribution<float> normal(0.0f, 0.02f);
  for (const auto& t : plans) {
    ggml_tensor* tensor =
        ggml_new_tensor(ctx.get(), GGML_TYPE_F32, static_cast<int>(t.shape.size()), t.shape.data());
    ggml_set_name(tensor, t.name.c_str());
    auto* data = static_cast<float*>(tensor->data);
    for (int64_t i = 0; i < element_count(t); ++i) {
      data[i] = t.fill == TensorPlan::Ones ? 1.0f : t.fill == TensorPlan::Zeros ? 0.0f : normal(rng);
    }
    gguf_add_tensor(g.get(), tensor);
  }
  return write_gguf(g.get(), out);
}

std::filesystem::path test_models_dir() {
  const char* dir = std::getenv("ARDVEX_TEST_MODELS_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(ARDVEX_TEST_MODELS_DIR_DEFAULT);
}

std::filesystem::path test_bin_dir() {
  const char* dir = std::getenv("ARDVEX_TEST_BIN_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path(ARDVEX_TEST_BIN_DIR_DEFAULT);
}

std::filesystem::path tiny_chat_model() {
  return test_models_dir() / "tiny-qwen2.gguf";
}

std::filesystem::path tiny_vision_projector() {
  return test_models_dir() / "mmproj-tiny-qwen2.gguf";
}

std::string copy_model_with_header_value(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const std::string& key, uint32_t value) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.empty()) return "cannot read " + from.string();
  // A key-value pair: key length (u64), key, type (u32), value.
  std::string pattern(8, '\0');
  const uint64_t length = key.size();
  std::memcpy(pattern.data(), &length, sizeof length);
  pattern += key;
  const size_t at = bytes.find(pattern);
  if (at == std::string::npos) return "no key " + key + " in " + from.string();
  const size_t type_at = at + pattern.size();
  uint32_t type = 0;
  if (type_at + 8 > bytes.size()) return "header ends inside " + key;
  std::memcpy(&type, bytes.data() + type_at, sizeof type);
  if (type != GGUF_TYPE_UINT32) return key + " is not a UINT32";
  std::memcpy(bytes.data() + type_at + 4, &value, sizeof value);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out.good() ? std::string() : "cannot write " + to.string();
}

std::string copy_model_with_header_values(const std::filesystem::path& from, const std::filesystem::path& to,
                                          const std::vector<HeaderValue>& values) {
  gguf_init_params params{};
  params.no_alloc = true;
  std::unique_ptr<gguf_context, decltype(&gguf_free)> g(gguf_init_from_file(from.c_str(), params), gguf_free);
  if (!g) return "cannot read " + from.string();
  const size_t data_offset = gguf_get_data_offset(g.get());
  for (const auto& [key, value] : values) {
    if (const auto* u = std::get_if<uint32_t>(&value)) {
      gguf_set_val_u32(g.get(), key.c_str(), *u);
    } else if (const auto* array = std::get_if<std::vector<int32_t>>(&value)) {
      gguf_set_arr_data(g.get(), key.c_str(), GGUF_TYPE_INT32, array->data(), array->size());
    } else if (const auto* text = std::get_if<std::string>(&value)) {
      gguf_set_val_str(g.get(), key.c_str(), text->c_str());
    } else {
      gguf_set_val_f32(g.get(), key.c_str(), std::get<float>(value));
    }
  }
  // The header is rewritten, padded to the alignment; the tensor data follows
  // as it was, since tensor offsets count from the start of the data.
  std::string meta(gguf_get_meta_size(g.get()), '\0');
  gguf_get_meta_data(g.get(), meta.data());
  std::ifstream in(from, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(data_offset));
  const std::string data((std::istreambuf_iterator<char>(in)), {});
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(meta.data(), static_cast<std::streamsize>(meta.size()));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return out.good() ? std::string() : "cannot write " + to.string();
}

}  // namespace ardvex::testing
