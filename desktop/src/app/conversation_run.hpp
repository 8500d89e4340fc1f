// The chat and code-agent conversations: a message sends the whole
// conversation as one streamed request from a plain thread, the reply grows
// in place on the UI thread, and a finished turn goes into the history
// store under the conversation's session. The page decides the
// conversation: the code tab holds the code agent's, every other page the
// chat's. Stop closes the request so the engine's worker is free at once.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"
#include "app/session_cell.hpp"
#include "serve/chat_stream.hpp"

namespace ardvex::desktop {

class Frame;

enum class Conversation : uint8_t { Chat, Code };

Conversation conversation_on_page(const DesktopPage& page);
// "chat" or "code": the history kind and the prefix of a message's ids.
const char* conversation_kind(Conversation conversation);
CapabilityKind conversation_capability(Conversation conversation);

// The fields of one conversation.
struct ConversationFields {
  std::vector<ChatMessage>& messages;
  bool& busy;
  bool& truncated;
  std::optional<ResponseTimings>& timings;
  Counter& generation;
  SessionCell& session;
  std::vector<history::HistorySessionSummary>& history;
  Counter& history_generation;
  StreamStop& stop;
  ClearMark& cleared;
};
ConversationFields conversation_fields(WorkspaceState& workspace, Conversation conversation);

// The same fields, read only (views).
struct ConversationView {
  const std::vector<ChatMessage>& messages;
  bool busy;
  bool truncated;
  const std::optional<ResponseTimings>& timings;
  const std::vector<history::HistorySessionSummary>& history;
};
ConversationView conversation_view(const WorkspaceState& workspace, Conversation conversation);

// What a reply keeps on the UI thread; the thread only reads `stop`.
struct ReplyRun {
  Conversation conversation = Conversation::Chat;
  Counter generation = 0;
  std::string model;
  std::string user_text;
  std::string full_text;
  bool assistant_started = false;
  std::optional<std::string> reported_model;
  bool truncated = false;
  std::optional<ResponseTimings> timings;
  bool error_seen = false;
  std::shared_ptr<std::atomic<bool>> stop;
};

// Appends `text` to the page's conversation and streams the reply; false
// when no run started (busy, or no model: then the gate opens).
bool send_chat_message(Frame& frame, std::string text);
// The composer: nothing for a blank text; emptied when the message went.
void send_chat_input(Frame& frame);
void continue_chat_reply(Frame& frame);
void stop_reply(Frame& frame);
// Asks the question of a reply the engine cut again, in its place.
void retry_cut_reply(Frame& frame);

void apply_reply_event(Frame& frame, ReplyRun& run, ChatStreamEvent event);
void finish_reply(Frame& frame, ReplyRun& run);
// A turn of `generation` was written: the list shows it.
void apply_recorded_turn(Frame& frame, Conversation conversation, Counter generation);

}  // namespace ardvex::desktop
