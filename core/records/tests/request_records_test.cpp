#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "ardvex/records/anthropic_requests.hpp"
#include "ardvex/records/openai_requests.hpp"
#include "ardvex/records/record_io.hpp"
#include "ardvex/records/responses_requests.hpp"

namespace ardvex::records {
namespace {

template <class T>
std::string body_outcome(std::string_view body) {
  auto r = read_request_body<T>(body);
  return r ? std::string("ok") : r.error().context;
}

using Reader = std::string (*)(std::string_view);

struct BodyCase {
  Reader read;
  std::string body;
  std::string expected;
};

const auto chat = body_outcome<openai::ChatRequest>;
const auto embed = body_outcome<openai::EmbedRequest>;
const auto load = body_outcome<LoadReq>;
const auto messages = body_outcome<anthropic::MessagesRequest>;
const auto responses_ = body_outcome<responses::ResponsesRequest>;

TEST(RecordsRequests, RefusedBodiesNameThePath) {
  const std::vector<BodyCase> cases = {
      // chat
      {chat, R"({"model":null,"messages":[]})", "ok"},
      {chat, R"({"messages":[{"content":"hi"}]})", "messages[0]: missing field `role` at line 1 column 29"},
      {chat, R"({"messages":[{"role":"user","content":5}]})",
       "messages[0].content: expected a string or an array of content parts at line 1 column 40"},
      {chat, R"({"messages":[{"role":"user","content":[{"text":"hi"}]}]})",
       "messages[0].content: expected a string or an array of content parts at line 1 column 54"},
      {chat, R"({"messages":[{"role":"user","content":[{"type":"image_url","image_url":"x"}]}]})",
       "messages[0].content: expected a string or an array of content parts at line 1 column 77"},
      {chat, R"({"messages":[{"role":"user","content":[null]}]})",
       "messages[0].content: expected a string or an array of content parts at line 1 column 45"},
      {chat, R"({"messages":[],"stream":null})", "ok"},
      {chat, R"({"messages":[],"tools":null})", "ok"},
      {chat, R"({"messages":[{"role":"a","tool_calls":null}]})", "ok"},
      {chat,
       R"({"messages":[],"temperature":null,"max_tokens":null,"chat_template_kwargs":null,"stream_options":null})",
       "ok"},
      {chat, R"({"messages":[],"max_tokens":-1})",
       "max_tokens: invalid value: integer `-1`, expected a non-negative integer at line 1 column 30"},
      {chat, R"({"messages":[],"max_tokens":1.5})",
       "max_tokens: invalid type: floating point `1.5`, expected a non-negative integer at line 1 column 31"},
      {chat, R"({"messages":[],"max_tokens":"9"})",
       "max_tokens: invalid type: string \"9\", expected a non-negative integer at line 1 column 31"},
      {chat, R"({"messages":[],"temperature":"hot"})",
       "temperature: invalid type: string \"hot\", expected a number at line 1 column 34"},
      {chat, R"({"messages":[{"role":"assistant","tool_calls":[{"function":{"name":"f","arguments":{}}}]}]})",
       "messages[0].tool_calls[0].function.arguments: invalid type: map, expected a string at line 1 column "
       "83"},
      {chat, R"({"messages":[],"model":"a","model":"a"})", "duplicate field `model` at line 1 column 34"},
      {chat, R"(["m",[],false,null,null,null])", "ok"},
      {chat, R"(["m",[],false,null,null])",
       "invalid length 5, expected struct ChatRequest with 9 elements at line 1 column 24"},
      {chat, R"(["m",[]])",
       "invalid length 3, expected struct ChatRequest with 9 elements at line 1 column 8"},
      {chat, R"({"messages":[]} {})", "trailing characters at line 1 column 17"},
      {chat, R"({"messages":[{"role":"user","content":"a\x"}]})",
       "messages[0].content: invalid escape at line 1 column 42"},
      {chat, "", "EOF while parsing a value at line 1 column 0"},
      // embeddings and load
      {embed, R"({"input":"a"})", "ok"},
      {embed, R"({"input":["a","b"]})", "ok"},
      {embed, R"({"input":5})",
       "input: expected a string, an array of strings, an array of token ids or an array of token-id arrays "
       "at line 1 column 11"},
      {embed, R"({"input":["a",1]})",
       "input: expected a string, an array of strings, an array of token ids or an array of token-id arrays "
       "at line 1 column 17"},
      {embed, R"({"model":"m"})", "missing field `input` at line 1 column 13"},
      {embed, R"(["a"])",
       "invalid length 1, expected struct EmbedRequest with 2 elements at line 1 column 5"},
      {load, R"({})", "missing field `model` at line 1 column 2"},
      {load, R"([])", "invalid length 0, expected struct LoadReq with 1 element at line 1 column 2"},
      // messages
      {messages, R"({"messages":[]})", "ok"},
      {messages, R"({"messages":[],"system":5})",
       "system: expected a string or an array of text blocks at line 1 column 26"},
      {messages, R"({"messages":[{"role":"user"}]})",
       "messages[0]: missing field `content` at line 1 column 28"},
      {messages, R"({"messages":[{"role":"user","content":null}]})",
       "messages[0].content: expected a string or an array of content blocks at line 1 column "
       "43"},
      {messages, R"({"messages":[{"role":"user","content":[{"text":"x"}]}]})",
       "messages[0].content: expected a string or an array of content blocks at line 1 column "
       "53"},
      {messages, R"({"messages":[{"role":"user","content":[{"type":"tool_result","content":["s"]}]}]})",
       "messages[0].content: expected a string or an array of content blocks at line 1 column "
       "79"},
      {messages, R"(["m",null,[],1,false,null,null])", "ok"},
      {messages, R"(["m",null,[],1,false,null])",
       "invalid length 6, expected struct MessagesRequest with 9 elements at line 1 column 26"},
      // responses
      {responses_, R"({"input":"hi"})", "ok"},
      {responses_, R"({"input":["hi"]})",
       "input: expected a string or an array of input items at line 1 column 16"},
      {responses_, R"({"input":[{"content":[{"text":"x"}]}]})",
       "input: expected a string or an array of input items at line 1 column 38"},
      {responses_, R"({"input":[{"type":"function_call","arguments":{}}]})",
       "input: expected a string or an array of input items at line 1 column 51"},
      {responses_, R"({"input":[{"type":"function_call_output","output":{}}]})",
       "input: expected a string or an array of input items at line 1 column 55"},
      {responses_, R"({"input":"x","max_output_tokens":-1})",
       "max_output_tokens: invalid value: integer `-1`, expected a non-negative integer at line 1 column 35"},
      {responses_, R"({"model":"m"})", "missing field `input` at line 1 column 13"},
      {responses_, R"([null,null,"x",false,null,null,null])", "ok"},
      {responses_, R"([null,null,"x",false,null,null])",
       "invalid length 6, expected struct ResponsesRequest with 8 elements at line 1 column 31"},
  };
  for (const BodyCase& c : cases) {
    EXPECT_EQ(c.read(c.body), c.expected) << c.body;
  }
}

TEST(RecordsRequests, ToolLinksLiveOnlyInTheObjectForm) {
  // The kept call ids do not change the array forms or their texts.
  const std::vector<BodyCase> cases = {
      {body_outcome<openai::ReqMessage>, "[]",
       "invalid length 0, expected struct ReqMessage with 3 elements at line 1 column 2"},
      {body_outcome<openai::ReqMessage>, R"(["tool","r",[]])", "ok"},
      {body_outcome<openai::ReqMessage>, R"(["tool","r",[],"call_1"])",
       "trailing characters at line 1 column 16"},
      {body_outcome<openai::ReqMessage>, R"({"role":"tool","tool_call_id":null})", "ok"},
      {body_outcome<anthropic::ContentBlock>, "[]",
       "invalid length 0, expected struct ContentBlock with 7 elements at line 1 column 2"},
      {body_outcome<anthropic::ContentBlock>, R"(["tool_result","",null,"","",null,"r","tu1"])",
       "trailing characters at line 1 column 39"},
      {body_outcome<anthropic::ContentBlock>, R"({"type":"tool_result","tool_use_id":5})",
       "tool_use_id: invalid type: integer `5`, expected a string at line 1 column 37"},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(c.read(c.body), c.expected) << c.body;
}

TEST(RecordsRequests, ChatBodyReadsWithDefaults) {
  const auto req = read_request_body<openai::ChatRequest>(R"({"messages":[{"role":"user","content":"hi"}]})");
  ASSERT_TRUE(req) << req.error().context;
  EXPECT_FALSE(req->model.has_value());
  EXPECT_FALSE(req->stream);
  EXPECT_TRUE(req->tools.empty());
  EXPECT_FALSE(req->temperature || req->top_p || req->max_tokens);
  ASSERT_EQ(req->messages.size(), 1u);
  EXPECT_EQ(std::get<std::string>(*req->messages[0].content), "hi");
}

TEST(RecordsRequests, ChatPartsTaggedAnywhere) {
  const auto req = read_request_body<openai::ChatRequest>(
      R"({"messages":[{"role":"user","content":[{"text":"a","type":"text"},{"type":"refusal","x":1},)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AA","detail":"low"}},)"
      R"([0,"b"],[7,1,2]]},{"role":"tool","content":"r","tool_call_id":"call_1"}],)"
      R"("temperature":1,"top_p":0.1,"max_tokens":0,"tools":[{"type":"function"}],)"
      R"("chat_template_kwargs":{"enable_thinking":false,"other":1},"stream_options":[]})");
  ASSERT_TRUE(req) << req.error().context;
  const auto& parts = std::get<std::vector<openai::ContentPart>>(*req->messages[0].content);
  ASSERT_EQ(parts.size(), 5u);
  EXPECT_EQ(std::get<openai::TextPart>(parts[0]).text, "a");
  // A part of an unknown type keeps the type it was sent with, to be refused by it.
  EXPECT_EQ(std::get<openai::OtherPart>(parts[1]).spelling, "refusal");
  EXPECT_EQ(std::get<openai::ImageUrlPart>(parts[2]).image_url.url, "data:image/png;base64,AA");
  EXPECT_EQ(std::get<openai::TextPart>(parts[3]).text, "b");
  EXPECT_EQ(std::get<openai::OtherPart>(parts[4]).spelling, "7");
  EXPECT_EQ(req->messages[1].tool_call_id, "call_1");
  EXPECT_FALSE(req->messages[0].tool_call_id.has_value());
  EXPECT_EQ(*req->temperature, 1.0f);
  EXPECT_EQ(*req->top_p, 0.1f);
  EXPECT_EQ(*req->max_tokens, 0u);
  EXPECT_EQ(req->tools.at(0), nlohmann::json::parse(R"({"type":"function"})"));
  EXPECT_EQ(req->chat_template_kwargs->enable_thinking, false);
  EXPECT_FALSE(req->stream_options->include_usage);
}

TEST(RecordsRequests, MessagesBlocksKeepToolLinkAndInput) {
  const auto req = read_request_body<anthropic::MessagesRequest>(
      R"({"model":"m","max_tokens":0,"system":[{"text":"s1"},{"type":"text","text":"s2"}],)"
      R"("thinking":{"budget_tokens":10},"messages":[{"role":"assistant","content":[)"
      R"({"type":"tool_use","id":"tu1","name":"f","input":{"a":[1]}},{"type":"tool_use","input":null},)"
      R"({"type":"tool_result","tool_use_id":"tu1","content":[{"text":"r"},{"type":"image"}]},)"
      R"({"type":"image","source":{"type":"url","data":"d","media_type":"x"}}]}]})");
  ASSERT_TRUE(req) << req.error().context;
  EXPECT_EQ(*req->max_tokens, 0u);
  EXPECT_EQ(std::get<std::vector<anthropic::TextBlock>>(*req->system).size(), 2u);
  EXPECT_EQ(req->thinking->type, "");
  const auto& blocks = std::get<std::vector<anthropic::ContentBlock>>(req->messages[0].content);
  ASSERT_EQ(blocks.size(), 4u);
  EXPECT_EQ(*blocks[0].input, nlohmann::json::parse(R"({"a":[1]})"));
  EXPECT_FALSE(blocks[1].input.has_value());
  EXPECT_EQ(blocks[2].tool_use_id, "tu1");
  const auto& result = std::get<std::vector<anthropic::ToolResultBlock>>(*blocks[2].content);
  EXPECT_EQ(result[0].type, "text");  // a block without a type is text
  EXPECT_EQ(result[0].text, "r");
  EXPECT_EQ(result[1].type, "image");
  EXPECT_FALSE(result[1].source.has_value());
  EXPECT_EQ(std::get<anthropic::ImageSource>(*blocks[3].source).type, "url");
}

// The handler refuses a system array's other blocks and string sources by
// their place, so both must read rather than fail the whole body.
TEST(RecordsRequests, MessagesKeepSystemBlockTypesAndStringSources) {
  const auto req = read_request_body<anthropic::MessagesRequest>(
      R"({"system":[{"text":"a"},{"type":"image","source":{"type":"base64","data":"x"}}],)"
      R"("messages":[{"role":"user","content":[{"type":"search_result","source":"x"},)"
      R"({"type":"tool_result","content":[{"type":"document","source":"notes"}]}]}]})");
  ASSERT_TRUE(req) << req.error().context;
  const auto& system = std::get<std::vector<anthropic::TextBlock>>(*req->system);
  ASSERT_EQ(system.size(), 2u);
  EXPECT_EQ(system[0].type, "text");  // a block without a type is text
  EXPECT_EQ(system[1].type, "image");
  const auto& blocks = std::get<std::vector<anthropic::ContentBlock>>(req->messages[0].content);
  EXPECT_EQ(std::get<std::string>(*blocks[0].source), "x");
  const auto& inner = std::get<std::vector<anthropic::ToolResultBlock>>(*blocks[1].content);
  EXPECT_EQ(std::get<std::string>(*inner[0].source), "notes");
  // Any other kind of source is still refused by the reader.
  EXPECT_FALSE(read_request_body<anthropic::MessagesRequest>(
      R"({"messages":[{"role":"user","content":[{"type":"image","source":5}]}]})"));
}

// What a chat template prints of a request keeps the client's member order;
// a member given twice inside keeps its first place and the later value.
TEST(RecordsRequests, ToolsAndToolInputsKeepTheClientsMemberOrder) {
  constexpr std::string_view kTool =
      R"({"type":"function","function":{"name":"f","parameters":{"type":"object","b":1,"a":2,"b":3}}})";
  const auto chat_req = read_request_body<openai::ChatRequest>(
      R"({"model":"m","messages":[{"role":"user","content":"u"}],"tools":[)" + std::string(kTool) + "]}");
  ASSERT_TRUE(chat_req) << chat_req.error().context;
  ASSERT_EQ(chat_req->tools.size(), 1u);
  EXPECT_EQ(chat_req->tools[0].dump(),
            R"({"type":"function","function":{"name":"f","parameters":{"type":"object","b":3,"a":2}}})");

  const auto messages_req = read_request_body<anthropic::MessagesRequest>(
      R"({"model":"m","max_tokens":1,"tools":[{"name":"f","input_schema":{"z":1,"a":2}}],)"
      R"("messages":[{"role":"assistant","content":[{"type":"tool_use","id":"t","name":"f","input":{"z":1,"a":2}}]}]})");
  ASSERT_TRUE(messages_req) << messages_req.error().context;
  EXPECT_EQ(messages_req->tools[0].dump(), R"({"name":"f","input_schema":{"z":1,"a":2}})");
  const auto& blocks = std::get<std::vector<anthropic::ContentBlock>>(messages_req->messages[0].content);
  EXPECT_EQ(blocks[0].input->dump(), R"({"z":1,"a":2})");
}

TEST(RecordsRequests, ResponsesItemsReadLoosely) {
  const auto req = read_request_body<responses::ResponsesRequest>(
      R"({"input":[{},{"type":"message","content":[{"type":"input_text"}]},)"
      R"({"type":"function_call_output","call_id":"c","output":null}],"max_output_tokens":0})");
  ASSERT_TRUE(req) << req.error().context;
  const auto& items = std::get<std::vector<responses::InputItem>>(req->input);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], responses::InputItem{});
  EXPECT_FALSE(std::get<std::vector<responses::ContentPart>>(*items[1].content)[0].text.has_value());
  EXPECT_EQ(items[2].call_id, "c");
  EXPECT_FALSE(items[2].output.has_value());
}

// A call's output comes as text or as parts, as a message's content does.
TEST(RecordsRequests, ResponsesCallOutputIsTextOrParts) {
  const auto parts = read_request_body<responses::ResponsesRequest>(
      R"({"input":[{"type":"function_call_output","call_id":"c","output":[{"type":"input_text","text":"a"}]}]})");
  ASSERT_TRUE(parts) << parts.error().context;
  const auto& item = std::get<std::vector<responses::InputItem>>(parts->input)[0];
  EXPECT_EQ(std::get<std::vector<responses::ContentPart>>(*item.output)[0].text, "a");
  EXPECT_FALSE(read_request_body<responses::ResponsesRequest>(
      R"({"input":[{"type":"function_call_output","call_id":"c","output":7}]})"));
}

template <class T>
void expect_round_trip(const std::vector<std::string>& bodies) {
  for (const std::string& body : bodies) {
    const auto first = read_request_body<T>(body);
    ASSERT_TRUE(first) << first.error().context;
    for (const std::string& text : {write_record_compact(*first), write_record_pretty(*first)}) {
      const auto again = read_request_body<T>(text);
      ASSERT_TRUE(again) << again.error().context << "\n" << text;
      EXPECT_EQ(*again, *first) << text;
    }
  }
}

TEST(RecordsRequests, EveryRequestRecordRoundTrips) {
  expect_round_trip<LoadReq>({R"({"model":"qwen"})", R"(["m"])"});
  expect_round_trip<openai::ChatRequest>({
      R"({"messages":[]})",
      R"({"model":"m","messages":[{"role":"user","content":[{"type":"text","text":"t"},)"
      R"({"type":"image_url","image_url":{"url":"u"}},{"type":"x"}]},)"
      R"({"role":"assistant","tool_calls":[{"id":"1","function":{"name":"f","arguments":"{}"}}]},)"
      R"({"role":"tool","content":"ok","tool_call_id":"1"}],"stream":true,"temperature":0.7,"top_p":0.95,)"
      R"("max_tokens":64,"tools":[{"b":1.5,"a":[null,true,-1]}],"chat_template_kwargs":{"enable_thinking":true},)"
      R"("stream_options":{"include_usage":true}})",
  });
  expect_round_trip<openai::EmbedRequest>({R"({"input":"a"})", R"({"model":"e","input":["a","b"]})"});
  expect_round_trip<anthropic::MessagesRequest>({
      R"({"messages":[{"role":"user","content":"hi"}]})",
      R"({"model":"m","system":"s","max_tokens":5,"stream":true,"temperature":0.2,"top_p":1,)"
      R"("tools":[{"name":"t"}],"thinking":{"type":"enabled"},"messages":[{"role":"user","content":[)"
      R"({"type":"text","text":"a"},{"type":"image","source":{"type":"base64","data":"AA"}},)"
      R"({"type":"tool_use","id":"i","name":"n","input":{"q":1}},)"
      R"({"type":"tool_result","tool_use_id":"i","content":"done"}]}]})",
      R"({"system":[{"text":"a"}],"messages":[{"role":"user","content":[{"type":"tool_result","content":[{"text":"x"}]}]}]})",
  });
  expect_round_trip<responses::ResponsesRequest>({
      R"({"input":"hi"})",
      R"({"model":"m","instructions":"be brief","stream":true,"temperature":0.5,"top_p":0.9,)"
      R"("max_output_tokens":10,"tools":[{}],"input":[{"type":"message","role":"user","content":"a"},)"
      R"({"role":"developer","content":[{"type":"input_text","text":"b"},{"type":"output_text"}]},)"
      R"({"type":"function_call","call_id":"c","name":"f","arguments":"{}"},)"
      R"({"type":"function_call_output","call_id":"c","output":"r"}]})",
  });
}

}  // namespace
}  // namespace ardvex::records
