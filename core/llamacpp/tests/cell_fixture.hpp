// Shared set-up of the tests that load real models: a renderer seam backed by
// llama.cpp's own template matcher, and helpers to drive a cell.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/testing/tiny_model.hpp"
#include "llama.h"

namespace ardvex::llamacpp::test {

// Renders with llama.cpp's built-in template matcher (chatml for the tiny
// qwen2 models). With thinking switched on it opens a reasoning block at the
// end of the prompt, as reasoning templates do.
inline ChatTemplateSeam llama_template_seam() {
  ChatTemplateSeam seam;
  seam.render = [](const RenderRequest& r) -> std::expected<RenderedPrompt, std::string> {
    std::vector<llama_chat_message> msgs;
    for (const auto& m : r.messages) msgs.push_back({m.role.c_str(), m.content.c_str()});
    std::string buf(4096, '\0');
    int32_t n =
        llama_chat_apply_template(r.chat_template.c_str(), msgs.data(), msgs.size(), r.add_generation_prompt,
                                  buf.data(), static_cast<int32_t>(buf.size()));
    if (n < 0) return std::unexpected(std::string("template not supported"));
    if (static_cast<size_t>(n) > buf.size()) {
      buf.resize(static_cast<size_t>(n));
      n = llama_chat_apply_template(r.chat_template.c_str(), msgs.data(), msgs.size(),
                                    r.add_generation_prompt, buf.data(), static_cast<int32_t>(buf.size()));
    }
    buf.resize(static_cast<size_t>(n));
    if (r.enable_thinking.value_or(false)) buf += "<think>\n";
    return RenderedPrompt{.text = std::move(buf), .conversation_spans = {}};
  };
  seam.detect_tool_call_format = [](std::string_view tmpl) -> std::optional<ToolCallFormat> {
    if (tmpl.find("<tool_call>") == std::string_view::npos) return std::nullopt;
    return ToolCallFormat::Json;
  };
  return seam;
}

inline std::filesystem::path model_file(const char* name) {
  return testing::test_models_dir() / name;
}

// Loads a model on two threads so that parallel tests share the machine.
inline std::unique_ptr<ModelCell> load_cell(const char* name) {
  setenv("ARDVEX_INFERENCE_THREADS", "2", 1);
  auto cell = load_model_cell_text_only(model_file(name));
  if (!cell) {
    ADD_FAILURE() << cell.error().message;
    return nullptr;
  }
  (*cell)->set_chat_template_seam(llama_template_seam());
  return std::move(*cell);
}

struct Collected {
  std::vector<std::string> pieces;
  std::string text() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

inline TokenSink collect(Collected& into, int stop_after = -1) {
  return [&into, stop_after](std::string_view piece) {
    into.pieces.emplace_back(piece);
    return stop_after < 0 || static_cast<int>(into.pieces.size()) < stop_after;
  };
}

inline GenerationParams greedy(uint64_t max_tokens, uint32_t n_ctx = 1024) {
  GenerationParams p;
  p.max_output_tokens = max_tokens;
  p.temperature = 0.0f;
  p.n_ctx = n_ctx;
  return p;
}

inline std::vector<ChatMessage> user(const std::string& text) {
  return {ChatMessage{.role = "user", .content = text}};
}

}  // namespace ardvex::llamacpp::test
