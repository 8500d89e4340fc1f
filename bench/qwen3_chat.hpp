// Qwen3's chat template and a short chat with a tool round trip, as the
// rendering benchmarks use them (ARDVEX_QWEN3_TEMPLATE names the template).
#pragma once

#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "ardvex/protocol/chat_template.hpp"

namespace ardvex::bench {

inline const std::string& qwen3_template() {
  static const std::string text = [] {
    std::ifstream in(ARDVEX_QWEN3_TEMPLATE);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  return text;
}

inline std::vector<protocol::ChatMessage> short_chat() {
  protocol::ChatMessage call{"assistant", "", {}, {{"c1", "get_weather", R"({"location":"Lisboa"})"}}, {}};
  return {{"system", "You are a helpful assistant.", {}, {}, {}},
          {"user", "Weather in Lisboa?", {}, {}, {}},
          call,
          {"tool", R"({"temperature": 24})", {}, {}, "c1"},
          {"assistant", "It is 24 °C and sunny.", {}, {}, {}},
          {"user", "Thanks!", {}, {}, {}}};
}

// `messages` rendered through Qwen3's template with its end-of-turn token.
inline protocol::ChatRenderInput qwen3_input(std::span<const protocol::ChatMessage> messages) {
  return protocol::ChatRenderInput{.template_source = qwen3_template(),
                                   .messages = messages,
                                   .bos_token = "",
                                   .eos_token = "<|im_end|>",
                                   .tools = {},
                                   .enable_thinking = std::nullopt,
                                   .add_generation_prompt = true};
}

}  // namespace ardvex::bench
