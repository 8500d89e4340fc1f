#include "serve/chat_wait.hpp"

namespace ardvex::serve {

ChatWait wait_for_chat_item(Receiver<ChatEvent>& events, const ClientGone& client_gone) {
  while (true) {
    std::optional<ChatEvent> item;
    switch (events.recv_for(kClientCheckInterval, item)) {
      case RecvStatus::Ready:
        return std::move(*item);
      case RecvStatus::Closed:
        return ChannelEnded{};
      case RecvStatus::Timeout:
        break;
    }
    if (client_gone && client_gone()) {
      events.reset();
      return ClientLeft{};
    }
  }
}

ChatAnswer collect_chat_answer(Receiver<ChatEvent>& events, const ClientGone& client_gone) {
  std::string text;
  while (true) {
    ChatWait next = wait_for_chat_item(events, client_gone);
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
