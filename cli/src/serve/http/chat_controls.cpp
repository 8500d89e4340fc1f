#include "serve/http/chat_controls.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "ardvex/llamacpp/json_grammar.hpp"
#include "ardvex/records/anthropic_requests.hpp"
#include "ardvex/records/openai_requests.hpp"
#include "ardvex/records/responses_requests.hpp"

namespace ardvex::http {
namespace {

using nlohmann::json;
using serve::ToolChoice;
using serve::ToolChoiceKind;
using Refusal = std::unexpected<std::string>;

// The schema an answer format names, its members in the client's order:
// none for plain text.
std::expected<std::optional<nlohmann::ordered_json>, std::string> format_schema(
    std::string_view member, std::string_view type, const std::optional<nlohmann::ordered_json>& schema) {
  if (type == "text") return std::nullopt;
  if (type == "json_object") return nlohmann::ordered_json{{"type", "object"}};
  if (type == "json_schema") {
    if (!schema || !schema->is_object())
      return Refusal(fmt::format("{} 为 json_schema 时须给出 schema 对象", member));
    return *schema;
  }
  return Refusal(fmt::format("{} 的 type 不受支持：{}（可用 text、json_object、json_schema）", member, type));
}

using GrammarRead = std::expected<std::string, std::string>;

// The answer format's grammar, built here on the request's own thread so
// that the worker, which every other request waits for, never converts a
// schema; empty for plain text.
GrammarRead format_grammar(std::string_view member, std::string_view type,
                           const std::optional<nlohmann::ordered_json>& schema) {
  auto wanted = format_schema(member, type, schema);
  if (!wanted) return Refusal(std::move(wanted.error()));
  if (!*wanted) return std::string();
  auto grammar = llamacpp::json_schema_grammar((*wanted)->dump());
  if (!grammar) return Refusal(fmt::format("{} 的 JSON Schema {}", member, grammar.error()));
  return grammar;
}

std::expected<ToolChoice, std::string> string_tool_choice(std::string_view value) {
  if (value == "auto") return ToolChoice{};
  if (value == "none") return ToolChoice{ToolChoiceKind::None, {}};
  if (value == "required") return ToolChoice{ToolChoiceKind::Required, {}};
  return Refusal(fmt::format("tool_choice 不受支持：{}（可用 auto、none、required 或指定函数）", value));
}

std::optional<std::string> string_member(const json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Chat: "auto" | "none" | "required" | {"type":"function","function":{"name"}};
// Responses: the same strings or {"type":"function","name"}.
std::expected<ToolChoice, std::string> openai_tool_choice(const std::optional<json>& value) {
  if (!value) return ToolChoice{};
  if (value->is_string()) return string_tool_choice(value->get<std::string>());
  if (value->is_object() && string_member(*value, "type") == std::optional<std::string>("function")) {
    std::optional<std::string> name = string_member(*value, "name");
    if (!name && value->contains("function") && (*value)["function"].is_object())
      name = string_member((*value)["function"], "name");
    if (name) return ToolChoice{ToolChoiceKind::Named, *name};
  }
  // A built-in tool forced by its type, as Responses clients write it.
  if (const auto type = value->is_object() ? string_member(*value, "type") : std::nullopt;
      type && *type != "function" && *type != "allowed_tools") {
    return Refusal(fmt::format(
        "tool_choice 的类型 {} 不受支持：这里只运行函数工具，只能指定 function 类型的工具", *type));
  }
  return Refusal(
      std::string("tool_choice 不受支持：只接受 auto、none、required 或 {\"type\":\"function\"} 指定的函数"));
}

// {"type":"auto" | "any" | "none"} or {"type":"tool","name"}.
std::expected<ToolChoice, std::string> anthropic_tool_choice(const std::optional<json>& value) {
  if (!value) return ToolChoice{};
  const std::optional<std::string> type = value->is_object() ? string_member(*value, "type") : std::nullopt;
  if (type == std::optional<std::string>("auto")) return ToolChoice{};
  if (type == std::optional<std::string>("any")) return ToolChoice{ToolChoiceKind::Required, {}};
  if (type == std::optional<std::string>("none")) return ToolChoice{ToolChoiceKind::None, {}};
  if (type == std::optional<std::string>("tool")) {
    if (auto name = string_member(*value, "name")) return ToolChoice{ToolChoiceKind::Named, *name};
  }
  return Refusal(std::string("tool_choice 不受支持：只接受 auto、any、none 或 {\"type\":\"tool\",\"name\"}"));
}

using ChoiceRead = std::expected<ToolChoice, std::string>;

// The controls with the answer format and tool choice a body gave; the first
// refusal wins. A tool choice that forces a call leaves no room for a JSON
// answer format.
std::expected<serve::ChatControls, std::string> with_format_and_choice(serve::ChatControls controls,
                                                                       GrammarRead grammar,
                                                                       ChoiceRead choice) {
  if (!grammar) return Refusal(grammar.error());
  if (!choice) return Refusal(choice.error());
  controls.answer_grammar = std::move(*grammar);
  controls.tool_choice = std::move(*choice);
  const bool forces_call = controls.tool_choice.kind == ToolChoiceKind::Required ||
                           controls.tool_choice.kind == ToolChoiceKind::Named;
  if (forces_call && !controls.answer_grammar.empty()) {
    return Refusal(std::string("tool_choice 要求调用工具时不能同时要求 JSON 回答格式"));
  }
  return controls;
}

// A penalty within the range the OpenAI API allows.
std::expected<float, std::string> penalty(std::string_view member, const std::optional<float>& value) {
  if (!value) return 0.0f;
  if (!(*value >= -kMaxPenalty && *value <= kMaxPenalty)) {
    return Refusal(fmt::format("{} 须在 -{} 到 {} 之间，收到 {}", member, kMaxPenalty, kMaxPenalty, *value));
  }
  return *value;
}

// Sampling members the merge would otherwise bend into range without a word:
// min_p is a share of the likeliest token's probability, and a repeat
// penalty of 0 or below would divide or flip the logits of repeated tokens.
std::optional<std::string> sampling_range_refusal(const records::openai::ChatRequest& request) {
  if (request.min_p && !(*request.min_p >= 0.0f && *request.min_p <= 1.0f)) {
    return fmt::format("min_p 须在 0 到 1 之间，收到 {}", *request.min_p);
  }
  if (request.repeat_penalty && !(*request.repeat_penalty > 0.0f && std::isfinite(*request.repeat_penalty))) {
    return fmt::format("repeat_penalty 须大于 0（1 为不惩罚），收到 {}", *request.repeat_penalty);
  }
  return std::nullopt;
}

// {"<token id>": bias}: ids as decimal text, biases within ±100.
std::expected<std::vector<std::pair<int32_t, float>>, std::string> logit_bias(
    const std::optional<std::map<std::string, float>>& given) {
  std::vector<std::pair<int32_t, float>> out;
  if (!given) return out;
  for (const auto& [key, bias] : *given) {
    int32_t token = -1;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), token);
    if (key.empty() || error != std::errc() || end != key.data() + key.size() || token < 0) {
      return Refusal(fmt::format("logit_bias 的键须为 token id（非负整数），收到 \"{}\"", key));
    }
    if (!(bias >= -kMaxLogitBias && bias <= kMaxLogitBias)) {
      return Refusal(fmt::format("logit_bias 的值须在 -{} 到 {} 之间，token {} 收到 {}", kMaxLogitBias,
                                 kMaxLogitBias, key, bias));
    }
    out.emplace_back(token, bias);
  }
  return out;
}

// Members of the chat body that ask for what only another service gives.
std::optional<std::string> unserved_chat_member(const records::openai::ChatRequest& request) {
  // An empty list offers no function, so it asks for nothing.
  const bool functions = request.functions && !(request.functions->is_array() && request.functions->empty());
  if (functions || request.function_call) {
    std::vector<std::string_view> given;
    std::vector<std::string_view> instead;
    if (functions) {
      given.push_back("functions");
      instead.push_back("tools");
    }
    if (request.function_call) {
      given.push_back("function_call");
      instead.push_back("tool_choice");
    }
    return fmt::format("{} 不受支持（旧的函数调用写法）：请改用 {}", fmt::join(given, "、"),
                       fmt::join(instead, "、"));
  }
  if (request.modalities && std::find(request.modalities->begin(), request.modalities->end(), "audio") !=
                                request.modalities->end()) {
    return std::string(kAudioModalityRefusedText);
  }
  if (request.audio) return std::string(kAudioOutputRefusedText);
  if (request.web_search_options) return std::string(kWebSearchRefusedText);
  if (request.prediction) return std::string(kPredictionRefusedText);
  return std::nullopt;
}

// Responses `include` entries that ask for log-probabilities.
bool includes_logprobs(const std::optional<std::vector<std::string>>& include) {
  if (!include) return false;
  return std::any_of(include->begin(), include->end(),
                     [](const std::string& entry) { return entry.find("logprobs") != std::string::npos; });
}

}  // namespace

std::optional<std::string> tool_kind_refusal(const std::vector<nlohmann::ordered_json>& tools,
                                             ToolStyle style) {
  const std::string_view function_type = style == ToolStyle::Anthropic ? "custom" : "function";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (!tools[i].is_object()) continue;
    const auto type = tools[i].find("type");
    if (type == tools[i].end() || type->is_null()) continue;
    if (type->is_string() && type->get_ref<const std::string&>() == function_type) continue;
    const std::string named = type->is_string() ? type->get<std::string>() : type->dump();
    if (style == ToolStyle::Anthropic) {
      return fmt::format(
          "tools[{}] 的类型 {} 不受支持：这里只运行函数工具（带 name 与 input_schema、由客户端执行的工具），"
          "不提供联网搜索、代码执行、bash、文本编辑器等服务端工具",
          i, named);
    }
    return fmt::format(
        "tools[{}] 的类型 {} 不受支持：这里只运行函数工具（type 为 function、由客户端执行的工具），"
        "不提供联网搜索、文件检索、代码解释器、MCP 等内置工具",
        i, named);
  }
  return std::nullopt;
}

std::optional<uint64_t> chat_output_limit(const records::openai::ChatRequest& request) {
  if (request.max_tokens && request.max_completion_tokens)
    return std::min(*request.max_tokens, *request.max_completion_tokens);
  return request.max_tokens ? request.max_tokens : request.max_completion_tokens;
}

std::expected<serve::ChatControls, std::string> chat_controls(const records::openai::ChatRequest& request) {
  if (auto refusal = unserved_chat_member(request)) return Refusal(std::move(*refusal));
  if (auto refusal = tool_kind_refusal(request.tools, ToolStyle::OpenAi)) return Refusal(std::move(*refusal));
  if (request.n && *request.n != 1) {
    return Refusal(fmt::format("n={} 不受支持：每个请求只生成 1 个回答", *request.n));
  }
  if (auto refusal = sampling_range_refusal(request)) return Refusal(std::move(*refusal));
  serve::ChatControls controls;
  controls.logprobs = request.logprobs.value_or(false);
  if (request.top_logprobs) {
    if (!controls.logprobs) return Refusal(std::string("top_logprobs 需要 logprobs 为 true"));
    if (*request.top_logprobs > kMaxTopLogprobs) {
      return Refusal(fmt::format("top_logprobs 最大为 {}，收到 {}", kMaxTopLogprobs, *request.top_logprobs));
    }
    controls.top_logprobs = static_cast<uint32_t>(*request.top_logprobs);
  }
  if (request.stop) {
    if (const auto* one = std::get_if<std::string>(&*request.stop)) {
      controls.stop = {*one};
    } else {
      controls.stop = std::get<std::vector<std::string>>(*request.stop);
    }
    if (controls.stop.size() > kMaxStopTexts) {
      return Refusal(fmt::format("stop 最多 {} 个，收到 {} 个", kMaxStopTexts, controls.stop.size()));
    }
  }
  if (request.seed) controls.seed = static_cast<uint32_t>(*request.seed);
  auto bias = logit_bias(request.logit_bias);
  if (!bias) return Refusal(bias.error());
  controls.logit_bias = std::move(*bias);
  auto presence = penalty("presence_penalty", request.presence_penalty);
  if (!presence) return Refusal(presence.error());
  controls.presence_penalty = *presence;
  auto frequency = penalty("frequency_penalty", request.frequency_penalty);
  if (!frequency) return Refusal(frequency.error());
  controls.frequency_penalty = *frequency;
  GrammarRead grammar = std::string();
  if (request.response_format) {
    const auto& format = *request.response_format;
    grammar = format_grammar("response_format", format.type,
                             format.json_schema ? format.json_schema->schema : std::nullopt);
  }
  return with_format_and_choice(std::move(controls), std::move(grammar),
                                openai_tool_choice(request.tool_choice));
}

std::expected<serve::ChatControls, std::string> messages_controls(
    const records::anthropic::MessagesRequest& request) {
  if (auto refusal = tool_kind_refusal(request.tools, ToolStyle::Anthropic))
    return Refusal(std::move(*refusal));
  // An empty list names no server, so it asks for nothing.
  if (request.mcp_servers && !(request.mcp_servers->is_array() && request.mcp_servers->empty())) {
    return Refusal(std::string(kMcpServersRefusedText));
  }
  serve::ChatControls controls;
  controls.stop = request.stop_sequences;
  return with_format_and_choice(std::move(controls), std::string(),
                                anthropic_tool_choice(request.tool_choice));
}

std::expected<serve::ChatControls, std::string> responses_controls(
    const records::responses::ResponsesRequest& request) {
  if (auto refusal = tool_kind_refusal(request.tools, ToolStyle::OpenAi)) return Refusal(std::move(*refusal));
  if (request.top_logprobs && *request.top_logprobs > 0) {
    return Refusal(std::string(kResponsesTopLogprobsText));
  }
  if (includes_logprobs(request.include)) return Refusal(std::string(kResponsesIncludeLogprobsText));
  if (request.prompt) return Refusal(std::string(kStoredPromptRefusedText));
  if (request.conversation) return Refusal(std::string(kConversationRefusedText));
  if (request.background == std::optional<bool>(true)) return Refusal(std::string(kBackgroundRefusedText));
  if (request.truncation && *request.truncation != "auto" && *request.truncation != "disabled") {
    return Refusal(fmt::format("truncation 不受支持：{}（可用 auto、disabled）", *request.truncation));
  }
  GrammarRead grammar = std::string();
  if (request.text && request.text->format) {
    const auto& format = *request.text->format;
    grammar = format_grammar("text.format", format.type, format.schema);
  }
  return with_format_and_choice({}, std::move(grammar), openai_tool_choice(request.tool_choice));
}

}  // namespace ardvex::http
