// The Responses answer, the visible-text tracker and the event stream.
#include "serve/responses/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_event_stream.hpp"

namespace ardvex::serve {
namespace {

using nlohmann::json;

ChatDone done_after(std::vector<protocol::ParsedToolCall> calls, uint8_t stop) {
  ChatDone done;
  done.timings.tok_per_s = 2.0;
  done.tool_calls = std::move(calls);
  done.model = "m";
  done.prompt_tokens = 5;
  done.completion_tokens = 2;
  done.stop = stop;
  return done;
}

constexpr std::string_view kTimings =
    R"({"decode_tok_per_s":null,"elapsed_ms":0,"load_ms":0,"prefill_tok_per_s":null,"tok_per_s":2.0,"ttft_ms":null})";

// Fixed ids, so that whole events can be compared.
const ResponseIds kIds{"resp_ardvex", "msg_ardvex", "fc_"};

std::vector<SseEvent> run_responses_stream(const std::vector<ChatEvent>& items) {
  ResponseEventStream stream(kIds, "cat:m", 42);
  return test::run_whole_stream(stream, items);
}

TEST(ServeResponses, VisibleDeltasJoinToTheAnswerText) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> deltas;  // non-empty ones
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{"<think>", "plan", "</think>", "\n\n", "Ans", "wer"}, {"Ans", "wer"}, "Answer"},
      {{"<thi", "nk>a</think>\n\nB ", " c"}, {"B ", " c"}, "B  c"},
      {{"<think>", "never closed"}, {}, ""},
      // Kept as generated: an answer of blank lines, an indented first line.
      {{"  ", "\n", "x", " y"}, {"  ", "\n", "x", " y"}, "  \nx y"},
      {{"\n", "\n\n"}, {"\n", "\n\n"}, "\n\n\n"},
      // Only the line breaks after a closed reasoning block go.
      {{"<think>a</think>", "\n\n", "    code"}, {"    code"}, "    code"},
      {{"plain"}, {"plain"}, "plain"},
  };
  for (const auto& c : cases) {
    VisibleTextTracker tracker;
    std::vector<std::string> deltas;
    std::string all;
    for (const auto& piece : c.pieces) {
      all += piece;
      auto d = next_visible_delta(tracker, piece);
      if (!d.empty()) deltas.push_back(d);
    }
    EXPECT_EQ(deltas, c.deltas) << all;
    EXPECT_EQ(response_answer_text(all), c.answer) << all;
  }
}

TEST(ServeResponses, StreamOfPlainAnswerMatchesTheDocumentedShape) {
  const auto events = run_responses_stream({ChatText{"Hi"}, done_after({}, 0)});
  std::vector<std::string> data;
  for (const auto& e : events) {
    EXPECT_EQ(e.data.at("type"), e.name);
    data.push_back(e.data.dump());
  }
  const std::string message =
      R"({"content":[{"annotations":[],"text":"Hi","type":"output_text"}],"id":"msg_ardvex","role":"assistant",)"
      R"("status":"completed","type":"message"})";
  const std::vector<std::string> expected = {
      R"({"response":{"created_at":42,"id":"resp_ardvex","incomplete_details":null,"model":"cat:m","object":"response",)"
      R"("output":[],"status":"in_progress","timings":null,"usage":null},"type":"response.created"})",
      R"({"response":{"created_at":42,"id":"resp_ardvex","incomplete_details":null,"model":"cat:m","object":"response",)"
      R"("output":[],"status":"in_progress","timings":null,"usage":null},"type":"response.in_progress"})",
      R"({"item":{"content":[],"id":"msg_ardvex","role":"assistant","status":"in_progress","type":"message"},)"
      R"("output_index":0,"type":"response.output_item.added"})",
      R"({"content_index":0,"item_id":"msg_ardvex","output_index":0,"part":{"text":"","type":"output_text"},)"
      R"("type":"response.content_part.added"})",
      R"({"content_index":0,"delta":"Hi","item_id":"msg_ardvex","output_index":0,"type":"response.output_text.delta"})",
      R"({"content_index":0,"item_id":"msg_ardvex","output_index":0,"text":"Hi","type":"response.output_text.done"})",
      R"({"content_index":0,"item_id":"msg_ardvex","output_index":0,"part":{"annotations":[],"text":"Hi",)"
      R"("type":"output_text"},"type":"response.content_part.done"})",
      R"({"item":)" + message + R"(,"output_index":0,"type":"response.output_item.done"})",
      R"({"response":{"created_at":42,"id":"resp_ardvex","incomplete_details":null,"model":"cat:m",)"
      R"("object":"response","output":[)" +
          message + R"(],"status":"completed","timings":)" + std::string(kTimings) +
          R"(,"usage":{"input_tokens":5,"output_tokens":2,"total_tokens":7}},"type":"response.completed"})",
  };
  EXPECT_EQ(data, expected);
}

TEST(ServeResponses, StreamOutputIndicesStatusesAndFailures) {
  const protocol::ParsedToolCall a{"call_ardvex_0", "ls", "{}"};
  const protocol::ParsedToolCall b{"call_ardvex_1", "cat", R"({"f":"x"})"};
  struct Case {
    std::string name;
    std::vector<ChatEvent> items;
    std::vector<std::string> names;
    std::vector<int> output_indices;
    std::string last;  // data of the last event, or empty to skip
  };
  const std::vector<Case> cases = {
      {"text and two calls",
       {ChatText{"ok"}, done_after({a, b}, 0)},
       {"response.created", "response.in_progress", "response.output_item.added",
        "response.content_part.added", "response.output_text.delta", "response.output_text.done",
        "response.content_part.done", "response.output_item.done", "response.output_item.added",
        "response.function_call_arguments.delta", "response.function_call_arguments.done",
        "response.output_item.done", "response.output_item.added", "response.function_call_arguments.delta",
        "response.function_call_arguments.done", "response.output_item.done", "response.completed"},
       {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2},
       ""},
      {"two calls and no text",
       {done_after({a, b}, 0)},
       {"response.created", "response.in_progress", "response.output_item.added",
        "response.function_call_arguments.delta", "response.function_call_arguments.done",
        "response.output_item.done", "response.output_item.added", "response.function_call_arguments.delta",
        "response.function_call_arguments.done", "response.output_item.done", "response.completed"},
       {0, 0, 0, 0, 1, 1, 1, 1},
       ""},
      {"unclosed reasoning at the limit",
       {ChatText{"<think>hm"}, done_after({}, 1)},
       {"response.created", "response.in_progress", "response.output_item.added",
        "response.content_part.added", "response.output_item.done", "response.incomplete"},
       {0, 0, 0},
       ""},
      {"failure",
       {ChatText{"x"}, WorkerError{"too big", "input_too_large", true}},
       {"response.created", "response.in_progress", "response.output_item.added",
        "response.content_part.added", "response.output_text.delta", "response.failed"},
       {0, 0, 0},
       R"({"response":{"created_at":42,"error":{"code":"input_too_large","message":"too big","type":"invalid_request_error"},)"
       R"("id":"resp_ardvex","incomplete_details":null,"model":"cat:m","object":"response","output":[],"status":"failed",)"
       R"("timings":null,"usage":null},"type":"response.failed"})"},
      {"server failure",
       {WorkerError{"gone", std::nullopt, false}},
       {"response.created", "response.in_progress", "response.failed"},
       {},
       R"({"response":{"created_at":42,"error":{"message":"gone","type":"server_error"},)"
       R"("id":"resp_ardvex","incomplete_details":null,"model":"cat:m","object":"response","output":[],"status":"failed",)"
       R"("timings":null,"usage":null},"type":"response.failed"})"},
      {"channel ends early",
       {},
       {"response.created", "response.in_progress", "response.failed"},
       {},
       R"({"response":{"created_at":42,"error":{"message":"推理后端异常退出，响应不完整"},)"
       R"("id":"resp_ardvex","incomplete_details":null,"model":"cat:m","object":"response","output":[],"status":"failed",)"
       R"("timings":null,"usage":null},"type":"response.failed"})"},
  };
  for (const auto& c : cases) {
    const auto events = run_responses_stream(c.items);
    std::vector<std::string> names;
    std::vector<int> indices;
    for (const auto& e : events) {
      names.push_back(e.name);
      if (e.data.contains("output_index")) indices.push_back(e.data.at("output_index").get<int>());
    }
    EXPECT_EQ(names, c.names) << c.name;
    EXPECT_EQ(indices, c.output_indices) << c.name;
    if (!c.last.empty()) {
      EXPECT_EQ(events.back().data.dump(), c.last) << c.name;
    }
  }
  // The incomplete answer names its reason and marks its message item.
  const auto incomplete = run_responses_stream({ChatText{"a"}, done_after({}, 2)}).back().data.at("response");
  EXPECT_EQ(incomplete.at("incomplete_details").dump(), R"({"reason":"max_output_tokens"})");
  EXPECT_EQ(incomplete.at("output").at(0).at("status"), "incomplete");
  EXPECT_EQ(incomplete.at("status"), "incomplete");
  EXPECT_FALSE(incomplete.contains("output_text"));
}

// Clients read every copy of the response object with one schema: each
// carries the members of the final one, whatever way the stream ends.
TEST(ServeResponses, EveryCopyOfTheResponseObjectHasTheFinalMembers) {
  const std::vector<std::vector<ChatEvent>> endings = {
      {ChatText{"Hi"}, done_after({}, 0)},
      {ChatText{"Hi"}, done_after({}, 1)},
      {ChatText{"x"}, WorkerError{"too big", "input_too_large", true}},
      {},
  };
  for (const auto& items : endings) {
    const auto events = run_responses_stream(items);
    const json& last = events.back().data.at("response");
    std::vector<std::string> members;
    for (const auto& [key, value] : last.items()) {
      if (key != "error") members.push_back(key);
    }
    for (const auto& e : events) {
      if (!e.data.contains("response")) continue;
      SCOPED_TRACE(e.name);
      const json& copy = e.data.at("response");
      for (const auto& key : members) EXPECT_TRUE(copy.contains(key)) << key << " in " << copy.dump();
      EXPECT_EQ(copy.at("created_at"), 42);
      EXPECT_EQ(copy.at("id"), "resp_ardvex");
      EXPECT_EQ(copy.at("model"), "cat:m");
    }
  }
}

TEST(ServeResponses, ResponseObjectOfAFinishedJob) {
  const protocol::ParsedToolCall a{"call_ardvex_0", "ls", "{}"};
  struct Case {
    std::string text;
    ChatDone done;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"", done_after({}, 0),
       R"([{"content":[{"annotations":[],"text":"","type":"output_text"}],"id":"msg_ardvex","role":"assistant",)"
       R"("status":"completed","type":"message"}])"},
      {"", done_after({a}, 0),
       R"([{"arguments":"{}","call_id":"call_ardvex_0","id":"fc_call_ardvex_0","name":"ls","status":"completed",)"
       R"("type":"function_call"}])"},
      {"t", done_after({a}, 1),
       R"([{"content":[{"annotations":[],"text":"t","type":"output_text"}],"id":"msg_ardvex","role":"assistant",)"
       R"("status":"incomplete","type":"message"},{"arguments":"{}","call_id":"call_ardvex_0",)"
       R"("id":"fc_call_ardvex_0","name":"ls","status":"completed","type":"function_call"}])"},
  };
  for (const auto& c : cases) {
    const json object = response_object(kIds, c.done, "cat:m", response_output(kIds, c.text, c.done), 9, c.text);
    EXPECT_EQ(object.at("output").dump(), c.output);
    EXPECT_EQ(object.at("output_text"), c.text);
    EXPECT_EQ(object.at("created_at"), 9);
  }
}

}  // namespace
}  // namespace ardvex::serve
