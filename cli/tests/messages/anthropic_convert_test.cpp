// Mapping of Messages request bodies onto the worker's chat conversation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/records/record_io.hpp"
#include "serve/anthropic/convert.hpp"

namespace ardvex::serve {
namespace {

using protocol::ChatMessage;
using records::anthropic::MessagesRequest;

MessagesRequest parse(const std::string& body) {
  auto request = records::read_request_body<MessagesRequest>(body);
  EXPECT_TRUE(request.has_value()) << body << "\n" << (request ? "" : request.error().context);
  return request ? *request : MessagesRequest{};
}

// Decodes "ok-…" payloads to "bytes:…" and refuses everything else, so the
// tests see which payload reached the decoder and how a refusal travels.
std::expected<std::string, std::string> test_decoder(std::string_view data) {
  if (data.starts_with("ok-")) return "bytes:" + std::string(data.substr(3));
  return std::unexpected("refused " + std::string(data));
}

ChatMessage msg(std::string role, std::string content) {
  return ChatMessage{.role = std::move(role), .content = std::move(content)};
}

TEST(ServeMessages, ConvertsConversationsToJobMessages) {
  ChatMessage assistant_calls = msg("assistant", "x");
  assistant_calls.tool_calls = {{"toolu_1", "read", R"({"path":"a.txt"})"}, {"toolu_2", "list", "{}"}};
  ChatMessage image_message = msg("user", "se\ne");
  image_message.images = {"bytes:AAA"};
  ChatMessage linked_a = msg("tool", "first");
  linked_a.tool_call_id = "toolu_1";
  ChatMessage linked_b = msg("tool", "second\nline");
  linked_b.tool_call_id = "toolu_2";
  ChatMessage tool_with_picture = msg("tool", "s\nt\n[d]\nu");
  tool_with_picture.tool_call_id = "toolu_1";
  tool_with_picture.images = {"bytes:P"};

  struct Case {
    std::string name;
    std::string body;
    std::vector<ChatMessage> expected;
  };
  const std::vector<Case> cases = {
      {"tool result splits a user message",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"a"},)"
       R"({"type":"tool_result","content":"r"},{"type":"text","text":"b"}]}]})",
       {msg("user", "a"), msg("tool", "r"), msg("user", "b")}},
      {"text and two calls make one assistant message",
       R"({"messages":[{"role":"assistant","content":[{"type":"text","text":"x"},)"
       R"({"type":"tool_use","id":"toolu_1","name":"read","input":{"path":"a.txt"}},)"
       R"({"type":"tool_use","id":"toolu_2","name":"list"}]}]})",
       {assistant_calls}},
      {"text blocks join with a line feed",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}]})",
       {msg("user", "a\nb")}},
      {"empty block list adds nothing, empty string adds a message",
       R"({"messages":[{"role":"user","content":[]},{"role":"assistant","content":""}]})",
       {msg("assistant", "")}},
      {"system blocks join with line feeds",
       R"({"system":[{"type":"text","text":"A","cache_control":{"type":"ephemeral"}},{"type":"text","text":"B"}],)"
       R"("messages":[{"role":"user","content":"hi"}]})",
       {msg("system", "A\nB"), msg("user", "hi")}},
      {"empty system string adds nothing",
       R"({"system":"","messages":[{"role":"user","content":"hi"}]})",
       {msg("user", "hi")}},
      {"tool results keep the call they answer",
       R"({"messages":[{"role":"user","content":[)"
       R"({"type":"tool_result","tool_use_id":"toolu_1","content":"first"},)"
       R"({"type":"tool_result","tool_use_id":"toolu_2","content":[{"type":"text","text":"second"},)"
       R"({"type":"text","text":"line"}]},{"type":"tool_result"}]}]})",
       {linked_a, linked_b, msg("tool", "")}},
      {"a picture inside a tool result is the tool message's picture",
       R"({"messages":[{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":[)"
       R"({"type":"text","text":"s"},{"type":"image","source":{"type":"base64","data":"ok-P"}},)"
       R"({"type":"text","text":"t"},{"type":"document","title":"d","source":{"type":"text","data":"u"}}]}]}]})",
       {tool_with_picture}},
      {"a document of inline content blocks is text after its title",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"Sum up"},)"
       R"({"type":"document","title":"notes","citations":{"enabled":false},)"
       R"("source":{"type":"content","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]}},)"
       R"({"type":"document","source":{"type":"content","content":"c"}}]}]})",
       {msg("user", "Sum up\n[notes]\na\nb\nc")}},
      {"decoded image joins the pending message",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"se"},)"
       R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"ok-AAA"}},)"
       R"({"type":"text","text":"e"}]}]})",
       {image_message}},
  };
  for (const auto& c : cases) {
    auto converted = messages_to_job_messages(parse(c.body), test_decoder);
    ASSERT_TRUE(converted.has_value()) << c.name << ": " << converted.error();
    EXPECT_EQ(*converted, c.expected) << c.name;
  }
}

TEST(ServeMessages, RefusesBadConversationsWithTheirTexts) {
  struct Case {
    std::string body;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"messages":[],"max_tokens":0})", std::string(http::kMessagesEmptyText)},
      {R"({"messages":[{"role":"user","content":[{"type":"image"}]}]})",
       std::string(kImageWithoutSourceText)},
      {R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"url","data":"ok-A"}}]}]})",
       std::string(kImageNotBase64SourceText)},
      {R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","data":""}}]}]})",
       "refused "},
      {R"({"messages":[{"role":"user","content":[{"type":"document","source":{"type":"content",)"
       R"("content":[{"type":"text","text":"a"},{"type":"image","source":{"type":"base64","data":"ok-A"}}]}}]}]})",
       "document 的 source.content 中 image 块不受支持：content 来源只接受 text 块"},
      {R"({"messages":[{"role":"user","content":[{"type":"document","citations":{"enabled":true},)"
       R"("source":{"type":"text","data":"a"}}]}]})",
       std::string(kCitationsRefusedText)},
      // The first failing image ends the conversion.
      {R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","data":"bad1"}},)"
       R"({"type":"image"}]}]})",
       "refused bad1"},
      // Inside a tool result as at the top.
      {R"({"messages":[{"role":"user","content":[{"type":"tool_result","content":[)"
       R"({"type":"image","source":{"type":"base64","data":"bad2"}}]}]}]})",
       "refused bad2"},
      {R"({"messages":[{"role":"user","content":[{"type":"tool_result","content":[)"
       R"({"type":"image","source":{"type":"url","data":"x"}}]}]}]})",
       std::string(kImageNotBase64SourceText)},
      // A block of a type no one reads here is refused by its place, not skipped.
      {R"({"messages":[{"role":"user","content":"a"},{"role":"assistant","content":[{"type":"text","text":"se"},)"
       R"({"type":"thinking","thinking":"zz"}]}]})",
       "messages[1].content[1].type=thinking 不受支持：这里只读取 text、image、document、tool_use、tool_result "
       "类型的内容块"},
      {R"({"messages":[{"role":"user","content":[{"type":"tool_result","content":[{"type":"text","text":"a"},)"
       R"({"type":"search_result","text":"b"}]}]}]})",
       "messages[0].content[0].content[1].type=search_result 不受支持：这里只读取 text、image、document "
       "类型的内容块"},
  };
  for (const auto& c : cases) {
    auto converted = messages_to_job_messages(parse(c.body), test_decoder);
    ASSERT_FALSE(converted.has_value()) << c.body;
    EXPECT_EQ(converted.error(), c.message) << c.body;
  }
}

TEST(ServeMessages, ThinkingSwitchAndImageCheck) {
  struct Case {
    std::string body;
    std::optional<bool> thinking;
    bool has_image;
  };
  const std::vector<Case> cases = {
      {R"({"messages":[{"role":"user","content":"a"}],"thinking":{"type":"enabled","budget_tokens":1024}})",
       true, false},
      {R"({"messages":[{"role":"user","content":"a"}],"thinking":{"type":"disabled"}})", false, false},
      {R"({"messages":[{"role":"user","content":"a"}],"thinking":{"type":"auto"}})", std::nullopt, false},
      {R"({"messages":[{"role":"user","content":"a"}]})", std::nullopt, false},
      {R"({"messages":[{"role":"user","content":[{"type":"image","source":{"type":"url"}}]}]})", std::nullopt,
       true},
      // A tool's picture is asked about as one at the top is.
      {R"({"messages":[{"role":"user","content":[{"type":"tool_result","content":[{"type":"image"}]}]}]})",
       std::nullopt, true},
      {R"({"messages":[{"role":"user","content":[{"type":"tool_result","content":[{"type":"text"}]}]}]})",
       std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto request = parse(c.body);
    EXPECT_EQ(thinking_switch(request.thinking), c.thinking) << c.body;
    EXPECT_EQ(has_image_block(request), c.has_image) << c.body;
  }
}

}  // namespace
}  // namespace ardvex::serve
