// Writes small GGUF models with deterministic random weights and a real
// tokenizer copied from one of llama.cpp's vocabulary files. Their output is
// gibberish, but loading, tokenizing, templating, sampling and streaming all
// run for real. The same writer, with larger sizes, makes the benchmark model.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace ardvex::testing {

struct TinyModelSpec {
  std::string architecture = "qwen2";  // "qwen2" (chat) or "bert" (embeddings)
  std::filesystem::path vocab;         // a ggml-vocab-*.gguf file
  std::string name = "tiny";
  int width = 64;  // embedding length
  int layers = 2;
  int heads = 4;
  int kv_heads = 2;
  int feed_forward = 128;
  int context_length = 4096;
  bool f16 = false;  // store matrices in F16 instead of F32
  // qwen2 only: when set, an output head that makes greedy decoding pick this
  // token (given by its text, e.g. "<|im_end|>") at every step.
  std::string always_token;
  // qwen2 only: a final norm of NaN, so every logit is NaN, as a broken GPU
  // backend would compute.
  bool nan_logits = false;
  // qwen2 only, with always_token: the token picked right after always_token,
  // e.g. "<|im_end|>" for an answer of one token that then ends.
  std::string then_token;
  // When set, the chat template written instead of the vocabulary's own.
  std::string chat_template;
  uint32_t seed = 42;
};

// Returns an empty string on success, else what went wrong.
std::string write_tiny_model(const TinyModelSpec& spec, const std::filesystem::path& out);

// A vision projector (a small CLIP encoder with a two-layer MLP into the text
// model's embedding space) with random weights, in the layout llama.cpp's
// multimodal library loads: pictures are read as square images of
// `image_size` pixels and become (image_size / patch_size)^2 tokens.
struct TinyProjectorSpec {
  std::string name = "tiny-mmproj";
  int text_width = 64;  // the text model's embedding length
  int width = 32;
  int layers = 2;
  int heads = 4;
  int feed_forward = 64;
  int image_size = 32;
  int patch_size = 8;
  uint32_t seed = 7;
};

std::string write_tiny_projector(const TinyProjectorSpec& spec, const std::filesystem::path& out);

// Copies the model at `from` to `to` with the UINT32 header value of `key`
// replaced by `value` (the header left as it is otherwise, every tensor in
// place), as a hostile or damaged file would carry it. Returns an empty
// string on success, else what went wrong.
std::string copy_model_with_header_value(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const std::string& key, uint32_t value);

// A header value written into a copy of a model: a UINT32, a FLOAT32, an
// array of INT32 or a STRING.
struct HeaderValue {
  std::string key;
  std::variant<uint32_t, float, std::vector<int32_t>, std::string> value;
};

// Copies the model at `from` to `to` with each of `values` set in its header
// (added when missing, replaced with its type otherwise), every tensor's bytes
// as they were. Returns an empty string on success, else what went wrong.
std::string copy_model_with_header_values(const std::filesystem::path& from, const std::filesystem::path& to,
                                          const std::vector<HeaderValue>& values);

// Where the build put the generated test models (ARDVEX_TEST_MODELS_DIR).
std::filesystem::path test_models_dir();

// The build's program folder: `ardvex`, its children and libonnxruntime.so.
std::filesystem::path test_bin_dir();

// The 2-layer qwen2 chat model on the qwen2 vocabulary, with its chat template.
std::filesystem::path tiny_chat_model();
// The vision projector that goes with the tiny chat model.
std::filesystem::path tiny_vision_projector();

}  // namespace ardvex::testing
