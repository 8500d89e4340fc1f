// The history of the chat and code conversations: the two lists of stored
// sessions, opening one into the live conversation, deleting one after the
// user confirmed it, and starting over. New chat keeps the stored session;
// Clear deletes it, and no write of a turn from before the Clear brings it
// back (writes and deletes run in the ordered lane, clear_mark.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/conversation_run.hpp"

namespace ardvex::desktop {

class Frame;

// The most sessions one list holds.
inline constexpr std::int64_t kHistoryListLimit = 50;

// Both lists, once at start.
void load_conversation_histories(Frame& frame);
// The list of the page's conversation (or of `conversation`); only the
// newest read's answer applies.
void spawn_refresh_history_list(Frame& frame);
void spawn_refresh_history_list(Frame& frame, Conversation conversation);
// A list read's answer: replaces the list while `generation` is still the
// newest read of that conversation's list.
void apply_history_list(Frame& frame, Conversation conversation, Counter generation,
                        std::vector<history::HistorySessionSummary> list);

// Deletes a stored session (none: nothing) in the ordered lane, after the
// history writes queued before it, then reads the list again.
void spawn_delete_history_session(Frame& frame, Conversation conversation,
                                  std::optional<std::int64_t> session_id);

void toggle_history_panel(Frame& frame);
// New chat starts over and keeps the old conversation in the history;
// Clear starts over and deletes the stored session of the old one.
void start_new_conversation(Frame& frame);
void clear_conversation(Frame& frame);
void open_stored_conversation(Frame& frame, std::int64_t session_id);
// The row's "✕" asks first; the confirmation deletes.
void request_delete_conversation(Frame& frame, std::int64_t session_id);
void cancel_delete_conversation(Frame& frame);
void delete_stored_conversation(Frame& frame, std::int64_t session_id);

// One message per stored message with a non-empty text, in stored order.
std::vector<ChatMessage> messages_from_history_session(const history::HistorySessionDetail& session);

}  // namespace ardvex::desktop
