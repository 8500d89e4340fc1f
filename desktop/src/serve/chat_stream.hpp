// The streamed chat completion against the local engine: one POST to
// /v1/chat/completions whose server-sent events become Delta events, then
// one Done or one Error.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/response_timings.hpp"
#include "serve/chat_payloads.hpp"

namespace ardvex::desktop {

struct ChatStreamDelta {
  std::string text;  // never empty
};
struct ChatStreamDone {
  std::optional<ResponseTimings> timings;
  std::optional<std::string> model;
  bool truncated = false;  // the finish reason was "length"
};
struct ChatStreamError {
  std::string message;  // a user text
};
using ChatStreamEvent = std::variant<ChatStreamDelta, ChatStreamDone, ChatStreamError>;
using ChatStreamSink = std::function<void(ChatStreamEvent)>;

struct ChatStreamCall {
  std::string model;
  std::vector<ChatTurn> turns;
  std::optional<std::uint64_t> max_tokens;
  // Set true to stop: the connection is closed so the engine drops the
  // job, and no further event follows.
  const std::atomic<bool>* stop = nullptr;
};

// Against the engine on `port` of the loopback address; blocks until the
// stream ends, and every outcome goes to `sink`.
void stream_chat_completion_at(std::uint16_t port, const ChatStreamCall& call, const ChatStreamSink& sink);

// Reads the stream's lines; pure, so the grammar is checked without a server.
class ChatStreamReader {
 public:
  explicit ChatStreamReader(const ChatStreamSink& sink) : sink_(sink) {}
  // Feeds body bytes; false once the stream has ended (Done, an error chunk
  // or an over-long line) and the rest of the body must not be read.
  bool feed(std::string_view bytes);
  // The body ended or a read failed before the end.
  void finish_early();
  bool ended() const { return ended_; }

 private:
  void read_line(std::string_view line);
  void emit_last(ChatStreamEvent event);

  const ChatStreamSink& sink_;
  std::string pending_;
  bool ended_ = false;
  bool got_content_ = false;
  std::optional<std::string> model_;
  std::optional<std::string> finish_reason_;
  std::optional<ResponseTimings> timings_;
};

// The longest event line kept; a longer one ends the stream as broken.
inline constexpr std::size_t kChatStreamLineLimit = 1u << 20;

}  // namespace ardvex::desktop
