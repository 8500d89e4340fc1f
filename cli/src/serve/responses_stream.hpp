// The body of a streamed Messages or Responses answer: the events of an
// event-stream builder, written as the worker's items arrive. The body owns
// the job's stream receiver; when the client goes away or the stream has
// ended, the receiver is dropped so the worker sees that nobody listens.
#pragma once

#include <cpp-httplib/httplib.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "serve/responses_sse.hpp"
#include "serve/worker_job.hpp"

namespace ardvex::serve {

// How often a waiting stream looks whether its client is still there.
inline constexpr auto kStreamClientCheck = std::chrono::milliseconds(250);

bool write_sse_events(httplib::DataSink& sink, const std::vector<SseEvent>& events);

// Stream has start(), push(const ChatEvent&), closed() and finished().
template <class Stream>
void answer_event_stream(httplib::Response& res, Receiver<ChatEvent> events, Stream stream) {
  struct State {
    Receiver<ChatEvent> events;
    Stream stream;
    bool started = false;
  };
  auto state = std::make_shared<State>(State{std::move(events), std::move(stream)});
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream",
      [state](size_t, httplib::DataSink& sink) {
        if (!state->started) {
          state->started = true;
          return write_sse_events(sink, state->stream.start());
        }
        while (true) {
          std::optional<ChatEvent> item;
          const auto status = state->events.recv_for(kStreamClientCheck, item);
          if (status == RecvStatus::Timeout) {
            if (sink.is_writable && !sink.is_writable()) return false;
            continue;
          }
          const auto out = status == RecvStatus::Ready ? state->stream.push(*item) : state->stream.closed();
          if (!write_sse_events(sink, out)) return false;
          if (state->stream.finished()) {
            state->events.reset();
            sink.done();
          }
          return true;
        }
      },
      [state](bool) { state->events.reset(); });
}

}  // namespace ardvex::serve
