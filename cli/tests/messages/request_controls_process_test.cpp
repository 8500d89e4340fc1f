// What clients ask of an answer beyond the conversation (output limits, stop
// texts, seeds, candidates, log-probabilities, tool choice, answer format),
// over real HTTP on 127.0.0.1 with the real worker on the generated models,
// on the chat, Messages and Responses routes, streamed and whole. Each
// route's answer is read into one shape so that one table covers all three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>

#include "../http/api_server.hpp"
#include "ardvex/common/config.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::serve {
namespace {

using nlohmann::json;

enum class Route { Chat, Messages, Responses };

std::string path_of(Route route) {
  switch (route) {
    case Route::Chat:
      return "/v1/chat/completions";
    case Route::Messages:
      return "/v1/messages";
    case Route::Responses:
      return "/v1/responses";
  }
  return {};
}

std::string route_name(Route route, bool stream) {
  const std::string name = route == Route::Chat ? "chat" : route == Route::Messages ? "messages" : "responses";
  return stream ? name + " streamed" : name;
}

struct Call {
  std::string name;
  std::string arguments;
};

// One answer of any route: its text, how it ended, and its ids.
struct Outcome {
  int status = 0;
  std::string body;
  std::string id;
  std::vector<std::string> item_ids;  // Responses only
  std::string text;
  std::string finish;  // finish_reason, stop_reason or the response status
  json stop_sequence;  // Messages only
  std::vector<Call> calls;
  json logprobs;  // chat only: the choice's logprobs member
  std::optional<uint64_t> completion_tokens;  // the answer's usage, when it gave one
};

// The data objects of a server-sent event stream, named or not.
std::vector<json> sse_data(const std::string& body) {
  std::vector<json> out;
  size_t pos = 0;
  while ((pos = body.find("data: ", pos)) != std::string::npos) {
    const size_t end = body.find('\n', pos);
    const std::string data = body.substr(pos + 6, end - pos - 6);
    pos = end;
    if (data == "[DONE]") continue;
    out.push_back(json::parse(data, nullptr, false));
    EXPECT_FALSE(out.back().is_discarded()) << data;
  }
  return out;
}

void read_chat(const json& whole, Outcome& o) {
  o.id = whole.at("id");
  const json& choice = whole.at("choices").at(0);
  const json& message = choice.at("message");
  if (message.at("content").is_string()) o.text = message.at("content");
  o.finish = choice.at("finish_reason");
  o.logprobs = choice.value("logprobs", json());
  o.completion_tokens = whole.at("usage").at("completion_tokens").get<uint64_t>();
  for (const auto& call : message.value("tool_calls", json::array()))
    o.calls.push_back({call.at("function").at("name"), call.at("function").at("arguments")});
}

void read_chat_stream(const std::vector<json>& chunks, Outcome& o) {
  for (const json& chunk : chunks) {
    if (chunk.contains("error")) o.finish = "error";
    if (chunk.contains("usage") && chunk.at("usage").is_object())
      o.completion_tokens = chunk.at("usage").at("completion_tokens").get<uint64_t>();
    if (!chunk.contains("choices")) continue;
    if (o.id.empty()) o.id = chunk.at("id");
    EXPECT_EQ(chunk.at("id"), o.id) << "every chunk carries its answer's id";
    if (chunk.at("choices").empty()) continue;
    const json& choice = chunk.at("choices").at(0);
    const json& delta = choice.at("delta");
    if (delta.contains("content")) o.text += delta.at("content").get<std::string>();
    for (const auto& call : delta.value("tool_calls", json::array()))
      o.calls.push_back({call.at("function").at("name"), call.at("function").at("arguments")});
    if (choice.at("finish_reason").is_string()) o.finish = choice.at("finish_reason");
    if (choice.contains("logprobs")) o.logprobs = choice.at("logprobs");
  }
}

void read_message(const json& whole, Outcome& o) {
  o.id = whole.at("id");
  for (const auto& block : whole.at("content")) {
    if (block.at("type") == "text") o.text += block.at("text").get<std::string>();
    if (block.at("type") == "tool_use") o.calls.push_back({block.at("name"), block.at("input").dump()});
  }
  o.finish = whole.at("stop_reason");
  o.stop_sequence = whole.at("stop_sequence");
  o.completion_tokens = whole.at("usage").at("output_tokens").get<uint64_t>();
}

void read_message_stream(const std::vector<json>& events, Outcome& o) {
  for (const json& e : events) {
    const std::string type = e.at("type");
    if (type == "message_start") o.id = e.at("message").at("id");
    if (type == "content_block_start" && e.at("content_block").at("type") == "tool_use")
      o.calls.push_back({e.at("content_block").at("name"), ""});
    if (type == "content_block_delta" && e.at("delta").at("type") == "text_delta")
      o.text += e.at("delta").at("text").get<std::string>();
    if (type == "content_block_delta" && e.at("delta").at("type") == "input_json_delta")
      o.calls.back().arguments += e.at("delta").at("partial_json").get<std::string>();
    if (type == "message_delta") {
      o.finish = e.at("delta").at("stop_reason");
      o.stop_sequence = e.at("delta").at("stop_sequence");
      o.completion_tokens = e.at("usage").at("output_tokens").get<uint64_t>();
    }
    if (type == "error") o.finish = "error";
  }
}

void read_response_object(const json& response, Outcome& o) {
  o.id = response.at("id");
  o.finish = response.at("status");
  o.completion_tokens = response.at("usage").at("output_tokens").get<uint64_t>();
  for (const auto& item : response.at("output")) {
    o.item_ids.push_back(item.at("id"));
    if (item.at("type") == "function_call") o.calls.push_back({item.at("name"), item.at("arguments")});
  }
}

// Clients validate every copy of the response object alike: each carries
// the same id, created time and model, from response.created on.
void expect_response_copies_agree(const std::vector<json>& events) {
  const json* first = nullptr;
  for (const json& e : events) {
    if (!e.contains("response")) continue;
    const json& copy = e.at("response");
    SCOPED_TRACE(e.at("type").get<std::string>());
    for (const char* member : {"created_at", "id", "incomplete_details", "model", "object", "output", "status",
                               "usage"}) {
      EXPECT_TRUE(copy.contains(member)) << member << " in " << copy.dump();
    }
    if (first == nullptr) {
      EXPECT_EQ(e.at("type"), "response.created");
      first = &copy;
      continue;
    }
    for (const char* member : {"created_at", "id", "model"}) EXPECT_EQ(copy.value(member, json()), first->at(member));
  }
  EXPECT_NE(first, nullptr) << "no response object in the stream";
}

void read_response_stream(const std::vector<json>& events, Outcome& o) {
  expect_response_copies_agree(events);
  for (const json& e : events) {
    const std::string type = e.at("type");
    if (type == "response.output_text.delta") o.text += e.at("delta").get<std::string>();
    if (type == "response.completed" || type == "response.incomplete") {
      read_response_object(e.at("response"), o);
    }
    if (type == "response.failed") o.finish = "error";
  }
}

// A body the route refuses with 400, and a text the refusal names.
struct NamedRefusal {
  std::string name;
  Route route;
  json body;
  std::string named;
};

class ServeRequestControlsProcess : public http::test::RealWorkerApiTest {
 protected:
  // The body gets the route's conversation ("Say hi") unless it has one, and
  // `stream`; its members go out in the order they are in `body`.
  Outcome ask(Route route, bool stream, nlohmann::ordered_json body) {
    if (route == Route::Responses) {
      if (!body.contains("input")) body["input"] = "Say hi";
    } else if (!body.contains("messages")) {
      body["messages"] = json::array({{{"role", "user"}, {"content", "Say hi"}}});
    }
    if (route == Route::Messages && !body.contains("max_tokens")) body["max_tokens"] = 64;
    body["stream"] = stream;
    auto client = server->client();
    Outcome o;
    std::tie(o.status, o.body) = http::test::post_json(client, path_of(route), body.dump());
    if (o.status != 200) return o;
    if (!stream) {
      const json whole = json::parse(o.body);
      if (route == Route::Chat) read_chat(whole, o);
      if (route == Route::Messages) read_message(whole, o);
      if (route == Route::Responses) {
        read_response_object(whole, o);
        o.text = whole.at("output_text");
      }
      return o;
    }
    const auto events = sse_data(o.body);
    if (route == Route::Chat) read_chat_stream(events, o);
    if (route == Route::Messages) read_message_stream(events, o);
    if (route == Route::Responses) read_response_stream(events, o);
    return o;
  }

  void expect_refused_by_name(const std::vector<NamedRefusal>& cases) {
    for (const NamedRefusal& c : cases) {
      for (const bool stream : {false, true}) {
        SCOPED_TRACE(c.name + " (" + route_name(c.route, stream) + ")");
        const Outcome o = ask(c.route, stream, c.body);
        EXPECT_EQ(o.status, 400) << o.body;
        EXPECT_NE(o.body.find(c.named), std::string::npos) << o.body;
      }
    }
  }

  // Greedy decoding on it writes "a" for ever.
  std::string endless = (testing::test_models_dir() / "tiny-qwen2-endless.gguf").string();
  std::string tiny = testing::tiny_chat_model().string();
  // Its template teaches JSON tool calls inside <tool_call>.
  std::string tools_model = (testing::test_models_dir() / "tiny-qwen2-tools.gguf").string();
};

const json kWeatherTool = {{"type", "function"},
                           {"function",
                            {{"name", "get_weather"},
                             {"description", "Weather of a city"},
                             {"parameters",
                              {{"type", "object"},
                               {"properties", {{"city", {{"type", "string"}, {"enum", {"Paris", "Rome"}}}}}},
                               {"required", {"city"}},
                               {"additionalProperties", false}}}}}};
const json kTimeTool = {{"type", "function"},
                        {"function",
                         {{"name", "get_time"},
                          {"parameters",
                           {{"type", "object"},
                            {"properties", {{"zone", {{"type", "string"}, {"enum", {"UTC", "CET"}}}}}},
                            {"required", {"zone"}},
                            {"additionalProperties", false}}}}}};

json anthropic_tool(const json& tool) {
  return {{"name", tool["function"]["name"]}, {"input_schema", tool["function"]["parameters"]}};
}
json responses_tool(const json& tool) {
  return {{"type", "function"}, {"name", tool["function"]["name"]}, {"parameters", tool["function"]["parameters"]}};
}

const json kAnswerSchema = {
    {"type", "object"},
    {"properties",
     {{"answer", {{"type", "string"}, {"enum", {"yes", "no"}}}},
      {"count", {{"type", "integer"}, {"minimum", 0}, {"maximum", 9}}}}},
    {"required", {"answer", "count"}},
    {"additionalProperties", false}};

// The answer is JSON that kAnswerSchema accepts.
void expect_schema_answer(const Outcome& o) {
  const json parsed = json::parse(o.text, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << o.text;
  EXPECT_EQ(parsed.size(), 2u) << o.text;
  EXPECT_TRUE(parsed.value("answer", "") == "yes" || parsed.value("answer", "") == "no") << o.text;
  ASSERT_TRUE(parsed.contains("count") && parsed["count"].is_number_integer()) << o.text;
  EXPECT_GE(parsed["count"].get<int>(), 0);
  EXPECT_LE(parsed["count"].get<int>(), 9);
}

// One call of `name` whose arguments hold `member` with one of its allowed values.
std::function<void(const Outcome&)> expect_call(std::string name, std::string member, json allowed,
                                                std::string finish) {
  return [=](const Outcome& o) {
    EXPECT_EQ(o.finish, finish) << o.body;
    ASSERT_EQ(o.calls.size(), 1u) << o.body;
    EXPECT_EQ(o.calls[0].name, name);
    const json arguments = json::parse(o.calls[0].arguments, nullptr, false);
    ASSERT_TRUE(arguments.is_object()) << o.calls[0].arguments;
    ASSERT_TRUE(arguments.contains(member)) << o.calls[0].arguments;
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), arguments[member]), allowed.end())
        << o.calls[0].arguments;
  };
}

TEST_F(ServeRequestControlsProcess, MembersThatShapeTheAnswerAreHonoured) {
  struct Case {
    std::string name;
    Route route;
    json body;
    std::function<void(const Outcome&)> expect;
  };
  const auto text_and_finish = [](std::string text, std::string finish) {
    return [=](const Outcome& o) {
      EXPECT_EQ(o.text, text) << o.body;
      EXPECT_EQ(o.finish, finish) << o.body;
    };
  };
  const std::vector<Case> cases = {
      {"max_completion_tokens limits the answer", Route::Chat,
       {{"model", endless}, {"temperature", 0}, {"max_completion_tokens", 5}},
       text_and_finish("aaaaa", "length")},
      {"the smaller of max_tokens and max_completion_tokens holds", Route::Chat,
       {{"model", endless}, {"temperature", 0}, {"max_tokens", 9}, {"max_completion_tokens", 3}},
       text_and_finish("aaa", "length")},
      {"stop ends the answer before the stop text", Route::Chat,
       {{"model", endless}, {"temperature", 0}, {"max_tokens", 40}, {"stop", "aaa"}},
       text_and_finish("", "stop")},
      {"a list of stop texts", Route::Chat,
       {{"model", endless}, {"temperature", 0}, {"max_tokens", 40}, {"stop", {"zz", "aa"}}},
       text_and_finish("", "stop")},
      {"stop_sequences end a message", Route::Messages,
       {{"model", endless}, {"temperature", 0}, {"max_tokens", 40}, {"stop_sequences", {"aa"}}},
       [](const Outcome& o) {
         EXPECT_EQ(o.text, "") << o.body;
         EXPECT_EQ(o.finish, "stop_sequence") << o.body;
         EXPECT_EQ(o.stop_sequence, "aa") << o.body;
       }},
      {"tool_choice required makes the answer a call", Route::Chat,
       {{"model", tools_model}, {"temperature", 0}, {"max_tokens", 120}, {"tools", {kWeatherTool}},
        {"tool_choice", "required"}},
       expect_call("get_weather", "city", {"Paris", "Rome"}, "tool_calls")},
      {"tool_choice names the function to call", Route::Chat,
       {{"model", tools_model},
        {"temperature", 0},
        {"max_tokens", 120},
        {"tools", {kWeatherTool, kTimeTool}},
        {"tool_choice", {{"type", "function"}, {"function", {{"name", "get_time"}}}}}},
       expect_call("get_time", "zone", {"UTC", "CET"}, "tool_calls")},
      {"Anthropic tool_choice any", Route::Messages,
       {{"model", tools_model}, {"temperature", 0}, {"max_tokens", 120}, {"tools", {anthropic_tool(kWeatherTool)}},
        {"tool_choice", {{"type", "any"}}}},
       expect_call("get_weather", "city", {"Paris", "Rome"}, "tool_use")},
      {"Anthropic tool_choice names the tool", Route::Messages,
       {{"model", tools_model},
        {"temperature", 0},
        {"max_tokens", 120},
        {"tools", {anthropic_tool(kWeatherTool), anthropic_tool(kTimeTool)}},
        {"tool_choice", {{"type", "tool"}, {"name", "get_time"}}}},
       expect_call("get_time", "zone", {"UTC", "CET"}, "tool_use")},
      {"Responses tool_choice required", Route::Responses,
       {{"model", tools_model}, {"temperature", 0}, {"max_output_tokens", 120}, {"tools", {responses_tool(kWeatherTool)}},
        {"tool_choice", "required"}},
       expect_call("get_weather", "city", {"Paris", "Rome"}, "completed")},
      {"logprobs come from the sampler's candidates", Route::Chat,
       {{"model", tiny}, {"temperature", 0}, {"max_tokens", 6}, {"logprobs", true}, {"top_logprobs", 3}},
       [](const Outcome& o) {
         ASSERT_TRUE(o.logprobs.is_object()) << o.body;
         const json& tokens = o.logprobs.at("content");
         ASSERT_FALSE(tokens.empty()) << o.body;
         std::string joined;
         for (const json& t : tokens) {
           joined += t.at("token").get<std::string>();
           EXPECT_LE(t.at("logprob").get<double>(), 0.0);
           const json& top = t.at("top_logprobs");
           ASSERT_EQ(top.size(), 3u) << t;
           EXPECT_GE(top[0].at("logprob").get<double>(), top[1].at("logprob").get<double>());
           EXPECT_GE(top[1].at("logprob").get<double>(), top[2].at("logprob").get<double>());
           EXPECT_LE(t.at("logprob").get<double>(), top[0].at("logprob").get<double>() + 1e-6);
         }
         EXPECT_EQ(joined, o.text);
         // Greedy decoding took the likeliest first token.
         EXPECT_EQ(tokens[0].at("token"), tokens[0].at("top_logprobs")[0].at("token"));
       }},
      {"response_format json_schema", Route::Chat,
       {{"model", tiny},
        {"temperature", 0},
        {"max_tokens", 120},
        {"response_format", {{"type", "json_schema"}, {"json_schema", {{"name", "a"}, {"schema", kAnswerSchema}}}}}},
       [](const Outcome& o) {
         EXPECT_EQ(o.finish, "stop") << o.body;
         expect_schema_answer(o);
       }},
      {"Responses text.format json_schema", Route::Responses,
       {{"model", tiny},
        {"temperature", 0},
        {"max_output_tokens", 120},
        {"text", {{"format", {{"type", "json_schema"}, {"name", "a"}, {"schema", kAnswerSchema}}}}}},
       [](const Outcome& o) {
         EXPECT_EQ(o.finish, "completed") << o.body;
         expect_schema_answer(o);
       }},
  };
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(c.name + " (" + route_name(c.route, stream) + ")");
      const Outcome o = ask(c.route, stream, c.body);
      ASSERT_EQ(o.status, 200) << o.body;
      c.expect(o);
    }
  }
}

using ordered_json = nlohmann::ordered_json;

// The member names of a JSON object text, in the order it writes them.
std::vector<std::string> member_order(const std::string& text) {
  const ordered_json parsed = ordered_json::parse(text, nullptr, false);
  std::vector<std::string> out;
  if (!parsed.is_object()) return out;
  for (const auto& member : parsed.items()) out.push_back(member.key());
  return out;
}

// The arguments of the answer's one call as the server wrote them; a whole
// Messages answer holds them as an object, read here in its own order.
std::string call_arguments_as_written(Route route, bool stream, const Outcome& o) {
  if (route != Route::Messages || stream) return o.calls.empty() ? std::string() : o.calls[0].arguments;
  const ordered_json whole = ordered_json::parse(o.body);
  for (const auto& block : whole.at("content")) {
    if (block.at("type") == "tool_use") return block.at("input").dump();
  }
  return {};
}

// Members out of the order of their names, as a schema that asks for the
// reasoning before the answer writes them.
const ordered_json kReasonFirstSchema = ordered_json::parse(R"({
  "type": "object",
  "properties": {
    "reasoning": {"type": "string", "enum": ["short", "long"]},
    "zeta": {"type": "integer", "minimum": 0, "maximum": 9},
    "answer": {"type": "string", "enum": ["yes", "no"]}
  },
  "required": ["reasoning", "zeta", "answer"],
  "additionalProperties": false
})");
const std::vector<std::string> kReasonFirstOrder = {"reasoning", "zeta", "answer"};

const ordered_json kZoneFirstParameters = ordered_json::parse(R"({
  "type": "object",
  "properties": {
    "zone": {"type": "string", "enum": ["UTC", "CET"]},
    "city": {"type": "string", "enum": ["Paris", "Rome"]}
  },
  "required": ["zone", "city"],
  "additionalProperties": false
})");
const std::vector<std::string> kZoneFirstOrder = {"zone", "city"};

// The schema's own order of members holds the answer and a forced call's
// arguments on every route that takes a schema, whole and streamed.
TEST_F(ServeRequestControlsProcess, SchemaMembersKeepTheClientsOrder) {
  struct Case {
    std::string name;
    Route route;
    ordered_json body;
    bool is_call;  // the order is that of the call's arguments, else of the answer
    std::vector<std::string> order;
  };
  const ordered_json chat_tool = {{"type", "function"},
                                  {"function", {{"name", "locate"}, {"parameters", kZoneFirstParameters}}}};
  const ordered_json responses_tool = {
      {"type", "function"}, {"name", "locate"}, {"parameters", kZoneFirstParameters}};
  const ordered_json messages_tool = {{"name", "locate"}, {"input_schema", kZoneFirstParameters}};
  const std::vector<Case> cases = {
      {"chat response_format json_schema",
       Route::Chat,
       {{"model", tiny},
        {"temperature", 0},
        {"max_tokens", 120},
        {"response_format",
         {{"type", "json_schema"}, {"json_schema", {{"name", "a"}, {"schema", kReasonFirstSchema}}}}}},
       false,
       kReasonFirstOrder},
      {"Responses text.format json_schema",
       Route::Responses,
       {{"model", tiny},
        {"temperature", 0},
        {"max_output_tokens", 120},
        {"text", {{"format", {{"type", "json_schema"}, {"name", "a"}, {"schema", kReasonFirstSchema}}}}}},
       false,
       kReasonFirstOrder},
      {"chat forced call",
       Route::Chat,
       {{"model", tools_model},
        {"temperature", 0},
        {"max_tokens", 120},
        {"tools", {chat_tool}},
        {"tool_choice", "required"}},
       true,
       kZoneFirstOrder},
      {"Responses forced call",
       Route::Responses,
       {{"model", tools_model},
        {"temperature", 0},
        {"max_output_tokens", 120},
        {"tools", {responses_tool}},
        {"tool_choice", {{"type", "function"}, {"name", "locate"}}}},
       true,
       kZoneFirstOrder},
      {"Messages forced call",
       Route::Messages,
       {{"model", tools_model},
        {"temperature", 0},
        {"max_tokens", 120},
        {"tools", {messages_tool}},
        {"tool_choice", {{"type", "tool"}, {"name", "locate"}}}},
       true,
       kZoneFirstOrder},
  };
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(c.name + " (" + route_name(c.route, stream) + ")");
      const Outcome o = ask(c.route, stream, c.body);
      ASSERT_EQ(o.status, 200) << o.body;
      if (c.is_call) {
        ASSERT_EQ(o.calls.size(), 1u) << o.body;
        EXPECT_EQ(o.calls[0].name, "locate");
        EXPECT_EQ(member_order(call_arguments_as_written(c.route, stream, o)), c.order) << o.body;
      } else {
        EXPECT_EQ(member_order(o.text), c.order) << o.body;
      }
    }
  }
}

// How many of `tokens` (a chat answer's logprobs content) it takes to write
// the first `bytes` bytes of the answer.
uint64_t tokens_to_write(const json& tokens, std::size_t bytes) {
  std::size_t written = 0;
  uint64_t count = 0;
  for (const json& t : tokens) {
    if (written >= bytes) break;
    written += t.at("token").get<std::string>().size();
    ++count;
  }
  return count;
}

// The text before a stop text is kept, and the tokens up to the one that
// completed the stop text are counted, since they were generated. Greedy
// decoding (on both routes) writes line feeds here; a seeded draw (chat
// only) writes words.
TEST_F(ServeRequestControlsProcess, TextBeforeAStopTextInTheMiddleIsKept) {
  struct Case {
    json sampling;
    std::vector<Route> routes;
  };
  const std::vector<Case> cases = {
      {{{"temperature", 0}}, {Route::Chat, Route::Messages}},
      {{{"temperature", 0.8}, {"seed", 7}}, {Route::Chat}},
  };
  for (const Case& c : cases) {
    json body_of_free = c.sampling;
    body_of_free.update({{"model", tiny}, {"max_tokens", 16}});
    json with_logprobs = body_of_free;
    with_logprobs["logprobs"] = true;
    const Outcome free = ask(Route::Chat, false, with_logprobs);
    ASSERT_EQ(free.status, 200) << free.body;
    // A stop text of two ASCII bytes taken from the middle of the free answer.
    ASSERT_GE(free.text.size(), 6u) << free.text;
    std::size_t at = free.text.size() / 2;
    const auto ascii = [&](std::size_t i) { return static_cast<unsigned char>(free.text[i]) < 0x80; };
    while (at + 2 < free.text.size() && !(ascii(at) && ascii(at + 1))) ++at;
    ASSERT_TRUE(ascii(at) && ascii(at + 1)) << json(free.text);
    const std::string stop = free.text.substr(at, 2);
    const std::string before = free.text.substr(0, free.text.find(stop));
    if (c.sampling.contains("seed")) {
      ASSERT_FALSE(before.empty()) << json(free.text);
    }
    const uint64_t generated = tokens_to_write(free.logprobs.at("content"), before.size() + stop.size());
    for (const Route route : c.routes) {
      for (const bool stream : {false, true}) {
        SCOPED_TRACE(route_name(route, stream) + " " + c.sampling.dump());
        json body = body_of_free;
        if (route == Route::Chat) {
          body["stop"] = stop;
          if (stream) body["stream_options"] = {{"include_usage", true}};
        } else {
          body["stop_sequences"] = {stop};
        }
        const Outcome o = ask(route, stream, body);
        ASSERT_EQ(o.status, 200) << o.body;
        EXPECT_EQ(o.text, before) << "stop " << json(stop) << " in " << json(free.text);
        EXPECT_EQ(o.finish, route == Route::Chat ? "stop" : "stop_sequence") << o.body;
        EXPECT_EQ(o.completion_tokens, generated) << o.body;
      }
    }
  }
}

// A forced call cut at the output limit may have written only the start of
// its marker; that start is markup, never the answer's text.
TEST_F(ServeRequestControlsProcess, AForcedCallCutShortGivesNoMarkupAsText) {
  for (const Route route : {Route::Chat, Route::Messages, Route::Responses}) {
    for (const int limit : {1, 2, 3, 4}) {
      for (const bool stream : {false, true}) {
        SCOPED_TRACE(route_name(route, stream) + " at " + std::to_string(limit) + " tokens");
        json body = {{"model", tools_model}, {"temperature", 0}};
        if (route == Route::Chat) {
          body["tools"] = {kWeatherTool};
          body["tool_choice"] = "required";
          body["max_tokens"] = limit;
        } else if (route == Route::Messages) {
          body["tools"] = {anthropic_tool(kWeatherTool)};
          body["tool_choice"] = {{"type", "any"}};
          body["max_tokens"] = limit;
        } else {
          body["tools"] = {responses_tool(kWeatherTool)};
          body["tool_choice"] = "required";
          body["max_output_tokens"] = limit;
        }
        const Outcome o = ask(route, stream, body);
        ASSERT_EQ(o.status, 200) << o.body;
        EXPECT_EQ(o.text, "") << o.body;
        EXPECT_TRUE(o.calls.empty()) << o.body;
        EXPECT_EQ(o.finish, route == Route::Chat       ? "length"
                            : route == Route::Messages ? "max_tokens"
                                                       : "incomplete")
            << o.body;
      }
    }
  }
}

TEST_F(ServeRequestControlsProcess, EveryAnswerHasItsOwnId) {
  struct Case {
    Route route;
    std::string prefix;
  };
  for (const Case& c : {Case{Route::Chat, "chatcmpl-"}, Case{Route::Messages, "msg_"}, Case{Route::Responses, "resp_"}}) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(route_name(c.route, stream));
      const json body = {{"model", tiny}, {"temperature", 0}, {"max_tokens", 2}, {"max_output_tokens", 16}};
      const Outcome first = ask(c.route, stream, body);
      const Outcome second = ask(c.route, stream, body);
      ASSERT_EQ(first.status, 200) << first.body;
      ASSERT_EQ(second.status, 200) << second.body;
      EXPECT_TRUE(first.id.starts_with(c.prefix) && first.id.size() > c.prefix.size() + 8) << first.id;
      EXPECT_NE(first.id, second.id);
      if (c.route == Route::Responses) {
        ASSERT_EQ(first.item_ids.size(), 1u);
        ASSERT_EQ(second.item_ids.size(), 1u);
        EXPECT_TRUE(first.item_ids[0].starts_with("msg_")) << first.item_ids[0];
        EXPECT_NE(first.item_ids[0], second.item_ids[0]);
      }
    }
  }
}

TEST_F(ServeRequestControlsProcess, SameSeedSameAnswerAtTemperatureOne) {
  const json body = {{"model", tiny}, {"temperature", 1}, {"top_p", 1}, {"seed", 1234}, {"max_tokens", 24}};
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(route_name(Route::Chat, stream));
    const Outcome first = ask(Route::Chat, stream, body);
    const Outcome second = ask(Route::Chat, stream, body);
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_FALSE(first.text.empty());
    EXPECT_EQ(first.text, second.text);
  }
}

TEST_F(ServeRequestControlsProcess, MembersThatCannotBeHonouredAreRefusedByName) {
  const std::vector<NamedRefusal> cases = {
      {"n above 1", Route::Chat, {{"model", tiny}, {"n", 2}}, "n=2"},
      {"top_logprobs without logprobs", Route::Chat, {{"model", tiny}, {"top_logprobs", 3}}, "top_logprobs"},
      {"more alternatives than allowed", Route::Chat, {{"model", tiny}, {"logprobs", true}, {"top_logprobs", 21}},
       "top_logprobs"},
      {"five stop texts", Route::Chat, {{"model", tiny}, {"stop", {"a", "b", "c", "d", "e"}}}, "stop"},
      {"an unknown answer format", Route::Chat, {{"model", tiny}, {"response_format", {{"type", "xml"}}}},
       "response_format"},
      {"json_schema without a schema", Route::Chat,
       {{"model", tiny}, {"response_format", {{"type", "json_schema"}, {"json_schema", {{"name", "x"}}}}}},
       "response_format"},
      {"a schema the converter cannot express", Route::Chat,
       {{"model", tiny},
        {"response_format",
         {{"type", "json_schema"}, {"json_schema", {{"name", "x"}, {"schema", {{"$ref", "other.json"}}}}}}}},
       "Unsupported ref: other.json"},
      {"a tool choice of another kind", Route::Chat,
       {{"model", tiny}, {"tools", {kWeatherTool}}, {"tool_choice", {{"type", "file_search"}}}}, "tool_choice"},
      {"a named tool that is not offered", Route::Chat,
       {{"model", tiny}, {"tools", {kWeatherTool}}, {"tool_choice", {{"type", "function"}, {"function", {{"name", "nope"}}}}}},
       "nope"},
      {"a forced call on a model whose tool markup cannot be constrained", Route::Chat,
       {{"model", tiny}, {"tools", {kWeatherTool}}, {"tool_choice", "required"}}, "无法约束"},
      {"required without tools", Route::Chat, {{"model", tiny}, {"tool_choice", "required"}}, "tools"},
      {"a forced call and a JSON answer at once", Route::Chat,
       {{"model", tiny}, {"tools", {kWeatherTool}}, {"tool_choice", "required"}, {"response_format", {{"type", "json_object"}}}},
       "tool_choice"},
      {"Anthropic tool_choice of another kind", Route::Messages, {{"model", tiny}, {"tool_choice", {{"type", "all"}}}},
       "tool_choice"},
      {"Responses text.format of another kind", Route::Responses,
       {{"model", tiny}, {"text", {{"format", {{"type", "yaml"}}}}}}, "text.format"},
      {"min_p above 1", Route::Chat, {{"model", tiny}, {"min_p", 2}}, "min_p 须在 0 到 1 之间，收到 2"},
      {"min_p below 0", Route::Chat, {{"model", tiny}, {"min_p", -1}}, "min_p 须在 0 到 1 之间，收到 -1"},
      {"a negative repeat_penalty", Route::Chat, {{"model", tiny}, {"repeat_penalty", -1}},
       "repeat_penalty 须大于 0（1 为不惩罚），收到 -1"},
      {"a repeat_penalty of 0", Route::Chat, {{"model", tiny}, {"repeat_penalty", 0}},
       "repeat_penalty 须大于 0（1 为不惩罚），收到 0"},
  };
  expect_refused_by_name(cases);
  // n of 1 is what every answer is; the ends of the sampling ranges are in them.
  for (const json& body : {json{{"n", 1}}, json{{"min_p", 0}}, json{{"min_p", 1}}, json{{"repeat_penalty", 0.01}},
                           json{{"repeat_penalty", 4}}}) {
    json asked = body;
    asked["model"] = tiny;
    asked["max_tokens"] = 2;
    const Outcome o = ask(Route::Chat, false, asked);
    EXPECT_EQ(o.status, 200) << body << o.body;
  }
}

// Content of a kind a place cannot hold is refused by where it stood, never
// dropped: blocks other than text in a system array, and a source given as
// a string.
TEST_F(ServeRequestControlsProcess, ContentAPlaceCannotHoldIsRefusedByPlace) {
  const json picture = {{"type", "image"},
                        {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0KGgo="}}}};
  const json document = {{"type", "document"}, {"source", {{"type", "text"}, {"data", "notes"}}}};
  const auto system_with = [&](json block) {
    return json{{"model", tiny}, {"system", json::array({{{"type", "text"}, {"text", "Be brief."}}, block})}};
  };
  const auto user_blocks = [&](json blocks) {
    return json{{"model", tiny}, {"messages", json::array({{{"role", "user"}, {"content", blocks}}})}};
  };
  const std::vector<NamedRefusal> cases = {
      {"a picture in the system array", Route::Messages, system_with(picture),
       "system[1].type=image 不受支持：这里只读取 text 类型的内容块"},
      {"a document in the system array", Route::Messages, system_with(document), "system[1].type=document"},
      {"a video in the system array", Route::Messages, system_with({{"type", "video"}}), "system[1].type=video"},
      {"an unknown block in the system array", Route::Messages, system_with({{"type", "chart"}, {"text", "x"}}),
       "system[1].type=chart"},
      {"a block of another type with a string source", Route::Messages,
       user_blocks({{{"type", "text"}, {"text", "hi"}}, {{"type", "search_result"}, {"source", "x"}}}),
       "messages[0].content[1].type=search_result"},
      {"a document with a string source", Route::Messages,
       user_blocks({{{"type", "document"}, {"source", "notes"}}}), "messages[0].content[0].source 须为对象"},
      {"a document in a tool result with a string source", Route::Messages,
       user_blocks({{{"type", "tool_result"},
                     {"tool_use_id", "t1"},
                     {"content", {{{"type", "document"}, {"source", "notes"}}}}}}),
       "messages[0].content[0].content[0].source 须为对象"},
  };
  expect_refused_by_name(cases);
  // A system array of text blocks, one of them without a type, still reads.
  const Outcome text_only = ask(
      Route::Messages, false,
      {{"model", tiny}, {"max_tokens", 2}, {"system", {{{"type", "text"}, {"text", "a"}}, {{"text", "b"}}}}});
  EXPECT_EQ(text_only.status, 200) << text_only.body;
}

json json_schema_format(json schema) {
  return {{"type", "json_schema"}, {"json_schema", {{"name", "a"}, {"schema", std::move(schema)}}}};
}

json string_enum(int values) {
  json schema = {{"type", "string"}, {"enum", json::array()}};
  for (int i = 0; i < values; ++i) schema["enum"].push_back("v" + std::to_string(i));
  return schema;
}

json object_of(int members) {
  json schema = {{"type", "object"}, {"properties", json::object()}};
  for (int i = 0; i < members; ++i) schema["properties"]["p" + std::to_string(i)] = {{"type", "string"}};
  return schema;
}

// Schemas are measured and their patterns checked before any conversion,
// and the refusal names the limit or the pattern; the worker, which would
// otherwise convert and then follow every alternative on each token, never
// sees them.
TEST_F(ServeRequestControlsProcess, SchemasTooLargeOrLooserThanWrittenAreRefusedByName) {
  const std::vector<NamedRefusal> cases = {
      {"an enum too large to hold the engine for",
       Route::Chat,
       {{"model", tiny}, {"response_format", json_schema_format(string_enum(1000))}},
       "response_format 的 JSON Schema 过大：取值（enum、anyOf、oneOf 与 pattern 的分支）共 1000 个，上限 "
       "500"},
      {"an object of too many properties",
       Route::Responses,
       {{"model", tiny},
        {"text", {{"format", {{"type", "json_schema"}, {"name", "a"}, {"schema", object_of(300)}}}}}},
       "text.format 的 JSON Schema 过大：properties 共 300 个，上限 256"},
      {"an unanchored pattern",
       Route::Chat,
       {{"model", tiny},
        {"response_format", json_schema_format({{"type", "string"}, {"pattern", "[0-9]{3}"}})}},
       R"(response_format 的 JSON Schema 中的 pattern \"[0-9]{3}\" 无法约束)"},
      {"a pattern that is no regex",
       Route::Chat,
       {{"model", tiny},
        {"response_format",
         json_schema_format(
             {{"type", "object"}, {"properties", {{"a", {{"type", "string"}, {"pattern", "([a-z"}}}}}})}},
       R"(pattern \"([a-z\" 无法约束)"},
      {"a forced call whose parameters are too large",
       Route::Chat,
       {{"model", tools_model},
        {"tools", {{{"type", "function"}, {"function", {{"name", "pick"}, {"parameters", object_of(300)}}}}}},
        {"tool_choice", "required"}},
       "tools 的参数 JSON Schema 过大：properties 共 302 个，上限 256"},
  };
  expect_refused_by_name(cases);
}

TEST_F(ServeRequestControlsProcess, AnAnchoredPatternHoldsTheAnswer) {
  const json body = {
      {"model", tiny},
      {"temperature", 0},
      {"max_tokens", 20},
      {"response_format", json_schema_format({{"type", "string"}, {"pattern", "^[0-9]{3}$"}})}};
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(route_name(Route::Chat, stream));
    const Outcome o = ask(Route::Chat, stream, body);
    ASSERT_EQ(o.status, 200) << o.body;
    const json parsed = json::parse(o.text, nullptr, false);
    ASSERT_TRUE(parsed.is_string()) << o.text;
    const std::string digits = parsed.get<std::string>();
    EXPECT_EQ(digits.size(), 3u) << o.text;
    EXPECT_TRUE(std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) << o.text;
  }
}

}  // namespace
}  // namespace ardvex::serve
