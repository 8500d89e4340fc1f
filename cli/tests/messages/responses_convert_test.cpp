// Mapping of Responses request bodies onto the worker's chat conversation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/records/record_io.hpp"
#include "serve/responses/convert.hpp"

namespace ardvex::serve {
namespace {

using protocol::ChatMessage;
using records::responses::ResponsesRequest;

ChatMessage job_message(std::string role, std::string content, std::vector<std::string> images = {}) {
  return ChatMessage{.role = std::move(role), .content = std::move(content), .images = std::move(images)};
}

// Reads "ok-…" URLs as the bytes "bytes:…" and refuses everything else, so
// the tests see which URL reached the reader and how a refusal travels.
http::ImageResult test_reader(std::string_view url) {
  if (url.starts_with("ok-")) return "bytes:" + std::string(url.substr(3));
  return std::unexpected("refused " + std::string(url));
}

TEST(ServeResponses, ConvertsInputItemsToJobMessages) {
  ChatMessage call_empty = job_message("assistant", "");
  call_empty.tool_calls = {{"call_1", "ls", "{}"}};
  ChatMessage call_args = job_message("assistant", "");
  call_args.tool_calls = {{"call_2", "cat", R"({"f":"a"})"}};
  ChatMessage output_linked = job_message("tool", "file a");
  output_linked.tool_call_id = "call_2";
  ChatMessage output_unlinked = job_message("tool", "");

  struct Case {
    std::string name;
    std::string body;
    std::vector<ChatMessage> expected;
    bool empty;
  };
  const std::vector<Case> cases = {
      {"string input after instructions",
       R"({"instructions":"Be brief.","input":"hi"})",
       {job_message("system", "Be brief."), job_message("user", "hi")},
       false},
      {"blank instructions add nothing",
       R"({"instructions":"  \n","input":""})",
       {job_message("user", "")},
       true},
      {"instructions alone are enough",
       R"({"instructions":"X","input":""})",
       {job_message("system", "X"), job_message("user", "")},
       false},
      {"empty list", R"({"input":[]})", {}, true},
      {"roles",
       R"({"input":[{"role":"developer","content":"d"},{"content":"u"},{"type":"message","role":"tool","content":"t"},)"
       R"({"role":"assistant"}]})",
       {job_message("system", "d"), job_message("user", "u"), job_message("tool", "t")},
       false},
      {"content parts",
       R"({"input":[{"content":[{"type":"input_text","text":"a"},)"
       R"({"type":"output_text","text":"b"}]},{"content":[{"type":"input_text","text":""},)"
       R"({"type":"text","text":"c"},{"type":"input_text"}]}]})",
       {job_message("user", "a\nb"), job_message("user", "c")},
       false},
      {"pictures in order, text joined around them",
       R"({"input":[{"role":"user","content":[{"type":"input_text","text":"a"},)"
       R"({"type":"input_image","image_url":"ok-1","detail":"auto"},{"type":"input_text","text":"b"},)"
       R"({"type":"input_image","image_url":"ok-2","file_id":null}]}]})",
       {job_message("user", "a\nb", {"bytes:1", "bytes:2"})},
       false},
      {"a picture alone is input",
       R"({"input":[{"content":[{"type":"input_image","image_url":"ok-x"}]}]})",
       {job_message("user", "", {"bytes:x"})},
       false},
      {"calls and outputs keep their link",
       R"({"input":[{"type":"function_call","call_id":"call_1","name":"ls",)"
       R"("arguments":"  "},{"type":"function_call","call_id":"call_2","name":"cat","arguments":"{\"f\":\"a\"}"},)"
       R"({"type":"function_call_output","call_id":"call_2","output":"file a"},{"type":"function_call_output"}]})",
       {call_empty, call_args, output_linked, output_unlinked},
       false},
  };
  for (const auto& c : cases) {
    auto request = records::read_request_body<ResponsesRequest>(c.body);
    ASSERT_TRUE(request.has_value()) << c.name << ": " << request.error().context;
    const auto messages = responses_input_to_messages(*request, test_reader);
    ASSERT_TRUE(messages.has_value()) << c.name << ": " << messages.error();
    EXPECT_EQ(*messages, c.expected) << c.name;
    EXPECT_EQ(input_is_empty(*messages), c.empty) << c.name;
  }
}

TEST(ServeResponses, PictureRefusalsEndTheConversion) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"first refused picture wins",
       R"({"input":[{"content":[{"type":"input_image","image_url":"ok-1"},)"
       R"({"type":"input_image","image_url":"bad-2"}]},)"
       R"({"content":[{"type":"input_image","image_url":"bad-3"}]}]})",
       "refused bad-2"},
      {"file reference without URL", R"({"input":[{"content":[{"type":"input_image","file_id":"file-1"}]}]})",
       std::string(kInputImageWithoutUrlText)},
      {"null URL", R"({"input":[{"content":[{"type":"input_image","image_url":null}]}]})",
       std::string(kInputImageWithoutUrlText)},
  };
  for (const auto& c : cases) {
    auto request = records::read_request_body<ResponsesRequest>(c.body);
    ASSERT_TRUE(request.has_value()) << c.name << ": " << request.error().context;
    EXPECT_TRUE(has_input_image(*request)) << c.name;
    const auto messages = responses_input_to_messages(*request, test_reader);
    ASSERT_FALSE(messages.has_value()) << c.name;
    EXPECT_EQ(messages.error(), c.error) << c.name;
  }
}

TEST(ServeResponses, OnlyMessageItemsCarryPictures) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"input":"hi"})", false},
      {R"({"input":[{"content":"text only"},{"content":[{"type":"input_text","text":"a"}]}]})", false},
      // Items of other kinds are ignored or refused by the conversion, whatever they hold.
      {R"({"input":[{"type":"reasoning","content":[{"type":"input_image","image_url":"x"}]}]})", false},
      {R"({"input":[{"type":"message","content":[{"type":"input_image","image_url":"x"}]}]})", true},
      // A tool's picture is asked about as one in a message is.
      {R"({"input":[{"type":"function_call_output","output":[{"type":"input_image","image_url":"x"}]}]})",
       true},
      {R"({"input":[{"type":"function_call_output","output":"x"}]})", false},
  };
  for (const auto& [body, expected] : cases) {
    auto request = records::read_request_body<ResponsesRequest>(body);
    ASSERT_TRUE(request.has_value()) << body;
    EXPECT_EQ(has_input_image(*request), expected) << body;
  }
}

// What the route does not read is refused by its type and place; a call's
// output given as parts is used as a message's parts are.
TEST(ServeResponses, ItemsAndPartsOfOtherTypesAreRefusedByPlace) {
  struct Case {
    std::string body;
    std::string error;  // empty: converted
  };
  const std::vector<Case> cases = {
      {R"({"input":[{"role":"user","content":"a"},{"type":"web_search_call","id":"ws_1","status":"completed"}]})",
       "input[1].type=web_search_call 不受支持：这里只读取 message、function_call、function_call_output "
       "类型的输入项"},
      {R"({"input":[{"type":"item_reference","id":"msg_1"}]})",
       "input[0].type=item_reference 不受支持：服务不按项查找保存的内容，请用 previous_response_id "
       "接着保存的回答，或把该项的内容直接写进 input"},
      {R"({"input":[{"content":[{"type":"input_text","text":"a"},{"type":"input_audio","data":"x"}]}]})",
       "input[0].content[1].type=input_audio 不受支持：这里只读取 "
       "input_text、output_text、input_image、input_file "
       "类型的内容"},
      {R"({"input":[{"type":"function_call_output","call_id":"c","output":[{"type":"input_video"}]}]})",
       "input[0].output[0].type=input_video 不受支持：这里只读取 "
       "input_text、output_text、input_image、input_file "
       "类型的内容"},
      {R"({"input":[{"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"a"},)"
       R"({"type":"input_image","image_url":"bad-9"}]}]})",
       "refused bad-9"},
      {R"({"input":[{"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"a"},)"
       R"({"type":"input_image","image_url":"ok-9"},{"type":"input_text","text":"b"}]}]})",
       ""},
  };
  for (const auto& c : cases) {
    auto request = records::read_request_body<ResponsesRequest>(c.body);
    ASSERT_TRUE(request.has_value()) << c.body << ": " << request.error().context;
    const auto messages = responses_input_to_messages(*request, test_reader);
    if (!c.error.empty()) {
      ASSERT_FALSE(messages.has_value()) << c.body;
      EXPECT_EQ(messages.error(), c.error) << c.body;
      continue;
    }
    ASSERT_TRUE(messages.has_value()) << messages.error();
    ASSERT_EQ(messages->size(), 1u);
    EXPECT_EQ((*messages)[0].role, "tool");
    EXPECT_EQ((*messages)[0].tool_call_id, "c");
    EXPECT_EQ((*messages)[0].content, "a\nb");
    EXPECT_EQ((*messages)[0].images, std::vector<std::string>{"bytes:9"});
  }
}

}  // namespace
}  // namespace ardvex::serve
