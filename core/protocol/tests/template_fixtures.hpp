// Chat templates for the tests: those stored in llama.cpp's vocabulary files
// and the model-family templates kept under fixtures/.
#pragma once

#include <gguf.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ardvex::protocol::fixtures {

inline std::string vocab_chat_template(const std::string& vocab) {
  std::string path = std::string(ARDVEX_LLAMA_MODELS_DIR) + "/ggml-vocab-" + vocab + ".gguf";
  gguf_init_params params{true, nullptr};
  gguf_context* ctx = gguf_init_from_file(path.c_str(), params);
  if (!ctx) throw std::runtime_error("cannot read " + path);
  auto key = gguf_find_key(ctx, "tokenizer.chat_template");
  std::string out = key < 0 ? "" : gguf_get_val_str(ctx, key);
  gguf_free(ctx);
  if (out.empty()) throw std::runtime_error(path + " carries no chat template");
  return out;
}

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing file " + path.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string fixture_text(const std::string& name) {
  return file_text(std::filesystem::path(ARDVEX_PROTOCOL_FIXTURES_DIR) / name);
}

}  // namespace ardvex::protocol::fixtures
