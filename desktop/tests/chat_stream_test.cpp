#include "serve/chat_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "engine_server.hpp"
#include "serve/cli_runners.hpp"
#include "serve/ocr_upload.hpp"
#include "serve/speech_uploads.hpp"
#include "serve/translation_stream.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

using Events = std::vector<ChatStreamEvent>;

std::string describe(const ChatStreamEvent& event) {
  if (const auto* delta = std::get_if<ChatStreamDelta>(&event)) return "delta:" + delta->text;
  if (const auto* done = std::get_if<ChatStreamDone>(&event)) {
    return "done:" + done->model.value_or("-") + (done->truncated ? ":truncated" : "") +
           (done->timings ? ":timed" : "");
  }
  return "error:" + std::get<ChatStreamError>(event).message;
}

std::vector<std::string> read_stream(const std::vector<std::string>& feeds, bool body_ends) {
  std::vector<std::string> seen;
  const ChatStreamSink sink = [&](ChatStreamEvent e) { seen.push_back(describe(e)); };
  ChatStreamReader reader(sink);
  for (const auto& bytes : feeds) {
    if (!reader.feed(bytes)) break;
  }
  if (body_ends) reader.finish_early();
  return seen;
}

std::string chunk(std::string_view content) {
  return R"(data: {"choices":[{"delta":{"content":")" + std::string(content) + "\"}}]}\n";
}

TEST(DesktopChatStreamReader, ReadsTheEventGrammar) {
  set_ui_language("en");
  const std::string interrupted(translate_ui_key("serve.err.interrupted"));
  const std::string slow(translate_ui_key("serve.err.slow"));
  const struct {
    const char* name;
    std::vector<std::string> feeds;
    std::vector<std::string> want;
  } cases[] = {
      {"done without space", {chunk("a") + "data:[DONE]\n"}, {"delta:a", "done:-"}},
      {"done with spaces, split across reads, CRLF",
       {chunk("a"), "data:  [DO", "NE]  \r\n"},
       {"delta:a", "done:-"}},
      {"upper case and short lines ignored",
       {"DATA: [DONE]\ndata\n" + chunk("b") + "data: [DONE]\n"},
       {"delta:b", "done:-"}},
      {"first model wins, last finish reason",
       {R"(data: {"model":"A","choices":[{"finish_reason":"stop"}]})"
        "\n"
        R"(data: {"model":"B","choices":[{"finish_reason":"length"}],"timings":{"elapsed_ms":5}})"
        "\ndata: [DONE]\n"},
       {"done:A:truncated:timed"}},
      {"length then stop",
       {R"(data: {"choices":[{"finish_reason":"length"}]})"
        "\n"
        R"(data: {"choices":[{"finish_reason":"stop"}]})"
        "\ndata: [DONE]\n"},
       {"done:-"}},
      {"ends after content", {chunk("a") + chunk("b")}, {"delta:a", "delta:b", "error:" + interrupted}},
      {"ends before content", {chunk("")}, {"error:" + slow}},
      {"error object stops the stream",
       {chunk("a") +
        R"(data: {"error":{"message":"boom"}})"
        "\n" +
        chunk("z")},
       {"delta:a", "error:boom"}},
      {"string error is an ordinary chunk",
       {R"(data: {"error":"x"})"
        "\ndata: [DONE]\n"},
       {"done:-"}},
      {"unparsable line skipped", {"data: {nope\n" + chunk("a") + "data: [DONE]\n"}, {"delta:a", "done:-"}},
      {"over-long line ends the stream",
       {chunk("a"), "data: " + std::string(kChatStreamLineLimit + 1, 'x')},
       {"delta:a", "error:" + interrupted}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_stream(c.feeds, true), c.want) << c.name;
}

TEST(DesktopTranslationStream, JoinsPiecesAndBuildsPrompts) {
  std::vector<std::string> sent;
  bool receiver_alive = true;
  PieceRunState state;
  state.sender = [&](ChatStreamEvent e) {
    if (receiver_alive) sent.push_back(describe(e));
    return receiver_alive;
  };
  forward_translation_piece_event(state, ChatStreamDelta{"one"});
  forward_translation_piece_event(state, ChatStreamDone{ResponseTimings{}, std::nullopt, true});
  state.piece_started = false;
  forward_translation_piece_event(state, ChatStreamDelta{"two"});
  forward_translation_piece_event(state, ChatStreamDelta{"three"});
  EXPECT_EQ(sent, (std::vector<std::string>{"delta:one", "delta:\n\ntwo", "delta:three"}));
  EXPECT_TRUE(state.truncated_any);
  EXPECT_EQ(state.timings.size(), 1u);
  receiver_alive = false;
  forward_translation_piece_event(state, ChatStreamDelta{"four"});
  forward_translation_piece_event(state, ChatStreamDone{ResponseTimings{}, std::nullopt, false});
  EXPECT_TRUE(state.receiver_gone);
  EXPECT_EQ(state.timings.size(), 1u);
}

TEST(DesktopTranslationStream, PromptsNameThePickedLanguageAndCarryTheText) {
  const CatalogTranslationView block{"译成<target_language>：<source_text>", {{"ja", "日语", "Japanese"}}};
  const CatalogTranslationView no_marker{"请翻译成<target_language>。", {{"ja", "日语", "Japanese"}}};
  struct Case {
    std::string name;
    std::optional<CatalogTranslationView> translation;
    std::string code;
    bool to_zh;
    std::string piece;
    std::optional<std::string> want;  // nothing: the language cannot be named
  };
  const std::vector<Case> cases = {
      {"built-in into Chinese", std::nullopt, "ja", true, "Hello",
       "把下面的文本翻译成中文，不要额外解释。\n\nHello"},
      {"built-in into English", std::nullopt, "en", false, "你好",
       "把下面的文本翻译成英语，不要额外解释。\n\n你好"},
      {"built-in cannot name Japanese", std::nullopt, "ja", false, "你好", std::nullopt},
      {"template names Japanese", block, "ja", false, "你好", "译成日语：你好"},
      {"template into Chinese", block, "ja", true, "Hello", "译成中文：Hello"},
      {"unknown code refused", block, "xx", false, "你好", std::nullopt},
      {"English without a list entry", block, "en", false, "你好", "译成英语：你好"},
      {"a marker in the text stays", block, "ja", false, "<target_language>", "译成日语：<target_language>"},
      {"template without the source marker", no_marker, "ja", false, "你好", "请翻译成日语。\n\n你好"},
  };
  for (const Case& c : cases) {
    const auto name = translation_target_name(c.translation, c.code, c.to_zh);
    ASSERT_EQ(name.has_value(), c.want.has_value()) << c.name;
    if (!name) continue;
    const std::vector<std::string> pieces = {c.piece};
    EXPECT_EQ(build_translation_prompts(pieces, c.translation, *name), std::vector<std::string>{*c.want})
        << c.name;
  }
  EXPECT_TRUE(build_translation_prompts({}, block, "日语").empty());
}

ChatStreamCall hello_call(std::uint64_t max_tokens) {
  return ChatStreamCall{"", {{ChatRole::User, "Hello!"}}, max_tokens, nullptr};
}

TEST(DesktopChatStreamServer, StreamsStopsUploadsAndReportsAStoppedEngine) {
  set_ui_language("en");
  ardvex::testing::TempHome home;
  // Below the range the system hands out for port 0: once the engine stops,
  // no parallel test's server takes its port before the last request.
  const std::uint16_t chosen = testing::configure_engine_port();
  ASSERT_NE(chosen, 0);
  testing::EngineServer server(home, ardvex::testing::tiny_chat_model().string(), chosen);
  const auto port = server.wait_for_port();
  ASSERT_EQ(port, chosen) << "serve did not come up";

  Events events;
  stream_chat_completion_at(*port, hello_call(8), [&](ChatStreamEvent e) { events.push_back(std::move(e)); });
  ASSERT_GE(events.size(), 2u) << describe(events.back());
  for (std::size_t i = 0; i + 1 < events.size(); ++i)
    EXPECT_TRUE(std::holds_alternative<ChatStreamDelta>(events[i]));
  const auto* done = std::get_if<ChatStreamDone>(&events.back());
  ASSERT_NE(done, nullptr) << describe(events.back());
  EXPECT_TRUE(done->timings.has_value());

  // A stop after the first piece ends the call at once; the next request
  // is served while the stopped one would still be generating.
  std::atomic<bool> stop{false};
  ChatStreamCall long_call = hello_call(1'000'000);
  long_call.stop = &stop;
  std::size_t long_deltas = 0;
  bool long_ended = false;
  stream_chat_completion_at(*port, long_call, [&](ChatStreamEvent e) {
    if (std::holds_alternative<ChatStreamDelta>(e)) {
      ++long_deltas;
      stop = true;
    } else {
      long_ended = true;
    }
  });
  EXPECT_GE(long_deltas, 1u);
  EXPECT_FALSE(long_ended) << "a stopped stream sends no last event";
  Events next;
  stream_chat_completion_at(*port, hello_call(4), [&](ChatStreamEvent e) { next.push_back(std::move(e)); });
  ASSERT_FALSE(next.empty());
  EXPECT_TRUE(std::holds_alternative<ChatStreamDone>(next.back())) << describe(next.back());

  // The real engine's refusal of an upload reaches the user as its own text:
  // no model of the kind is here, and a name it does not know fetches none.
  const std::vector<std::int16_t> samples(1600, 0);
  const auto heard = post_transcription_chunk(TranscriptionOptions{"tiny", false, false, std::nullopt},
                                              samples, UploadTarget{*port, nullptr});
  ASSERT_FALSE(heard.has_value());
  const auto* refusal = std::get_if<UiNotice>(&heard.error());
  ASSERT_NE(refusal, nullptr);
  EXPECT_NE(refusal->text().find("本机暂无语音识别模型"), std::string::npos) << refusal->text();
  const auto page = home.path() / "page.png";
  std::ofstream(page) << "not an image";
  const auto read = ocr_file(page, "tiny", UploadTarget{*port, nullptr});
  ASSERT_FALSE(read.has_value());
  EXPECT_NE(read.error().find("本机暂无OCR模型"), std::string::npos) << read.error();

  // A key changed since the engine started is refused with its own text.
  ASSERT_TRUE(
      run_cli_checked({"config", "set", "api-key", "sk-desktop-test-key-0123456789abcdef"}).has_value());
  Events refused;
  stream_chat_completion_at(*port, hello_call(4),
                            [&](ChatStreamEvent e) { refused.push_back(std::move(e)); });
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(describe(refused[0]), "error:" + std::string(translate_ui_key("serve.err.unauthorized")));

  server.stop();
  Events after;
  stream_chat_completion_at(*port, hello_call(4), [&](ChatStreamEvent e) { after.push_back(std::move(e)); });
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(describe(after[0]), "error:" + std::string(translate_ui_key("serve.err.unreachable")));
}

}  // namespace
}  // namespace ardvex::desktop
