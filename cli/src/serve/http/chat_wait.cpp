#include "serve/http/chat_wait.hpp"

namespace ardvex::serve {

namespace {

using Clock = std::chrono::steady_clock;

// Looks at the client on a clock, not only when the worker is quiet: a job
// that streams pieces faster than the interval would otherwise never be
// checked. `next_check` carries the schedule across items.
ChatWait wait_item(Receiver<ChatEvent>& events, const ClientGone& client_gone,
                   Clock::time_point& next_check) {
  while (true) {
    std::optional<ChatEvent> item;
    const RecvStatus status = events.recv_for(kClientCheckInterval, item);
    if (status == RecvStatus::Closed) return ChannelEnded{};
    const auto now = Clock::now();
    if (status == RecvStatus::Timeout || now >= next_check) {
      next_check = now + kClientCheckInterval;
      if (client_gone && client_gone()) {
        events.reset();
        return ClientLeft{};
      }
    }
    if (status == RecvStatus::Ready) return std::move(*item);
  }
}

}  // namespace

ChatWait wait_for_chat_item(Receiver<ChatEvent>& events, const ClientGone& client_gone) {
  Clock::time_point next_check = Clock::now() + kClientCheckInterval;
  return wait_item(events, client_gone, next_check);
}

ChatAnswer collect_chat_answer(Receiver<ChatEvent>& events, const ClientGone& client_gone) {
  Clock::time_point next_check = Clock::now() + kClientCheckInterval;
  std::string text;
  while (true) {
    ChatWait next = wait_item(events, client_gone, next_check);
    if (std::holds_alternative<ChannelEnded>(next)) return ChannelEnded{};
    if (std::holds_alternative<ClientLeft>(next)) return ClientLeft{};
    ChatEvent& item = std::get<ChatEvent>(next);
    if (auto* piece = std::get_if<ChatText>(&item)) {
      text += piece->text;
    } else if (auto* failed = std::get_if<WorkerError>(&item)) {
      return std::move(*failed);
    } else if (auto* done = std::get_if<ChatDone>(&item)) {
      return CollectedChat{std::move(text), std::move(*done)};
    }
  }
}

}  // namespace ardvex::serve
