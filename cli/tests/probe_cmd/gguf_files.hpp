// Small GGUF files written for the probe tests: chosen keys and small F32
// tensors, and the raw start of a header whose metadata runs past a limit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ggml.h"
#include "gguf.h"

namespace ardvex::cli::probe_cmd::testing {

inline void write_gguf(const std::filesystem::path& path, const std::function<void(gguf_context*)>& keys,
                       const std::vector<std::string>& tensors) {
  gguf_context* g = gguf_init_empty();
  keys(g);
  ggml_init_params params{.mem_size = 1 << 20, .mem_buffer = nullptr, .no_alloc = false};
  ggml_context* ctx = ggml_init(params);
  for (const auto& name : tensors) {
    ggml_tensor* tensor = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 8);
    ggml_set_name(tensor, name.c_str());
    for (int i = 0; i < 8; ++i) static_cast<float*>(tensor->data)[i] = 0.5f;
    gguf_add_tensor(g, tensor);
  }
  gguf_write_to_file(g, path.c_str(), false);
  ggml_free(ctx);
  gguf_free(g);
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first bytes of a GGUF whose one string value is `value_length` long:
// a reader that stops before its end cannot parse the header.
inline std::string oversized_header_start(uint64_t value_length) {
  std::string out = "GGUF";
  const auto put = [&out](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(3, 4);  // version
  put(0, 8);  // tensors
  put(1, 8);  // key-value pairs
  const std::string key = "general.description";
  put(key.size(), 8);
  out += key;
  put(8, 4);  // string
  put(value_length, 8);
  return out;
}

}  // namespace ardvex::cli::probe_cmd::testing
