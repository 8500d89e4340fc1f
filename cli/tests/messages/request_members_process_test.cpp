// Request members as real clients send them (attachments, conversation
// state, sampling members, nulls, token-id inputs, block joins, tool-call
// ids), over real HTTP on 127.0.0.1 with the real worker on the generated
// models: each is honoured or refused with 400 naming it, never dropped.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "../http/api_server.hpp"
#include "ardvex/testing/tiny_model.hpp"

namespace ardvex::serve {
namespace {

using nlohmann::json;

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8) |
                   static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const auto n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const auto n = (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16) |
                   (static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8);
    for (int shift : {18, 12, 6}) out += kAlphabet[(n >> shift) & 63];
    out += '=';
  }
  return out;
}

const std::string kNotes = "The meeting moved to Thursday at noon in room 4B.";
const std::string kPdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj<<>>endobj\n";

std::string data_url(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + base64(bytes);
}

json chat_body(json content) {
  return {{"messages", json::array({{{"role", "user"}, {"content", std::move(content)}}})}};
}
json messages_body(json content) {
  return {{"max_tokens", 1},
          {"messages", json::array({{{"role", "user"}, {"content", std::move(content)}}})}};
}
json responses_body(json content) {
  return {{"input", json::array({{{"role", "user"}, {"content", std::move(content)}}})}};
}

class ServeRequestMembersProcess : public http::test::RealWorkerApiTest {
 protected:
  struct Answer {
    int status = 0;
    std::string body;
    json json_body;
  };

  Answer post(const std::string& path, json body) {
    if (path != "/v1/embeddings") {
      if (!body.contains("model")) body["model"] = tiny;
      if (!body.contains("max_tokens") && path != "/v1/responses") body["max_tokens"] = 1;
      if (path == "/v1/responses" && !body.contains("max_output_tokens")) body["max_output_tokens"] = 16;
      if (!body.contains("temperature")) body["temperature"] = 0;
    }
    auto client = server->client();
    Answer a;
    std::tie(a.status, a.body) = http::test::post_json(client, path, body.dump());
    a.json_body = json::parse(a.body, nullptr, false);
    return a;
  }

  // The prompt's token count the answer reports.
  static uint64_t prompt_tokens(const Answer& a) {
    const json& usage = a.json_body.at("usage");
    return usage.contains("prompt_tokens") ? usage.at("prompt_tokens").get<uint64_t>()
                                           : usage.at("input_tokens").get<uint64_t>();
  }

  static std::string chat_text(const Answer& a) {
    const json& content = a.json_body.at("choices").at(0).at("message").at("content");
    return content.is_string() ? content.get<std::string>() : std::string();
  }

  std::string tiny = testing::tiny_chat_model().string();
  // Greedy decoding on it writes "a" for ever.
  std::string endless = (testing::test_models_dir() / "tiny-qwen2-endless.gguf").string();
  std::string tools_model = (testing::test_models_dir() / "tiny-qwen2-tools.gguf").string();
  std::string embedder = (testing::test_models_dir() / "tiny-bert.gguf").string();
};

// A text file reaches the model as text: the prompt grows by it.
TEST_F(ServeRequestMembersProcess, PlainTextAttachmentsBecomeTextOfTheMessage) {
  struct Case {
    std::string name;
    std::string path;
    json with_file;
    json without_file;
  };
  const json chat_text_part = {{"type", "text"}, {"text", "Summarise"}};
  const json anthropic_text_block = {{"type", "text"}, {"text", "Summarise"}};
  const json responses_text_part = {{"type", "input_text"}, {"text", "Summarise"}};
  const std::vector<Case> cases = {
      {"chat file part", "/v1/chat/completions",
       chat_body({chat_text_part,
                  {{"type", "file"},
                   {"file", {{"filename", "notes.txt"}, {"file_data", data_url("text/plain", kNotes)}}}}}),
       chat_body({chat_text_part})},
      {"chat file part as bare base64", "/v1/chat/completions",
       chat_body({chat_text_part, {{"type", "file"}, {"file", {{"file_data", base64(kNotes)}}}}}),
       chat_body({chat_text_part})},
      {"Anthropic text document", "/v1/messages",
       messages_body({anthropic_text_block,
                      {{"type", "document"},
                       {"title", "notes"},
                       {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", kNotes}}}}}),
       messages_body({anthropic_text_block})},
      {"Anthropic base64 text document", "/v1/messages",
       messages_body(
           {anthropic_text_block,
            {{"type", "document"},
             {"source", {{"type", "base64"}, {"media_type", "text/markdown"}, {"data", base64(kNotes)}}}}}),
       messages_body({anthropic_text_block})},
      {"Anthropic document of inline content blocks", "/v1/messages",
       messages_body({anthropic_text_block,
                      {{"type", "document"},
                       {"title", "notes"},
                       {"citations", {{"enabled", false}}},
                       {"source",
                        {{"type", "content"},
                         {"content",
                          {{{"type", "text"}, {"text", "The meeting moved to Thursday"}},
                           {{"type", "text"}, {"text", "at noon in room 4B."}}}}}}}}),
       messages_body({anthropic_text_block})},
      {"Responses input_file", "/v1/responses",
       responses_body({responses_text_part,
                       {{"type", "input_file"},
                        {"filename", "notes.txt"},
                        {"file_data", data_url("text/plain", kNotes)}}}),
       responses_body({responses_text_part})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer with = post(c.path, c.with_file);
    const Answer without = post(c.path, c.without_file);
    ASSERT_EQ(with.status, 200) << with.body;
    ASSERT_EQ(without.status, 200) << without.body;
    // The note is a dozen tokens or more.
    EXPECT_GE(prompt_tokens(with), prompt_tokens(without) + 10) << with.body;
  }
}

TEST_F(ServeRequestMembersProcess, WhatCannotBeHonouredIsRefusedByName) {
  struct Case {
    std::string name;
    std::string path;
    json body;
    std::string named;  // the refusal names this
  };
  const json pdf_file = {{"type", "file"},
                         {"file", {{"filename", "a.pdf"}, {"file_data", data_url("application/pdf", kPdf)}}}};
  const std::vector<Case> cases = {
      {"a PDF in chat", "/v1/chat/completions", chat_body({pdf_file}), "file"},
      {"binary bytes declared as text", "/v1/chat/completions",
       chat_body({{{"type", "file"}, {"file", {{"file_data", data_url("text/plain", kPdf)}}}}}), "UTF-8"},
      {"an uploaded file's id", "/v1/chat/completions",
       chat_body({{{"type", "file"}, {"file", {{"file_id", "file-abc"}}}}}), "file_id"},
      {"audio in chat", "/v1/chat/completions",
       chat_body({{{"type", "input_audio"}, {"input_audio", {{"data", base64("RIFF")}, {"format", "wav"}}}}}),
       "input_audio"},
      {"a PDF document block", "/v1/messages",
       messages_body(
           {{{"type", "document"},
             {"source", {{"type", "base64"}, {"media_type", "application/pdf"}, {"data", base64(kPdf)}}}}}),
       "document"},
      {"a document by URL", "/v1/messages",
       messages_body(
           {{{"type", "document"}, {"source", {{"type", "url"}, {"url", "https://example.com/a.pdf"}}}}}),
       "source.type=url"},
      {"a PDF input_file", "/v1/responses",
       responses_body({{{"type", "input_file"},
                        {"filename", "a.pdf"},
                        {"file_data", data_url("application/pdf", kPdf)}}}),
       "input_file"},
      {"an input_file by URL", "/v1/responses",
       responses_body({{{"type", "input_file"}, {"file_url", "https://example.com/a.txt"}}}), "file_url"},
      {"an answer that was never kept",
       "/v1/responses",
       {{"input", "hi"}, {"previous_response_id", "resp_1"}},
       "resp_1"},
      {"background", "/v1/responses", {{"input", "hi"}, {"background", true}}, "background"},
      {"conversation", "/v1/responses", {{"input", "hi"}, {"conversation", "conv_1"}}, "conversation"},
      {"Responses top_logprobs", "/v1/responses", {{"input", "hi"}, {"top_logprobs", 3}}, "top_logprobs"},
      {"a penalty out of range",
       "/v1/chat/completions",
       {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"presence_penalty", 2.5}},
       "presence_penalty"},
      {"a logit_bias key that is no token id",
       "/v1/chat/completions",
       {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"logit_bias", {{"a", -100}}}},
       "logit_bias"},
      {"a logit_bias out of range",
       "/v1/chat/completions",
       {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"logit_bias", {{"5", -101}}}},
       "logit_bias"},
      {"a logit_bias token beyond the vocabulary",
       "/v1/chat/completions",
       {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"logit_bias", {{"99999999", -100}}}},
       "99999999"},
      {"a token id beyond the vocabulary",
       "/v1/embeddings",
       {{"model", embedder}, {"input", {1, 2, 99999999}}},
       "99999999"},
      {"a token id beyond 32 bits",
       "/v1/embeddings",
       {{"model", embedder}, {"input", {4294967295u}}},
       "4294967295"},
      {"an empty token list",
       "/v1/embeddings",
       {{"model", embedder}, {"input", json::array({json::array()})}},
       "token id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = post(c.path, c.body);
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_NE(a.body.find(c.named), std::string::npos) << a.body;
  }
}

// A Responses answer is kept: a later turn continues it by id, and it can be
// read and deleted, unless the client asked for it not to be stored.
TEST_F(ServeRequestMembersProcess, ResponsesContinueByPreviousResponseId) {
  auto client = server->client();
  const auto read = [&](const std::string& id) {
    auto res = client.Get("/v1/responses/" + id);
    return res ? std::pair{res->status, json::parse(res->body, nullptr, false)} : std::pair{-1, json()};
  };
  const std::string second_input = "And what did I say before?";
  const Answer alone = post("/v1/responses", {{"input", second_input}, {"store", false}});
  ASSERT_EQ(alone.status, 200) << alone.body;
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed first turn" : "whole first turn");
    const std::string first_input = "My name is Ada and I like long walks by the sea.";
    const Answer first = post("/v1/responses", {{"input", first_input}, {"stream", stream}});
    ASSERT_EQ(first.status, 200) << first.body;
    std::string id;
    if (stream) {
      const size_t at = first.body.find("\"id\":\"resp_");
      ASSERT_NE(at, std::string::npos) << first.body;
      id = first.body.substr(at + 6, first.body.find('"', at + 6) - at - 6);
    } else {
      id = first.json_body.at("id");
    }
    const auto [status, kept] = read(id);
    ASSERT_EQ(status, 200) << kept;
    EXPECT_EQ(kept.at("id"), id);
    if (!stream) {
      EXPECT_EQ(kept.at("output"), first.json_body.at("output"));
    }

    const Answer second = post("/v1/responses", {{"input", second_input}, {"previous_response_id", id}});
    ASSERT_EQ(second.status, 200) << second.body;
    // The second turn's prompt holds the first turn's input and answer.
    EXPECT_GE(prompt_tokens(second), prompt_tokens(alone) + 12) << second.body;

    auto gone = client.Delete("/v1/responses/" + id);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 200) << gone->body;
    EXPECT_EQ(json::parse(gone->body).value("deleted", false), true) << gone->body;
    EXPECT_EQ(read(id).first, 404);
    EXPECT_EQ(client.Delete("/v1/responses/" + id)->status, 404);
    EXPECT_EQ(post("/v1/responses", {{"input", "hi"}, {"previous_response_id", id}}).status, 400);
  }
  // Not stored: nothing to read afterwards.
  EXPECT_EQ(read(alone.json_body.at("id")).first, 404);
}

// Each of these is what clients send every day; none may fail.
TEST_F(ServeRequestMembersProcess, NullMembersCountAsAbsent) {
  const json user_hi = json::array({{{"role", "user"}, {"content", "hi"}}});
  struct Case {
    std::string path;
    json body;
  };
  const std::vector<Case> cases = {
      {"/v1/chat/completions",
       {{"messages", user_hi},
        {"stream", nullptr},
        {"tools", nullptr},
        {"tool_choice", nullptr},
        {"stop", nullptr},
        {"stream_options", nullptr},
        {"logit_bias", nullptr},
        {"presence_penalty", nullptr},
        {"max_tokens", nullptr},
        {"max_completion_tokens", 1}}},
      {"/v1/chat/completions",
       {{"messages", {{{"role", "user"}, {"content", "hi"}, {"tool_calls", nullptr}}}},
        {"stream_options", {{"include_usage", nullptr}}}}},
      {"/v1/messages",
       {{"messages", user_hi},
        {"stream", nullptr},
        {"tools", nullptr},
        {"stop_sequences", nullptr},
        {"system", nullptr}}},
      {"/v1/responses",
       {{"input", {{{"role", "user"}, {"content", "hi"}, {"type", nullptr}}}},
        {"stream", nullptr},
        {"tools", nullptr},
        {"previous_response_id", nullptr},
        {"store", nullptr}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    const Answer a = post(c.path, c.body);
    EXPECT_EQ(a.status, 200) << a.body;
  }
}

TEST_F(ServeRequestMembersProcess, RefusedBodiesNameTheMemberInTheClientsTerms) {
  struct Case {
    std::string path;
    json body;
    std::vector<std::string> said;
    std::vector<std::string> unsaid;  // the reader's own names
  };
  const std::vector<Case> cases = {
      {"/v1/chat/completions",
       {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"max_tokens", 1.5}},
       {"max_tokens", "a non-negative integer"},
       {"usize"}},
      {"/v1/chat/completions",
       {{"messages", {{{"role", "user"}, {"content", 42}}}}},
       {"messages[0].content", "a string or an array of content parts"},
       {"untagged", "ReqContent"}},
      {"/v1/chat/completions", {{"messages", "hi"}}, {"messages", "an array"}, {"sequence"}},
      {"/v1/messages",
       {{"messages", {{{"role", "user"}, {"content", 5}}}}},
       {"messages[0].content", "a string or an array of content blocks"},
       {"MessageContent"}},
      {"/v1/messages",
       {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"temperature", "warm"}},
       {"temperature", "a number"},
       {"f32"}},
      {"/v1/responses", {{"input", 5}}, {"input", "a string or an array of input items"}, {"ResponsesInput"}},
      {"/v1/responses", {{"input", "hi"}, {"text", 3}}, {"text", "an object"}, {"struct"}},
      {"/v1/embeddings", {{"input", {true}}}, {"input", "token ids"}, {"EmbedInput"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    const Answer a = post(c.path, c.body);
    EXPECT_TRUE(a.status == 400 || a.status == 422) << a.status << " " << a.body;
    for (const auto& text : c.said)
      EXPECT_NE(a.body.find(text), std::string::npos) << text << " in " << a.body;
    for (const auto& text : c.unsaid)
      EXPECT_EQ(a.body.find(text), std::string::npos) << text << " in " << a.body;
  }
}

TEST_F(ServeRequestMembersProcess, EmbeddingInputsAsTokenIds) {
  const Answer text = post("/v1/embeddings", {{"model", embedder}, {"input", "hello"}});
  ASSERT_EQ(text.status, 200) << text.body;
  const size_t dim = text.json_body.at("data").at(0).at("embedding").size();
  struct Case {
    json input;
    std::vector<uint64_t> tokens_each;
  };
  for (const Case& c : {Case{{5, 6, 7}, {3}}, Case{{{5, 6}, {7, 8, 9, 10}}, {2, 4}}}) {
    SCOPED_TRACE(c.input.dump());
    const Answer a = post("/v1/embeddings", {{"model", embedder}, {"input", c.input}});
    ASSERT_EQ(a.status, 200) << a.body;
    const json& data = a.json_body.at("data");
    ASSERT_EQ(data.size(), c.tokens_each.size());
    uint64_t total = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      EXPECT_EQ(data[i].at("index"), i);
      EXPECT_EQ(data[i].at("embedding").size(), dim);
      total += c.tokens_each[i];
    }
    // The ids are the input: no tokenizer adds or drops any.
    EXPECT_EQ(a.json_body.at("usage").at("prompt_tokens"), total);
  }
  // Different ids, different vectors.
  const Answer a = post("/v1/embeddings", {{"model", embedder}, {"input", {{5, 6}, {7, 8}}}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.json_body["data"][0]["embedding"], a.json_body["data"][1]["embedding"]);
}

// Tokens 64 and 65 of the qwen2 vocabulary are "a" and "b". The endless
// model's logit for "a" leads every other by more than 100; the tiny model's
// logits all lie within a few tenths of each other.
TEST_F(ServeRequestMembersProcess, SamplingMembersChangeTheAnswer) {
  const std::string all_a(12, 'a');
  struct Case {
    std::string name;
    std::string model;
    json members;
    std::function<void(const std::string&)> expect;
  };
  const auto ask = [&](const std::string& model, const json& members) {
    json body = {{"model", model}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"max_tokens", 12}};
    body.update(members);
    const Answer a = post("/v1/chat/completions", body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? chat_text(a) : std::string();
  };
  ASSERT_EQ(ask(endless, json::object()), all_a);
  const std::vector<Case> cases = {
      // Without the ban, "a" would still lead "b" after its bias.
      {"-100 bans the leader and +100 favours another",
       endless,
       {{"logit_bias", {{"64", -100}, {"65", 100}}}},
       [](const std::string& text) { EXPECT_EQ(text, std::string(12, 'b')); }},
      {"a favoured token wins every step",
       tiny,
       {{"logit_bias", {{"64", 3}}}},
       [&](const std::string& text) { EXPECT_EQ(text, all_a); }},
      {"frequency_penalty takes the lead away after some steps",
       tiny,
       {{"logit_bias", {{"64", 3}}}, {"frequency_penalty", 1.0}},
       [&](const std::string& text) {
         EXPECT_TRUE(text.starts_with("aa")) << text;
         EXPECT_NE(text, all_a);
       }},
      {"presence_penalty takes it away after one",
       tiny,
       {{"logit_bias", {{"64", 1.5}}}, {"presence_penalty", 2.0}},
       [](const std::string& text) {
         EXPECT_TRUE(text.starts_with("a")) << text;
         EXPECT_FALSE(text.starts_with("aa")) << text;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.expect(ask(c.model, c.members));
  }
}

TEST_F(ServeRequestMembersProcess, TextBlocksOfAMessageAreJoinedWithALineFeed) {
  const auto count = [&](json content) {
    auto client = server->client();
    const json body = {{"model", tiny}, {"messages", {{{"role", "user"}, {"content", std::move(content)}}}}};
    const auto [status, text] = http::test::post_json(client, "/v1/messages/count_tokens", body.dump());
    EXPECT_EQ(status, 200) << text;
    return json::parse(text).at("input_tokens").get<uint64_t>();
  };
  EXPECT_EQ(count({{{"type", "text"}, {"text", "Hello"}}, {{"type", "text"}, {"text", "world"}}}),
            count("Hello\nworld"));
}

TEST_F(ServeRequestMembersProcess, ToolCallIdsDifferBetweenAnswers) {
  const json tool = {{"type", "function"},
                     {"function",
                      {{"name", "get_weather"},
                       {"parameters",
                        {{"type", "object"},
                         {"properties", {{"city", {{"type", "string"}, {"enum", {"Paris", "Rome"}}}}}},
                         {"required", {"city"}}}}}}};
  const json body = {{"model", tools_model},
                     {"messages", {{{"role", "user"}, {"content", "Weather?"}}}},
                     {"max_tokens", 120},
                     {"tools", {tool}},
                     {"tool_choice", "required"}};
  std::set<std::string> ids;
  for (int turn = 0; turn < 2; ++turn) {
    const Answer a = post("/v1/chat/completions", body);
    ASSERT_EQ(a.status, 200) << a.body;
    const json& calls = a.json_body.at("choices").at(0).at("message").at("tool_calls");
    ASSERT_EQ(calls.size(), 1u) << a.body;
    const std::string id = calls[0].at("id");
    EXPECT_TRUE(id.starts_with("call_")) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 2u) << "every answer's calls have ids of their own";
}

// The JSON of every event of a stream, in either style; "[DONE]" left out.
std::vector<json> stream_data(const std::string& body) {
  std::vector<json> out;
  std::istringstream lines(body);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("data: ") || line == "data: [DONE]") continue;
    out.push_back(json::parse(line.substr(6), nullptr, false));
    EXPECT_FALSE(out.back().is_discarded()) << line;
  }
  return out;
}

// Every "model" member of an event, at any depth.
void collect_models(const json& value, std::vector<json>& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key == "model") out.push_back(member);
      collect_models(member, out);
    }
  } else if (value.is_array()) {
    for (const auto& element : value) collect_models(element, out);
  }
}

// A hosted or server tool would need a service behind it; asking for one is
// refused by its type, while function tools go on as before.
TEST_F(ServeRequestMembersProcess, ToolsThatAreNotFunctionsAreRefusedByType) {
  struct Case {
    std::string path;
    json body;
    std::string type;  // empty: honoured
  };
  const json hi = json::array({{{"role", "user"}, {"content", "hi"}}});
  std::vector<Case> cases;
  for (const std::string type :
       {"web_search", "web_search_preview", "file_search", "code_interpreter", "computer_use_preview", "mcp",
        "image_generation", "local_shell", "custom"}) {
    cases.push_back({"/v1/responses", {{"input", "hi"}, {"tools", {{{"type", type}, {"name", "x"}}}}}, type});
  }
  // Forcing a call when the only tool is a built-in one names the tool.
  cases.push_back({"/v1/responses",
                   {{"input", "hi"}, {"tools", {{{"type", "web_search"}}}}, {"tool_choice", "required"}},
                   "web_search"});
  // Forcing a built-in tool by its type names it too.
  cases.push_back({"/v1/responses",
                   {{"input", "hi"},
                    {"tools", {{{"type", "function"}, {"name", "f"}}}},
                    {"tool_choice", {{"type", "web_search_preview"}}}},
                   "web_search_preview"});
  // One built-in among function tools is enough.
  cases.push_back(
      {"/v1/responses",
       {{"input", "hi"}, {"tools", {{{"type", "function"}, {"name", "f"}}, {{"type", "file_search"}}}}},
       "file_search"});
  for (const std::string type : {"web_search_20250305", "web_fetch_20250910", "bash_20250124",
                                 "text_editor_20250728", "code_execution_20250825", "computer_20250124"}) {
    for (const std::string path : {"/v1/messages", "/v1/messages/count_tokens"}) {
      cases.push_back({path, {{"messages", hi}, {"tools", {{{"type", type}, {"name", "x"}}}}}, type});
    }
  }
  cases.push_back({"/v1/messages",
                   {{"messages", hi},
                    {"tools", {{{"type", "bash_20250124"}, {"name", "bash"}}}},
                    {"tool_choice", {{"type", "any"}}}},
                   "bash_20250124"});
  cases.push_back({"/v1/chat/completions",
                   {{"messages", hi}, {"tools", {{{"type", "custom"}, {"custom", {{"name", "x"}}}}}}},
                   "custom"});
  const json schema = {{"type", "object"}, {"properties", json::object()}};
  cases.push_back(
      {"/v1/responses",
       {{"input", "hi"}, {"tools", {{{"type", "function"}, {"name", "f"}, {"parameters", schema}}}}},
       ""});
  for (const std::string path : {"/v1/messages", "/v1/messages/count_tokens"}) {
    cases.push_back({path, {{"messages", hi}, {"tools", {{{"name", "f"}, {"input_schema", schema}}}}}, ""});
    cases.push_back(
        {path,
         {{"messages", hi}, {"tools", {{{"type", "custom"}, {"name", "f"}, {"input_schema", schema}}}}},
         ""});
  }
  cases.push_back({"/v1/chat/completions",
                   {{"messages", hi}, {"tools", {{{"type", "function"}, {"function", {{"name", "f"}}}}}}},
                   ""});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    const Answer a = post(c.path, c.body);
    if (c.type.empty()) {
      EXPECT_EQ(a.status, 200) << a.body;
      continue;
    }
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_NE(a.body.find("类型 " + c.type + " 不受支持"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("这里只运行函数工具"), std::string::npos) << a.body;
  }
}

// What only another service gives (legacy function calling aside, which has
// replacements) is refused by name; what is harmless to ask goes through.
TEST_F(ServeRequestMembersProcess, MembersOnlyAnotherServiceGivesAreRefusedByName) {
  struct Case {
    std::string path;
    json body;
    std::vector<std::string> named;  // empty: honoured
  };
  const json hi = json::array({{{"role", "user"}, {"content", "hi"}}});
  const json function = {{"name", "get_weather"}, {"parameters", {{"type", "object"}}}};
  const json cited_document = {
      {"type", "document"},
      {"citations", {{"enabled", true}}},
      {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", kNotes}}}};
  const std::vector<Case> cases = {
      {"/v1/chat/completions", {{"messages", hi}, {"functions", {function}}}, {"functions", "tools"}},
      {"/v1/chat/completions",
       {{"messages", hi}, {"function_call", {{"name", "get_weather"}}}},
       {"function_call", "tool_choice"}},
      {"/v1/chat/completions",
       {{"messages", hi}, {"functions", {function}}, {"function_call", "auto"}},
       {"functions", "function_call", "tools", "tool_choice"}},
      {"/v1/chat/completions",
       {{"messages", hi}, {"modalities", {"text", "audio"}}},
       {"modalities", "audio"}},
      {"/v1/chat/completions",
       {{"messages", hi}, {"audio", {{"voice", "alloy"}, {"format", "wav"}}}},
       {"audio"}},
      {"/v1/chat/completions",
       {{"messages", hi}, {"web_search_options", json::object()}},
       {"web_search_options"}},
      {"/v1/chat/completions", {{"messages", hi}, {"modalities", {"text"}}}, {}},
      {"/v1/messages", messages_body({cited_document}), {"citations"}},
      {"/v1/messages/count_tokens", messages_body({cited_document}), {"citations"}},
      {"/v1/responses",
       {{"input", "hi"}, {"include", {"message.output_text.logprobs"}}},
       {"include", "message.output_text.logprobs"}},
      {"/v1/responses", {{"input", "hi"}, {"prompt", {{"id", "pmpt_abc"}, {"version", "2"}}}}, {"prompt"}},
      {"/v1/responses", {{"input", "hi"}, {"include", {"reasoning.encrypted_content"}}}, {}},
      {"/v1/responses", {{"input", "hi"}, {"reasoning", {{"effort", "low"}, {"summary", "auto"}}}}, {}},
      {"/v1/responses",
       {{"input", "hi"}, {"prompt_cache_key", "agent-7"}, {"max_tool_calls", 3}, {"truncation", "auto"}},
       {}},
      {"/v1/responses", {{"input", "hi"}, {"text", {{"verbosity", "low"}}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.dump());
    const Answer a = post(c.path, c.body);
    if (c.named.empty()) {
      EXPECT_EQ(a.status, 200) << a.body;
      continue;
    }
    EXPECT_EQ(a.status, 400) << a.body;
    for (const auto& name : c.named)
      EXPECT_NE(a.body.find(name), std::string::npos) << name << " in " << a.body;
  }
}

// The tiny model's logits lie within a few tenths of each other, so at
// temperature 1 two answers of sixteen tokens differ unless only the
// likeliest token may be drawn.
TEST_F(ServeRequestMembersProcess, AnthropicTopKOneMakesSampledAnswersEqual) {
  const auto sample = [&](const json& top_k) {
    json body = {
        {"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"max_tokens", 16}, {"temperature", 1}};
    if (!top_k.is_null()) body["top_k"] = top_k;
    const Answer a = post("/v1/messages", body);
    EXPECT_EQ(a.status, 200) << a.body;
    return a.status == 200 ? a.json_body.at("content").at(0).at("text").get<std::string>() : std::string();
  };
  EXPECT_NE(sample(nullptr), sample(nullptr)) << "sampling at temperature 1 draws at random";
  const std::string first = sample(1);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(sample(1), first);
}

// Whatever the request calls the model, the stream names it as the whole
// answer does, in every event that names a model.
TEST_F(ServeRequestMembersProcess, StreamsNameTheModelTheWholeAnswerNames) {
  struct NamingRoute {
    std::string path;
    json body;
    size_t naming_events;  // at least this many events name the model; 0: every one
  };
  const std::vector<NamingRoute> routes = {
      {"/v1/chat/completions", {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"max_tokens", 4}}, 0},
      {"/v1/messages", {{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"max_tokens", 4}}, 2},
      {"/v1/responses", {{"input", "hi"}, {"max_output_tokens", 4}}, 3},
  };
  for (const json& model : {json(tiny), json("gpt-4o"), json("claude-sonnet-4-5"), json(nullptr)}) {
    for (const NamingRoute& route : routes) {
      SCOPED_TRACE(route.path + " model " + model.dump());
      json body = route.body;
      body["model"] = model;
      const Answer whole = post(route.path, body);
      ASSERT_EQ(whole.status, 200) << whole.body;
      const json named = whole.json_body.at("model");
      body["stream"] = true;
      const Answer streamed = post(route.path, body);
      ASSERT_EQ(streamed.status, 200) << streamed.body;
      const std::vector<json> events = stream_data(streamed.body);
      ASSERT_FALSE(events.empty()) << streamed.body;
      size_t naming = 0;
      for (const json& event : events) {
        std::vector<json> models;
        collect_models(event, models);
        if (route.naming_events == 0) {
          EXPECT_EQ(models.size(), 1u) << event.dump();
        }
        if (!models.empty()) ++naming;
        for (const json& m : models) EXPECT_EQ(m, named) << event.dump();
      }
      EXPECT_GE(naming, route.naming_events == 0 ? events.size() : route.naming_events) << streamed.body;
    }
  }
}

// A streamed Messages answer opens the blocks the whole answer holds: an
// answer that only calls a tool has no text block in either.
TEST_F(ServeRequestMembersProcess, MessagesStreamOpensTheBlocksTheWholeAnswerHas) {
  const json tool = {{"name", "get_weather"},
                     {"description", "Weather of a city"},
                     {"input_schema",
                      {{"type", "object"},
                       {"properties", {{"city", {{"type", "string"}, {"enum", {"Paris", "Rome"}}}}}},
                       {"required", {"city"}}}}};
  const json ask = {{{"role", "user"}, {"content", "Weather in Paris?"}}};
  struct Case {
    std::string name;
    json body;
    std::vector<std::string> blocks;
  };
  const std::vector<Case> cases = {
      {"text", {{"model", tiny}, {"messages", ask}, {"max_tokens", 4}}, {"text"}},
      {"a forced call",
       {{"model", tools_model},
        {"messages", ask},
        {"max_tokens", 120},
        {"tools", {tool}},
        {"tool_choice", {{"type", "any"}}}},
       {"tool_use"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer whole = post("/v1/messages", c.body);
    ASSERT_EQ(whole.status, 200) << whole.body;
    std::vector<std::string> whole_blocks;
    for (const json& block : whole.json_body.at("content")) whole_blocks.push_back(block.at("type"));
    EXPECT_EQ(whole_blocks, c.blocks) << whole.body;
    json body = c.body;
    body["stream"] = true;
    const Answer streamed = post("/v1/messages", body);
    ASSERT_EQ(streamed.status, 200) << streamed.body;
    std::vector<std::string> streamed_blocks;
    std::vector<size_t> indices;
    for (const json& event : stream_data(streamed.body)) {
      if (event.at("type") != "content_block_start") continue;
      streamed_blocks.push_back(event.at("content_block").at("type"));
      indices.push_back(event.at("index"));
    }
    EXPECT_EQ(streamed_blocks, whole_blocks) << streamed.body;
    for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], i) << streamed.body;
  }
}

// The input items of a kept answer are not listed here; the answer says so
// instead of calling a kept answer missing.
TEST_F(ServeRequestMembersProcess, InputItemsOfAKeptAnswerAreRefusedNotMissing) {
  const Answer kept = post("/v1/responses", {{"input", "hi"}});
  ASSERT_EQ(kept.status, 200) << kept.body;
  const std::string id = kept.json_body.at("id");
  auto client = server->client();
  auto items = client.Get("/v1/responses/" + id + "/input_items");
  ASSERT_TRUE(items);
  EXPECT_EQ(items->status, 400) << items->body;
  EXPECT_NE(items->body.find("input_items 不受支持"), std::string::npos) << items->body;
  EXPECT_EQ(items->body.find("不存在"), std::string::npos) << items->body;
  auto again = client.Get("/v1/responses/" + id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  auto missing = client.Get("/v1/responses/resp_never/input_items");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404) << missing->body;
  EXPECT_NE(missing->body.find("resp_never"), std::string::npos) << missing->body;
}

// The text of a streamed Responses answer: its output_text deltas joined.
std::string streamed_text(const std::string& events) {
  std::string text;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("data: ")) continue;
    const json event = json::parse(line.substr(6), nullptr, false);
    if (event.is_object() && event.value("type", "") == "response.output_text.delta")
      text += event.at("delta");
  }
  return text;
}

// Clients that keep a conversation's output items send its reasoning items
// back with the next input; they are left out of the prompt, which is the
// one the same input without them gives.
TEST_F(ServeRequestMembersProcess, ReplayedReasoningItemsAreIgnored) {
  const json bare_reasoning = {{"type", "reasoning"}, {"summary", json::array()}};
  const json full_reasoning = {{"type", "reasoning"},
                               {"id", "rs_1"},
                               {"summary", {{{"type", "summary_text"}, {"text", "Weighed the city"}}}},
                               {"content", {{{"type", "reasoning_text"}, {"text", "step one"}}}},
                               {"encrypted_content", "gAAAAB"}};
  const json question = {{"role", "user"}, {"content", "x"}};
  const json call = {{"type", "function_call"},
                     {"call_id", "call_1"},
                     {"name", "get_weather"},
                     {"arguments", R"({"city":"Paris"})"}};
  const json output = {{"type", "function_call_output"}, {"call_id", "call_1"}, {"output", "sunny"}};
  struct Case {
    std::string name;
    std::string model;
    json with_reasoning;
    json without;
  };
  const std::vector<Case> cases = {
      {"before the question", tiny, {bare_reasoning, question}, {question}},
      {"with a summary, content and encrypted content", tiny, {full_reasoning, question}, {question}},
      {"between a question and the call it led to",
       tools_model,
       {question, full_reasoning, call, output, bare_reasoning},
       {question, call, output}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer without = post("/v1/responses", {{"model", c.model}, {"input", c.without}});
    ASSERT_EQ(without.status, 200) << without.body;
    const Answer with = post("/v1/responses", {{"model", c.model}, {"input", c.with_reasoning}});
    ASSERT_EQ(with.status, 200) << with.body;
    EXPECT_EQ(prompt_tokens(with), prompt_tokens(without));
    EXPECT_EQ(with.json_body.at("output_text"), without.json_body.at("output_text"));
    const Answer streamed =
        post("/v1/responses", {{"model", c.model}, {"input", c.with_reasoning}, {"stream", true}});
    ASSERT_EQ(streamed.status, 200) << streamed.body;
    EXPECT_EQ(streamed_text(streamed.body), without.json_body.at("output_text")) << streamed.body;
  }
}

// Nothing here drops earlier items to make an input fit, so `truncation`
// "auto" is taken while the input fits and named in the refusal when it
// does not; other values are refused by name.
TEST_F(ServeRequestMembersProcess, TruncationAutoIsNamedWhenTheInputDoesNotFit) {
  std::string too_long;
  for (int i = 0; i < 10000; ++i) too_long += "hello ";
  struct Case {
    std::string name;
    json body;
    int status;
    std::optional<std::string> code;
    bool names_truncation;
  };
  const std::vector<Case> cases = {
      {"auto on an input that fits", {{"input", "hi"}, {"truncation", "auto"}}, 200, std::nullopt, false},
      {"disabled on an input that fits",
       {{"input", "hi"}, {"truncation", "disabled"}},
       200,
       std::nullopt,
       false},
      {"auto on an input that does not fit",
       {{"input", too_long}, {"truncation", "auto"}},
       400,
       "input_too_large",
       true},
      {"disabled on an input that does not fit",
       {{"input", too_long}, {"truncation", "disabled"}},
       400,
       "input_too_large",
       false},
      {"an input that does not fit, truncation not given",
       {{"input", too_long}},
       400,
       "input_too_large",
       false},
      {"a value that is neither", {{"input", "hi"}, {"truncation", "middle"}}, 400, std::nullopt, true},
  };
  for (const Case& c : cases) {
    for (const bool stream : {false, true}) {
      SCOPED_TRACE(c.name + (stream ? " (streamed)" : ""));
      json body = c.body;
      body["stream"] = stream;
      const Answer a = post("/v1/responses", body);
      ASSERT_EQ(a.status, c.status) << a.body.substr(0, 300);
      if (c.status == 200) continue;
      ASSERT_TRUE(a.json_body.is_object()) << a.body.substr(0, 300);
      const json& error = a.json_body.at("error");
      EXPECT_EQ(error.value("code", json()), c.code ? json(*c.code) : json()) << a.body;
      const std::string message = error.at("message");
      EXPECT_EQ(message.find("truncation") != std::string::npos, c.names_truncation) << message;
    }
  }
}

TEST_F(ServeRequestMembersProcess, EmbeddingsOnAChatModelSayTheModelCannotEmbed) {
  const Answer a = post("/v1/embeddings", {{"model", tiny}, {"input", "hello"}});
  EXPECT_EQ(a.status, 400) << a.body;
  EXPECT_NE(a.body.find("不能生成嵌入向量"), std::string::npos) << a.body;
  EXPECT_NE(a.body.find(tiny), std::string::npos) << a.body;
  EXPECT_EQ(a.body.find("llama_get_embeddings_seq"), std::string::npos) << a.body;
  // The embedder still embeds afterwards.
  EXPECT_EQ(post("/v1/embeddings", {{"model", embedder}, {"input", "hello"}}).status, 200);
}

}  // namespace
}  // namespace ardvex::serve
