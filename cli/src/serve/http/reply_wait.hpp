// Waiting for the one reply of a worker job while the client may leave: the
// client is looked at every kClientCheckInterval, and once it is gone the
// receiver is dropped, which tells the worker to give the job up.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "serve/http/chat_wait.hpp"
#include "serve/worker/channel.hpp"

namespace ardvex::serve {

enum class ReplyWait { Ready, Timeout, Closed, ClientLeft };

template <class T, class Rep, class Period>
ReplyWait wait_for_reply(Receiver<T>& answer, std::chrono::duration<Rep, Period> limit,
                         const ClientGone& client_gone, std::optional<T>& out) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return ReplyWait::Timeout;
    const auto slice = std::min<Clock::duration>(kClientCheckInterval, deadline - now);
    const RecvStatus status = answer.recv_for(slice, out);
    if (status == RecvStatus::Ready) return ReplyWait::Ready;
    if (status == RecvStatus::Closed) return ReplyWait::Closed;
    if (client_gone && client_gone()) {
      answer.reset();
      return ReplyWait::ClientLeft;
    }
  }
}

}  // namespace ardvex::serve
