#include "app/conversation_history.hpp"

#include <string>
#include <utility>

#include "app/background.hpp"
#include "serve/history_recorders.hpp"

namespace ardvex::desktop {

namespace {

// New, clear and deleting the open session: the conversation starts over
// and anything of the old one still in flight is dropped.
void reset_conversation(WorkspaceState& w, Conversation conversation) {
  w.expanded_reasoning.clear();
  ConversationFields c = conversation_fields(w, conversation);
  ++c.generation;
  c.stop.request();
  c.truncated = false;
  c.timings.reset();
  c.busy = false;
  c.messages.clear();
  c.session = SessionCell{};
}

// Clear and deleting the open session: no write of the old turns may
// bring the conversation back, and the delete runs after the writes queued
// before it, taking the session the first of them made.
void forget_conversation(Frame& frame, Conversation conversation) {
  WorkspaceState& w = frame.state().workspace;
  const SessionCell stored = conversation_fields(w, conversation).session;
  reset_conversation(w, conversation);
  ConversationFields c = conversation_fields(w, conversation);
  c.cleared.set(c.generation);
  run_in_order_in_background(
      frame.owner(),
      [stored] {
        if (const auto id = stored.id()) open_history_and_delete_session(*id);
        return true;
      },
      [conversation](Frame& f, bool) { spawn_refresh_history_list(f, conversation); });
}

}  // namespace

std::vector<ChatMessage> messages_from_history_session(const history::HistorySessionDetail& session) {
  std::vector<ChatMessage> messages;
  for (const history::HistoryMessageRow& message : session.messages) {
    for (const history::HistoryArtifactRow& artifact : message.artifacts) {
      if (artifact.kind != "text" || !artifact.content || artifact.content->empty()) continue;
      messages.push_back(
          ChatMessage{message.role == history::HistoryRole::User ? ChatRole::User : ChatRole::Assistant,
                      *artifact.content});
      break;
    }
  }
  return messages;
}

void load_conversation_histories(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  const std::pair generations{++w.chat_history_generation, ++w.code_history_generation};
  run_in_background(
      frame.owner(),
      [] {
        return std::make_pair(open_history_and_list_sessions("chat", kHistoryListLimit),
                              open_history_and_list_sessions("code", kHistoryListLimit));
      },
      [generations](Frame& f, auto lists) {
        apply_history_list(f, Conversation::Chat, generations.first, std::move(lists.first));
        apply_history_list(f, Conversation::Code, generations.second, std::move(lists.second));
      });
}

void spawn_refresh_history_list(Frame& frame) {
  spawn_refresh_history_list(frame, conversation_on_page(frame.state().page));
}

void spawn_refresh_history_list(Frame& frame, Conversation conversation) {
  const Counter generation = ++conversation_fields(frame.state().workspace, conversation).history_generation;
  run_in_background(
      frame.owner(),
      [kind = std::string(conversation_kind(conversation))] {
        return open_history_and_list_sessions(kind, kHistoryListLimit);
      },
      [conversation, generation](Frame& f, std::vector<history::HistorySessionSummary> list) {
        apply_history_list(f, conversation, generation, std::move(list));
      });
}

void apply_history_list(Frame& frame, Conversation conversation, Counter generation,
                        std::vector<history::HistorySessionSummary> list) {
  ConversationFields c = conversation_fields(frame.state().workspace, conversation);
  if (c.history_generation != generation) return;
  c.history = std::move(list);
  frame.rerender();
}

void spawn_delete_history_session(Frame& frame, Conversation conversation,
                                  std::optional<std::int64_t> session_id) {
  run_in_order_in_background(
      frame.owner(),
      [session_id] {
        if (session_id) open_history_and_delete_session(*session_id);
        return true;
      },
      [conversation](Frame& f, bool) { spawn_refresh_history_list(f, conversation); });
}

void toggle_history_panel(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  w.history_panel_open = !w.history_panel_open;
  w.history_delete_confirm.reset();
  if (w.history_panel_open) spawn_refresh_history_list(frame);
  frame.rerender();
}

void start_new_conversation(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  reset_conversation(w, conversation_on_page(frame.state().page));
  w.history_panel_open = false;
  w.history_delete_confirm.reset();
  spawn_refresh_history_list(frame);
  frame.rerender();
}

void clear_conversation(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  const Conversation conversation = conversation_on_page(frame.state().page);
  // Unlike a new chat, Clear takes the stored session with it.
  forget_conversation(frame, conversation);
  w.history_panel_open = false;
  w.history_delete_confirm.reset();
  frame.rerender();
}

void open_stored_conversation(Frame& frame, std::int64_t session_id) {
  WorkspaceState& w = frame.state().workspace;
  const Conversation conversation = conversation_on_page(frame.state().page);
  w.expanded_reasoning.clear();
  ConversationFields c = conversation_fields(w, conversation);
  const Counter generation = ++c.generation;
  c.stop.request();
  c.truncated = false;
  c.timings.reset();
  c.busy = true;
  w.history_panel_open = false;
  w.history_delete_confirm.reset();
  frame.rerender();
  // The session is read and turned into messages off the UI thread: a long
  // one is thousands of texts.
  run_in_background(
      frame.owner(),
      [session_id]() -> std::optional<std::vector<ChatMessage>> {
        const auto session = open_history_and_get_session(session_id);
        if (!session) return std::nullopt;
        return messages_from_history_session(*session);
      },
      [conversation, generation, session_id](Frame& f, std::optional<std::vector<ChatMessage>> messages) {
        const auto generation_of = [conversation](const Desktop& d) {
          return conversation == Conversation::Code ? d.workspace.code_generation
                                                    : d.workspace.chat_generation;
        };
        apply_if_current(f, generation_of, generation, [&](Frame& g) {
          WorkspaceState& now = g.state().workspace;
          ConversationFields fields = conversation_fields(now, conversation);
          if (messages) {
            fields.messages = std::move(*messages);
            fields.session = SessionCell(session_id);
          }
          fields.busy = false;
          now.conversation_scroll_to_end = true;
          g.rerender();
        });
      });
}

void request_delete_conversation(Frame& frame, std::int64_t session_id) {
  frame.state().workspace.history_delete_confirm = session_id;
  frame.rerender();
}

void cancel_delete_conversation(Frame& frame) {
  frame.state().workspace.history_delete_confirm.reset();
  frame.rerender();
}

void delete_stored_conversation(Frame& frame, std::int64_t session_id) {
  WorkspaceState& w = frame.state().workspace;
  const Conversation conversation = conversation_on_page(frame.state().page);
  if (conversation_fields(w, conversation).session.id() == session_id) {
    forget_conversation(frame, conversation);
  } else {
    spawn_delete_history_session(frame, conversation, session_id);
  }
  w.history_delete_confirm.reset();
  frame.rerender();
}

}  // namespace ardvex::desktop
