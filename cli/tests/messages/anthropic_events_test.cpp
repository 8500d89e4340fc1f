// The Messages answer body, its event stream and its error body.
#include "serve/anthropic/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_event_stream.hpp"

namespace ardvex::serve {
namespace {

using nlohmann::json;

ChatDone done_with(std::vector<protocol::ParsedToolCall> calls, uint8_t stop) {
  ChatDone done;
  done.timings.tok_per_s = 12.5;
  done.timings.elapsed_ms = 40;
  done.tool_calls = std::move(calls);
  done.model = "served-model";
  done.prompt_tokens = 7;
  done.completion_tokens = 3;
  done.stop = stop;
  return done;
}

std::vector<SseEvent> run_stream(const std::vector<ChatEvent>& items, uint64_t input_tokens = 0) {
  MessageEventStream stream("msg_ardvex", "catalog:served-model", input_tokens);
  return test::run_whole_stream(stream, items);
}

std::vector<std::string> names(const std::vector<SseEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

TEST(ServeMessages, StreamEventSequencesAndIndices) {
  const protocol::ParsedToolCall call_a{"call_ardvex_0", "read", R"({"path":"a"})"};
  const protocol::ParsedToolCall call_b{"call_ardvex_1", "list", "[1]"};
  struct Case {
    std::string name;
    std::vector<ChatEvent> items;
    std::vector<std::string> expected_names;
    std::vector<int> indices;  // of the block events, in order
    std::string last_data;     // data of the last event before message_stop (or the error)
  };
  const std::vector<Case> cases = {
      {"text only",
       {ChatStarted{7}, ChatText{"Hel"}, ChatText{"lo"}, done_with({}, 0)},
       {"message_start", "content_block_start", "content_block_delta", "content_block_delta",
        "content_block_stop", "message_delta", "message_stop"},
       {0, 0, 0, 0},
       R"({"delta":{"stop_reason":"end_turn","stop_sequence":null},"model":"catalog:served-model",)"
       R"("timings":{"decode_tok_per_s":null,"elapsed_ms":40,"load_ms":0,"prefill_tok_per_s":null,"tok_per_s":12.5,"ttft_ms":null},"type":"message_delta",)"
       R"("usage":{"input_tokens":7,"output_tokens":3}})"},
      {"only tool calls open no text block",
       {ChatStarted{7}, done_with({call_a, call_b}, 1)},
       {"message_start", "content_block_start", "content_block_delta", "content_block_stop",
        "content_block_start", "content_block_delta", "content_block_stop", "message_delta", "message_stop"},
       {0, 0, 0, 1, 1, 1},
       ""},
      {"empty pieces before a call open nothing",
       {ChatText{""}, done_with({call_a}, 0)},
       {"message_start", "content_block_start", "content_block_delta", "content_block_stop", "message_delta",
        "message_stop"},
       {0, 0, 0},
       ""},
      {"an empty answer still has its text block",
       {done_with({}, 0)},
       {"message_start", "content_block_start", "content_block_stop", "message_delta", "message_stop"},
       {0, 0},
       ""},
      {"context full",
       {ChatText{"x"}, done_with({}, 2)},
       {"message_start", "content_block_start", "content_block_delta", "content_block_stop", "message_delta",
        "message_stop"},
       {0, 0, 0},
       ""},
      {"failure of the request",
       {ChatText{"x"}, WorkerError{"too long", "input_too_large", true}, ChatText{"y"}},
       {"message_start", "content_block_start", "content_block_delta", "error"},
       {0, 0},
       R"({"error":{"code":"input_too_large","message":"too long","type":"invalid_request_error"},"type":"error"})"},
      {"server failure",
       {WorkerError{"boom", std::nullopt, false}},
       {"message_start", "error"},
       {},
       R"({"error":{"message":"boom","type":"api_error"},"type":"error"})"},
      {"channel closes early",
       {ChatText{"x"}},
       {"message_start", "content_block_start", "content_block_delta", "error"},
       {0, 0},
       R"({"error":{"message":"推理后端异常退出，响应不完整","type":"api_error"},"type":"error"})"},
  };
  for (const auto& c : cases) {
    const auto events = run_stream(c.items);
    EXPECT_EQ(names(events), c.expected_names) << c.name;
    std::vector<int> indices;
    for (const auto& e : events) {
      EXPECT_EQ(e.data.at("type"), e.name) << c.name;
      if (e.data.contains("index")) indices.push_back(e.data.at("index").get<int>());
    }
    EXPECT_EQ(indices, c.indices) << c.name;
    if (!c.last_data.empty()) {
      const auto& last = events.back().name == "message_stop" ? events[events.size() - 2] : events.back();
      EXPECT_EQ(last.data.dump(), c.last_data) << c.name;
    }
  }
}

TEST(ServeMessages, StreamNamesOneModelAndCarriesWholeArguments) {
  const auto events = run_stream({ChatText{"Hi"}, done_with({{"call_ardvex_0", "list", "[1]"}}, 0)}, 9);
  EXPECT_EQ(
      events[0].data.dump(),
      R"({"message":{"content":[],"id":"msg_ardvex","model":"catalog:served-model","role":"assistant",)"
      R"("stop_reason":null,"stop_sequence":null,"type":"message","usage":{"input_tokens":9,"output_tokens":0}},)"
      R"("type":"message_start"})");
  EXPECT_EQ(events[1].data.dump(),
            R"({"content_block":{"text":"","type":"text"},"index":0,"type":"content_block_start"})");
  EXPECT_EQ(events[2].data.dump(),
            R"({"delta":{"text":"Hi","type":"text_delta"},"index":0,"type":"content_block_delta"})");
  EXPECT_EQ(events[4].data.dump(),
            R"({"content_block":{"id":"call_ardvex_0","input":{},"name":"list","type":"tool_use"},"index":1,)"
            R"("type":"content_block_start"})");
  EXPECT_EQ(
      events[5].data.dump(),
      R"({"delta":{"partial_json":"[1]","type":"input_json_delta"},"index":1,"type":"content_block_delta"})");
  EXPECT_EQ(events[events.size() - 2].data.at("model"), "catalog:served-model");
  EXPECT_EQ(events.back().data.dump(), R"({"type":"message_stop"})");
  EXPECT_EQ(sse_event_text(events.back()), "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n");
}

TEST(ServeMessages, AnswerBodies) {
  struct Case {
    std::string name;
    std::string text;
    ChatDone done;
    std::string content;
    std::string stop_reason;
  };
  const std::vector<Case> cases = {
      {"text", "Hello", done_with({}, 0), R"([{"text":"Hello","type":"text"}])", "end_turn"},
      {"empty answer keeps one text block", "", done_with({}, 3), R"([{"text":"","type":"text"}])",
       "end_turn"},
      {"output limit", "Hel", done_with({}, 1), R"([{"text":"Hel","type":"text"}])", "max_tokens"},
      {"calls only, at the limit", "", done_with({{"call_ardvex_0", "read", R"({"p":1})"}}, 1),
       R"([{"id":"call_ardvex_0","input":{"p":1},"name":"read","type":"tool_use"}])", "tool_use"},
      {"text and a call whose arguments are no object", "ok",
       done_with({{"call_ardvex_0", "read", "[1]"}}, 0),
       R"([{"text":"ok","type":"text"},{"id":"call_ardvex_0","input":{},"name":"read","type":"tool_use"}])",
       "tool_use"},
  };
  for (const auto& c : cases) {
    const json body = message_answer_body("msg_ardvex", c.text, c.done, "catalog:x");
    EXPECT_EQ(body.at("content").dump(), c.content) << c.name;
    EXPECT_EQ(body.at("stop_reason"), c.stop_reason) << c.name;
    json rest = body;
    rest.erase("content");
    rest.erase("stop_reason");
    EXPECT_EQ(
        rest.dump(),
        R"({"id":"msg_ardvex","model":"catalog:x","role":"assistant","stop_sequence":null,)"
        R"("timings":{"decode_tok_per_s":null,"elapsed_ms":40,"load_ms":0,"prefill_tok_per_s":null,"tok_per_s":12.5,"ttft_ms":null},"type":"message",)"
        R"("usage":{"input_tokens":7,"output_tokens":3}})")
        << c.name;
  }
}

TEST(ServeMessages, ErrorBodies) {
  EXPECT_EQ(anthropic_error_body(kInvalidRequestType, "messages 为空").dump(),
            R"({"error":{"message":"messages 为空","type":"invalid_request_error"},"type":"error"})");
  EXPECT_EQ(anthropic_error_body(kApiErrorType, "x", "input_too_large").dump(),
            R"({"error":{"code":"input_too_large","message":"x","type":"api_error"},"type":"error"})");
  EXPECT_EQ(worker_error_type(WorkerError{"m", std::nullopt, true}), kInvalidRequestType);
  EXPECT_EQ(worker_error_type(WorkerError{"m", std::nullopt, false}), kApiErrorType);
}

}  // namespace
}  // namespace ardvex::serve
