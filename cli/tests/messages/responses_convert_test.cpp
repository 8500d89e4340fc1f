// Mapping of Responses request bodies onto the worker's chat conversation.
#include "serve/responses/convert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/records/record_io.hpp"

namespace ardvex::serve {
namespace {

using protocol::ChatMessage;
using records::responses::ResponsesRequest;

ChatMessage msg(std::string role, std::string content) {
  return ChatMessage{.role = std::move(role), .content = std::move(content)};
}

TEST(ServeResponses, ConvertsInputItemsToJobMessages) {
  ChatMessage call_empty = msg("assistant", "");
  call_empty.tool_calls = {{"call_1", "ls", "{}"}};
  ChatMessage call_args = msg("assistant", "");
  call_args.tool_calls = {{"call_2", "cat", R"({"f":"a"})"}};
  ChatMessage output_linked = msg("tool", "file a");
  output_linked.tool_call_id = "call_2";
  ChatMessage output_unlinked = msg("tool", "");

  struct Case {
    std::string name;
    std::string body;
    std::vector<ChatMessage> expected;
    bool empty;
  };
  const std::vector<Case> cases = {
      {"string input after instructions",
       R"({"instructions":"Be brief.","input":"hi"})",
       {msg("system", "Be brief."), msg("user", "hi")},
       false},
      {"blank instructions add nothing", R"({"instructions":"  \n","input":""})", {msg("user", "")}, true},
      {"instructions alone are enough",
       R"({"instructions":"X","input":""})",
       {msg("system", "X"), msg("user", "")},
       false},
      {"empty list", R"({"input":[]})", {}, true},
      {"roles",
       R"({"input":[{"role":"developer","content":"d"},{"content":"u"},{"type":"message","role":"tool","content":"t"},)"
       R"({"role":"assistant"}]})",
       {msg("system", "d"), msg("user", "u"), msg("tool", "t")},
       false},
      {"content parts",
       R"({"input":[{"content":[{"type":"input_text","text":"a"},{"type":"input_image","image_url":"data:x"},)"
       R"({"type":"output_text","text":"b"}]},{"content":[{"type":"input_text","text":""},)"
       R"({"type":"text","text":"c"},{"type":"input_text"}]}]})",
       {msg("user", "a\nb"), msg("user", "c")},
       false},
      {"calls and outputs keep their link",
       R"({"input":[{"type":"reasoning","content":"zz"},{"type":"function_call","call_id":"call_1","name":"ls",)"
       R"("arguments":"  "},{"type":"function_call","call_id":"call_2","name":"cat","arguments":"{\"f\":\"a\"}"},)"
       R"({"type":"function_call_output","call_id":"call_2","output":"file a"},{"type":"function_call_output"}]})",
       {call_empty, call_args, output_linked, output_unlinked},
       false},
  };
  for (const auto& c : cases) {
    auto request = records::read_request_body<ResponsesRequest>(c.body);
    ASSERT_TRUE(request.has_value()) << c.name << ": " << request.error().context;
    const auto messages = responses_input_to_messages(*request);
    EXPECT_EQ(messages, c.expected) << c.name;
    EXPECT_EQ(input_is_empty(messages), c.empty) << c.name;
  }
}

}  // namespace
}  // namespace ardvex::serve
