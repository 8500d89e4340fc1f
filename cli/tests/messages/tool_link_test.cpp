// Results of parallel tool calls pair with their calls in the rendered
// prompt: the link travels from every request style through the engine's
// message form into the template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/protocol/chat_template.hpp"
#include "ardvex/records/openai_requests.hpp"
#include "ardvex/records/record_io.hpp"
#include "engine/engine_bridge.hpp"
#include "serve/anthropic/convert.hpp"
#include "serve/http/request_image.hpp"
#include "serve/responses/convert.hpp"

namespace ardvex::serve {
namespace {

// Pairs each result with its call by id, the way real templates name the tool
// a result came from; unpaired results show "?".
constexpr std::string_view kPairingTemplate =
    "{%- set ns = namespace(calls=[]) -%}"
    "{%- for m in messages -%}"
    "{%- if m.tool_calls is defined -%}{%- set ns.calls = ns.calls + m.tool_calls -%}{%- endif -%}"
    "{%- if m.role == 'tool' -%}"
    "{%- set found = namespace(name='?') -%}"
    "{%- for c in ns.calls -%}{%- if c.id == m.tool_call_id -%}{%- set found.name = c.function.name -%}"
    "{%- endif -%}{%- endfor -%}"
    "[{{ found.name }}={{ m.content }}]"
    "{%- endif -%}"
    "{%- endfor -%}";

std::string render_through_engine(const std::vector<protocol::ChatMessage>& job_messages) {
  // The worker hands messages to the engine and the engine back to the renderer.
  const auto rendered_messages = cli::from_engine_messages(cli::to_engine_messages(job_messages));
  auto rendered = protocol::render_chat(
      protocol::ChatRenderInput{.template_source = kPairingTemplate, .messages = rendered_messages});
  EXPECT_TRUE(rendered.has_value()) << (rendered ? "" : rendered.error().context);
  return rendered ? *rendered : std::string();
}

TEST(ServeMessages, ParallelToolResultsPairWithTheirCallsInThePrompt) {
  // The results answer the calls in the opposite order.
  const std::string body =
      R"({"messages":[{"role":"user","content":"weather and time?"},)"
      R"({"role":"assistant","content":[{"type":"tool_use","id":"toolu_a","name":"weather","input":{}},)"
      R"({"type":"tool_use","id":"toolu_b","name":"clock","input":{}}]},)"
      R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_b","content":"12:00"},)"
      R"({"type":"tool_result","tool_use_id":"toolu_a","content":"sunny"}]}]})";
  auto request = records::read_request_body<records::anthropic::MessagesRequest>(body);
  ASSERT_TRUE(request.has_value());
  auto messages = messages_to_job_messages(*request, [](std::string_view) { return std::string(); });
  ASSERT_TRUE(messages.has_value());
  EXPECT_EQ(render_through_engine(*messages), "[clock=12:00][weather=sunny]");
}

TEST(ServeResponses, ParallelToolResultsPairWithTheirCallsInThePrompt) {
  const std::string body = R"({"input":[{"role":"user","content":"weather and time?"},)"
                           R"({"type":"function_call","call_id":"call_a","name":"weather","arguments":"{}"},)"
                           R"({"type":"function_call","call_id":"call_b","name":"clock","arguments":"{}"},)"
                           R"({"type":"function_call_output","call_id":"call_b","output":"12:00"},)"
                           R"({"type":"function_call_output","call_id":"call_a","output":"sunny"}]})";
  auto request = records::read_request_body<records::responses::ResponsesRequest>(body);
  ASSERT_TRUE(request.has_value());
  auto messages = responses_input_to_messages(*request, [](std::string_view) { return std::string(); });
  ASSERT_TRUE(messages.has_value());
  EXPECT_EQ(render_through_engine(*messages), "[clock=12:00][weather=sunny]");
}

TEST(ServeChat, ParallelToolResultsPairWithTheirCallsInThePrompt) {
  const std::string body =
      R"({"messages":[{"role":"user","content":"weather and time?"},)"
      R"({"role":"assistant","content":null,"tool_calls":[)"
      R"({"id":"call_a","type":"function","function":{"name":"weather","arguments":"{}"}},)"
      R"({"id":"call_b","type":"function","function":{"name":"clock","arguments":"{}"}}]},)"
      R"({"role":"tool","tool_call_id":"call_b","content":"12:00"},)"
      R"({"role":"tool","tool_call_id":"call_a","content":"sunny"},)"
      R"({"role":"tool","content":"orphan"}]})";
  auto request = records::read_request_body<records::openai::ChatRequest>(body);
  ASSERT_TRUE(request.has_value());
  std::vector<protocol::ChatMessage> messages;
  for (const auto& message : request->messages) {
    auto flat = http::flatten_request_message(message);
    ASSERT_TRUE(flat.has_value()) << flat.error();
    messages.push_back(std::move(*flat));
  }
  EXPECT_EQ(render_through_engine(messages), "[clock=12:00][weather=sunny][?=orphan]");
}

}  // namespace
}  // namespace ardvex::serve
