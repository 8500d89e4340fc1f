// Every chat template that llama.cpp ships, rendered here and by the
// renderer the templates were written for (Jinja2 as Hugging Face's
// apply_chat_template drives it), with the same conversations: the prompts
// must agree character for character. The few that still differ are listed
// with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>

#include "ardvex/protocol/chat_template.hpp"
#include "ardvex/testing/reference_renderer.hpp"
#include "template_fixtures.hpp"

namespace ardvex::protocol {
namespace {

struct Conversation {
  std::string name;
  std::vector<ChatMessage> messages;
  bool with_tools = false;
};

ChatMessage said(std::string role, std::string content) {
  return ChatMessage{std::move(role), std::move(content), {}, {}, {}};
}

const std::vector<Conversation>& reference_conversations() {
  static const std::vector<Conversation> all = [] {
    ChatMessage call = said("assistant", "");
    // Arguments in the order a model writes them, not sorted.
    call.tool_calls.push_back(
        {"call0abcd", "get_weather", R"({"location":"São Paulo","date":"2026-07-04"})"});
    ChatMessage result = said("tool", R"({"temperature": 18, "sky": "clear"})");
    result.tool_call_id = "call0abcd";
    // Arguments of every JSON kind, as agents send them.
    ChatMessage typed_call = said("assistant", "");
    typed_call.tool_calls.push_back(
        {"call1typed", "get_weather",
         R"({"location":"Zürich","days":3,"ratio":0.5,"hourly":true,"unit":null,)"
         R"("fields":["temperature","wind"],"options":{"lang":"de","detail":{"level":2,"alerts":false}}})"});
    ChatMessage typed_result = said("tool", R"({"days": [{"t": 12.5}, {"t": 14}]})");
    typed_result.tool_call_id = "call1typed";
    // Two calls at once with content null, as the OpenAI SDKs send them.
    ChatMessage parallel = said("assistant", "");
    parallel.null_content = true;
    parallel.tool_calls.push_back({"call2first", "get_weather", R"({"location":"Lisboa"})"});
    parallel.tool_calls.push_back(
        {"call3second", "get_weather", R"({"location":"Porto","date":"2026-07-05"})"});
    ChatMessage first_result = said("tool", R"({"temperature": 24, "sky": "sunny"})");
    first_result.tool_call_id = "call2first";
    ChatMessage second_result = said("tool", R"({"temperature": 19, "sky": "cloudy"})");
    second_result.tool_call_id = "call3second";
    return std::vector<Conversation>{
        {"system and user",
         {said("system", "You are a helpful assistant."), said("user", "Hello, who are you?")}},
        {"several turns",
         {said("system", "Answer briefly."), said("user", "What is 2+2?"), said("assistant", "2+2 is 4."),
          said("user", "And 3+3?")}},
        {"tool round trip",
         {said("user", "What is the weather in São Paulo today?"), call, result,
          said("user", "Should I take an umbrella?")},
         true},
        // Templates that want strict turns refuse a question after a result,
        // so the call and its result are rendered on their own too.
        {"tool result last", {said("user", "What is the weather in São Paulo today?"), call, result}, true},
        {"typed arguments",
         {said("user", "Forecast for Zürich, three days, hourly?"), typed_call, typed_result,
          said("user", "Thanks!")},
         true},
        {"parallel calls with null content",
         {said("user", "Compare Lisboa today and Porto tomorrow."), parallel, first_result, second_result,
          said("assistant", "Lisboa is sunny at 24 °C; Porto will be cloudy at 19 °C.")},
         true},
        {"non-ASCII turns",
         {said("system", "你是一个乐于助人的助手。"), said("user", "Olá! Está tudo bem? 😀"),
          said("assistant", "Estou ótimo — obrigado! Ça va ?"),
          said("user", "Расскажи шутку про кошек, por favor.")}},
    };
  }();
  return all;
}

// A tool definition with members in a client's order.
const std::vector<nlohmann::ordered_json>& client_weather_tools() {
  static const std::vector<nlohmann::ordered_json> tools = {nlohmann::ordered_json::parse(R"({
    "type": "function",
    "function": {
      "name": "get_weather",
      "description": "Weather forecast for a place — sun, rain or snow",
      "parameters": {
        "type": "object",
        "properties": {
          "location": {"type": "string", "description": "City name"},
          "date": {"type": "string", "description": "Day, as YYYY-MM-DD"},
          "unit": {"type": "string", "enum": ["celsius", "fahrenheit"]}
        },
        "required": ["location"]
      }
    }
  })")};
  return tools;
}

struct Rendering {
  std::string template_name;
  std::string conversation;
  std::optional<bool> enable_thinking;
  ChatRenderInput input;
  bool has_null_content = false;

  std::string label() const {
    std::string thinking = !enable_thinking ? "" : *enable_thinking ? ", thinking on" : ", thinking off";
    return template_name + " / " + conversation + thinking;
  }
};

// Differences that remain, by template and conversation ("*" for all), with
// the reason.
struct KnownDifference {
  std::string template_name;
  std::string conversation;
  std::string reason;
};

constexpr const char* kMarkupStrings =
    "`'text'|safe + value` is a Markup string in Jinja2, which HTML-escapes what is added to it "
    "(the tool JSON comes out with &#34;); the engine has no Markup strings";

const std::vector<KnownDifference>& known_differences() {
  static const std::vector<KnownDifference> all = {
      {"meetkai-functionary-medium-v3.1.jinja", "tool round trip", kMarkupStrings},
      {"meetkai-functionary-medium-v3.1.jinja", "tool result last", kMarkupStrings},
      {"meetkai-functionary-medium-v3.1.jinja", "typed arguments", kMarkupStrings},
      {"meetkai-functionary-medium-v3.1.jinja", "parallel calls with null content", kMarkupStrings},
  };
  return all;
}

const KnownDifference* known_difference(const Rendering& r) {
  for (const auto& d : known_differences()) {
    if (d.template_name == r.template_name && (d.conversation == "*" || r.conversation == d.conversation))
      return &d;
  }
  return nullptr;
}

std::string first_difference(const std::string& ours, const std::string& theirs) {
  const auto [a, b] = std::ranges::mismatch(ours, theirs);
  const auto at = static_cast<std::size_t>(a - ours.begin());
  const auto from = at < 80 ? 0 : at - 80;
  return "first difference at byte " + std::to_string(at) + "\n--- ours:\n" + ours.substr(from, 240) +
         "\n--- reference:\n" + theirs.substr(from, 240);
}

TEST(ProtocolTemplateReference, EveryShippedTemplateRendersAsTheReference) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(ARDVEX_LLAMA_TEMPLATES_DIR)) {
    if (entry.path().extension() == ".jinja") files.push_back(entry.path());
  }
  std::ranges::sort(files);
  ASSERT_GE(files.size(), 60u);

  std::map<std::string, std::string> sources;
  std::vector<Rendering> renderings;
  for (const auto& file : files) {
    const auto name = file.filename().string();
    sources[name] = fixtures::file_text(file);
    const bool reads_thinking = sources[name].find("enable_thinking") != std::string::npos;
    for (const auto& conversation : reference_conversations()) {
      std::vector<std::optional<bool>> thinking = {std::nullopt};
      if (reads_thinking && conversation.name == "several turns") thinking = {true, false};
      for (const auto& t : thinking) {
        const bool null_content =
            std::ranges::any_of(conversation.messages, [](const ChatMessage& m) { return m.null_content; });
        renderings.push_back(Rendering{
            name, conversation.name, t,
            ChatRenderInput{.template_source = sources[name],
                            .messages = conversation.messages,
                            .bos_token = "<s>",
                            .eos_token = "</s>",
                            .tools = conversation.with_tools
                                         ? std::span<const nlohmann::ordered_json>(client_weather_tools())
                                         : std::span<const nlohmann::ordered_json>(),
                            .enable_thinking = t,
                            .add_generation_prompt = true,
                            .now_unix_seconds = testing::reference::kFixedNow},
            null_content});
      }
    }
  }

  // A conversation with a null content is rendered by the reference twice,
  // with None and with "": the none form where the template takes it, as
  // ours decides.
  std::vector<testing::reference::Case> cases;
  for (const auto& r : renderings) {
    auto input = r.input;
    input.null_content_as_none = r.has_null_content;
    cases.push_back({std::string(input.template_source),
                     testing::reference::client_context(input, {input.tools.begin(), input.tools.end()})});
    if (r.has_null_content) {
      input.null_content_as_none = false;
      cases.push_back({std::string(input.template_source),
                       testing::reference::client_context(input, {input.tools.begin(), input.tools.end()})});
    }
  }
  const auto outcomes = testing::reference::render(cases);
  ASSERT_EQ(outcomes.size(), cases.size());
  std::vector<testing::reference::Outcome> expected;
  for (std::size_t i = 0, at = 0; i < renderings.size(); ++i) {
    const auto& first = outcomes[at++];
    if (!renderings[i].has_null_content) {
      expected.push_back(first);
      continue;
    }
    const auto& with_text = outcomes[at++];
    expected.push_back(first.text ? first : with_text);
  }
  ASSERT_EQ(expected.size(), renderings.size());
  RenderUsage most;

  std::size_t agreeing = 0;
  for (std::size_t i = 0; i < renderings.size(); ++i) {
    const auto& r = renderings[i];
    SCOPED_TRACE(r.label());
    std::optional<bool> takes_none;
    const auto ours_full = render_chat_learning_none(r.input, takes_none);
    if (ours_full) {
      // Every shipped template renders with room to spare within the limits.
      const auto& u = ours_full->usage;
      const auto limits = render_limits_for(r.input);
      EXPECT_LT(u.text_bytes * 4, limits.max_text_bytes);
      EXPECT_LT(u.list_items * 4, limits.max_list_items);
      EXPECT_LT(u.built_bytes * 4, limits.max_built_bytes);
      EXPECT_LT(u.iterations * 4, limits.max_iterations);
      EXPECT_LT(u.depth * 2, limits.max_depth);
      EXPECT_LT(u.nesting * 2, limits.max_nesting);
      most.text_bytes = std::max(most.text_bytes, u.text_bytes);
      most.list_items = std::max(most.list_items, u.list_items);
      most.built_bytes = std::max(most.built_bytes, u.built_bytes);
      most.iterations = std::max(most.iterations, u.iterations);
      most.depth = std::max(most.depth, u.depth);
      most.nesting = std::max(most.nesting, u.nesting);
      most.elapsed = std::max(most.elapsed, u.elapsed);
    }
    const Result<std::string, RenderErrc> ours =
        ours_full ? Result<std::string, RenderErrc>(ours_full->text) : std::unexpected(ours_full.error());
    if (!expected[i].text) {
      // A conversation the template refuses is refused here too, with its
      // message. Where the reference fails for its own limits (its sandbox
      // forbids list.append, a template wants variables only its makers'
      // tooling passes), rendering here anyway is no fault.
      constexpr std::string_view kRefusal = "TemplateError: ";
      if (expected[i].error.starts_with(kRefusal)) {
        ASSERT_FALSE(ours.has_value()) << "the reference refused with " << expected[i].error;
        EXPECT_EQ(ours.error().kind, RenderErrc::Refused);
        EXPECT_EQ(ours.error().context, expected[i].error.substr(kRefusal.size()));
      }
      continue;
    }
    ASSERT_TRUE(ours.has_value()) << ours.error().context;
    const auto* known = known_difference(r);
    if (known) {
      // A listed difference that went away is taken off the list.
      EXPECT_NE(*ours, *expected[i].text) << "no longer differs: " << known->reason;
      continue;
    }
    EXPECT_EQ(*ours, *expected[i].text) << first_difference(*ours, *expected[i].text);
    if (*ours == *expected[i].text) ++agreeing;
  }
  std::cout << agreeing << " of " << renderings.size() << " renderings agree with the reference\n"
            << "most used: string " << most.text_bytes << " B, list " << most.list_items << " items, built "
            << most.built_bytes << " B, iterations " << most.iterations << ", depth " << most.depth
            << ", source nesting " << most.nesting << ", time " << most.elapsed.count() << " us\n";
}

}  // namespace
}  // namespace ardvex::protocol
