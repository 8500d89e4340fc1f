#include "app/conversation_run.hpp"

#include <QPointer>
#include <thread>

#include "app/background.hpp"
#include "app/engine_status.hpp"
#include "app/capability_workspace.hpp"
#include "app/conversation_history.hpp"
#include "app/model_routing.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/history_recorders.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {

namespace {

struct ReplyJob {
  std::uint16_t port = 0;
  std::string model;
  std::vector<ChatMessage> messages;
  // The engine on the port is not known to be ours: nothing is sent, the
  // reply says why.
  std::optional<std::string> refused;
};

// Every event goes to the UI side unchanged; the stop flag closes the
// request early.
void run_reply_thread(QPointer<UpdateFrame> frame, ReplyJob job, std::shared_ptr<ReplyRun> run) {
  const auto post = [&](ChatStreamEvent event) {
    post_to_frame(frame, [run, event = std::move(event)](Frame& f) mutable {
      apply_reply_event(f, *run, std::move(event));
    });
  };
  if (job.refused) {
    post(ChatStreamError{std::move(*job.refused)});
  } else {
    ChatStreamCall call{std::move(job.model), std::move(job.messages), std::nullopt, run->stop.get()};
    stream_chat_completion_at(job.port, call, post);
  }
  post_to_frame(frame, [run](Frame& f) { finish_reply(f, *run); });
}

struct TurnRecord {
  Conversation conversation = Conversation::Chat;
  Counter generation = 0;
  SessionCell session;
  std::string model;
  std::string user;
  std::string reply;
};

// Writes one turn to the history off the UI thread, into the conversation's
// session: the cell says which, and the first write fills it. In the ordered
// lane, so that every turn of a conversation reads the cell after the writes
// before it, and a Clear's delete comes after them.
void spawn_turn_record(Frame& frame, TurnRecord turn) {
  const Conversation conversation = turn.conversation;
  const Counter generation = turn.generation;
  run_in_order_in_background(
      frame.owner(),
      [cleared = conversation_fields(frame.state().workspace, conversation).cleared.handle(),
       turn = std::move(turn)]() -> bool {
        if (ClearMark::cleared_since(*cleared, turn.generation)) return false;
        const std::optional<int64_t> session = turn.session.id();
        const std::optional<int64_t> written = record_conversation_turn(
            session, conversation_kind(turn.conversation), turn.model, turn.user, turn.reply);
        if (written && !session) turn.session.fill(*written);
        return written.has_value();
      },
      [conversation, generation](Frame& f, bool written) {
        if (written) apply_recorded_turn(f, conversation, generation);
      });
}

}  // namespace

Conversation conversation_on_page(const DesktopPage& page) {
  return page.kind == PageKind::Capability && page.tab == CapabilityTab::Code ? Conversation::Code
                                                                              : Conversation::Chat;
}

const char* conversation_kind(Conversation conversation) {
  return conversation == Conversation::Code ? "code" : "chat";
}

CapabilityKind conversation_capability(Conversation conversation) {
  return conversation == Conversation::Code ? CapabilityKind::CodeAgent : CapabilityKind::Chat;
}

ConversationFields conversation_fields(WorkspaceState& w, Conversation conversation) {
  if (conversation == Conversation::Code)
    return {w.code_messages, w.code_busy,    w.code_truncated,          w.code_timings, w.code_generation,
            w.code_session,  w.code_history, w.code_history_generation, w.code_stop,    w.code_cleared};
  return {w.chat_messages, w.chat_busy,    w.chat_truncated,          w.chat_timings, w.chat_generation,
          w.chat_session,  w.chat_history, w.chat_history_generation, w.chat_stop,    w.chat_cleared};
}

ConversationView conversation_view(const WorkspaceState& w, Conversation conversation) {
  if (conversation == Conversation::Code)
    return {w.code_messages, w.code_busy, w.code_truncated, w.code_timings, w.code_history};
  return {w.chat_messages, w.chat_busy, w.chat_truncated, w.chat_timings, w.chat_history};
}

bool send_chat_message(Frame& frame, std::string text) {
  Desktop& desktop = frame.state();
  const Conversation conversation = conversation_on_page(desktop.page);
  ConversationFields c = conversation_fields(desktop.workspace, conversation);
  if (c.busy) return false;
  c.truncated = false;
  const CapabilityKind kind = conversation_capability(conversation);
  if (!capability_has_model(desktop, kind)) {
    open_model_gate(desktop, kind);
    frame.rerender();
    return false;
  }
  c.messages.push_back(ChatMessage{ChatRole::User, text});
  c.busy = true;
  c.timings.reset();
  desktop.workspace.conversation_scroll_to_end = true;
  frame.rerender();

  auto run = std::make_shared<ReplyRun>();
  run->conversation = conversation;
  run->generation = c.generation;
  run->model = model_for_capability(desktop, kind);
  run->user_text = std::move(text);
  run->stop = c.stop.arm();
  ReplyJob job{desktop.engine.engine_port, run->model, c.messages, engine_request_refusal(desktop.engine)};
  std::thread(run_reply_thread, QPointer<UpdateFrame>(&frame.owner()), std::move(job), std::move(run))
      .detach();
  return true;
}

void send_chat_input(Frame& frame) {
  std::string text = frame.state().workspace.chat_input;
  if (trim_unicode_ws(text).empty()) return;
  if (send_chat_message(frame, std::move(text))) {
    frame.state().workspace.chat_input.clear();
    frame.rerender();
  }
}

void continue_chat_reply(Frame& frame) {
  send_chat_message(frame, std::string(translate_ui_key("cap.chat.continue_prompt")));
}

void retry_cut_reply(Frame& frame) {
  const Conversation conversation = conversation_on_page(frame.state().page);
  ConversationFields c = conversation_fields(frame.state().workspace, conversation);
  if (c.busy || c.messages.size() < 2) return;
  const ChatMessage& reply = c.messages.back();
  const ChatMessage& asked = c.messages[c.messages.size() - 2];
  if (reply.role != ChatRole::Assistant || reply.end != ReplyEnd::Cut || asked.role != ChatRole::User) return;
  // The question is asked again in place of the cut answer; when it cannot
  // be sent (no model, say) both stay as they were.
  std::vector<ChatMessage> kept(c.messages.end() - 2, c.messages.end());
  c.messages.resize(c.messages.size() - 2);
  if (!send_chat_message(frame, kept.front().content))
    c.messages.insert(c.messages.end(), kept.begin(), kept.end());
}

void stop_reply(Frame& frame) {
  const Conversation conversation = conversation_on_page(frame.state().page);
  ConversationFields c = conversation_fields(frame.state().workspace, conversation);
  const bool was_busy = c.busy;
  ++c.generation;
  c.busy = false;
  c.stop.request();
  frame.rerender();
  // A stopped reply stays on screen as far as it came, marked as stopped;
  // the history keeps finished turns only, so it is not recorded.
  if (!was_busy) return;
  if (!c.messages.empty() && c.messages.back().role == ChatRole::Assistant && c.messages.back().end == ReplyEnd::Whole)
    c.messages.back().end = ReplyEnd::Stopped;
}

void apply_reply_event(Frame& frame, ReplyRun& run, ChatStreamEvent event) {
  ConversationFields c = conversation_fields(frame.state().workspace, run.conversation);
  if (c.generation != run.generation) {
    run.stop->store(true);
    return;
  }
  if (auto* delta = std::get_if<ChatStreamDelta>(&event)) {
    run.full_text += delta->text;
    if (!run.assistant_started) {
      c.messages.push_back(ChatMessage{ChatRole::Assistant, delta->text});
      run.assistant_started = true;
    } else if (!c.messages.empty()) {
      c.messages.back().content += delta->text;
    }
    frame.rerender();
  } else if (auto* done = std::get_if<ChatStreamDone>(&event)) {
    run.reported_model = done->model;
    run.truncated = done->truncated;
    run.timings = done->timings;
  } else {
    run.error_seen = true;
    std::string& reason = std::get<ChatStreamError>(event).message;
    // A reply the engine cut keeps what it had written, marked with why.
    if (run.assistant_started && !c.messages.empty() && !trim_unicode_ws(run.full_text).empty()) {
      c.messages.back().end = ReplyEnd::Cut;
      c.messages.back().cut_reason = std::move(reason);
      frame.rerender();
      return;
    }
    std::string line = "⚠ " + reason;
    if (!run.assistant_started) {
      c.messages.push_back(ChatMessage{ChatRole::Assistant, std::move(line)});
      run.assistant_started = true;
    } else if (!c.messages.empty()) {
      c.messages.back().content = std::move(line);
    }
    frame.rerender();
  }
}

void finish_reply(Frame& frame, ReplyRun& run) {
  WorkspaceState& w = frame.state().workspace;
  ConversationFields c = conversation_fields(w, run.conversation);
  if (c.generation != run.generation) return;
  c.busy = false;
  c.truncated = run.truncated && !run.error_seen;
  c.timings = run.error_seen ? std::nullopt : run.timings;
  w.conversation_scroll_to_end = true;
  frame.rerender();
  if (run.error_seen || trim_unicode_ws(run.full_text).empty()) return;
  spawn_turn_record(frame, {run.conversation, run.generation, c.session,
                            run.reported_model.value_or(run.model), run.user_text, run.full_text});
}

void apply_recorded_turn(Frame& frame, Conversation conversation, Counter generation) {
  // A turn of a conversation since started over: its list is another's.
  if (conversation_fields(frame.state().workspace, conversation).generation == generation)
    spawn_refresh_history_list(frame, conversation);
}

}  // namespace ardvex::desktop
