// Runs an answer's whole event stream the way its route does: start, every
// item, then the channel's end. A stream must have finished by then and must
// ignore anything pushed later.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "serve/responses/sse.hpp"
#include "serve/worker/job.hpp"

namespace ardvex::serve::test {

template <class Stream>
std::vector<SseEvent> run_whole_stream(Stream& stream, const std::vector<ChatEvent>& items) {
  auto events = stream.start();
  for (const auto& item : items) {
    for (auto& e : stream.push(item)) events.push_back(std::move(e));
  }
  for (auto& e : stream.closed()) events.push_back(std::move(e));
  EXPECT_TRUE(stream.finished());
  EXPECT_TRUE(stream.push(ChatText{"late"}).empty());
  return events;
}

}  // namespace ardvex::serve::test
