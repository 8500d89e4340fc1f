// How the chat-style routes wait on their job: item by item, looking every
// quarter second whether the client is still connected, so that a client
// who gives up frees the single worker. Leaving drops the job's receiver;
// the worker then skips the job, or stops at its next piece.
//
// Invariants: after ClientGone the receiver is reset and nothing more is
// read; a streamed answer commits its status only once the first item is
// known, so a failure before generation gets the same status and body as
// the non-streamed request.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "serve/worker/job.hpp"

namespace ardvex::serve {

// How often a waiting handler or stream looks whether its client is still there.
inline constexpr auto kClientCheckInterval = std::chrono::milliseconds(250);

// True once the client's connection is gone.
using ClientGone = std::function<bool()>;

struct ChannelEnded {};  // the worker dropped the stream without Done or Failed
struct ClientLeft {};

// The next item, or why there is none.
using ChatWait = std::variant<ChatEvent, ChannelEnded, ClientLeft>;
ChatWait wait_for_chat_item(Receiver<ChatEvent>& events, const ClientGone& client_gone);

// What the job streamed, collected for a non-streamed answer.
struct CollectedChat {
  std::string text;
  ChatDone done;
};
using ChatAnswer = std::variant<CollectedChat, WorkerError, ChannelEnded, ClientLeft>;
ChatAnswer collect_chat_answer(Receiver<ChatEvent>& events, const ClientGone& client_gone);

}  // namespace ardvex::serve
