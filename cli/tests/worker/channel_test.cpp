// The job queue and reply channels.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "serve/worker/channel.hpp"

namespace ardvex::serve {
namespace {

TEST(ServeWorkerChannel, BoundedQueueKeepsOrderAndRefusesWhenFull) {
  auto [tx, rx] = make_channel<int>(3);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(tx.try_send(i).has_value());
  EXPECT_EQ(tx.try_send(99), SendError::Full);
  EXPECT_EQ(rx.len(), 3u);

  // A waiting send completes once the receiver takes an item.
  std::thread producer([sender = tx]() mutable { EXPECT_TRUE(sender.send(3)); });
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rx.recv(), i);
  producer.join();

  // Closed for the receiver once every sender (the copy included) is gone.
  tx.reset();
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(ServeWorkerChannel, SendsFailOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::string>(1);
  ASSERT_FALSE(tx.try_send("queued").has_value());
  // A sender blocked on a full queue wakes up and fails when the receiver leaves.
  std::thread blocked([&tx = tx] { EXPECT_FALSE(tx.send("late")); });
  rx.reset();
  blocked.join();
  EXPECT_EQ(tx.try_send("x"), SendError::Closed);
  EXPECT_TRUE(tx.receiver_gone());
}

TEST(ServeWorkerChannel, OneShotAnswersOnceAndTellsAboutADroppedEnd) {
  struct Case {
    const char* name;
    bool drop_receiver;
    bool send;
    bool delivered;
    RecvStatus status;
  };
  const Case cases[] = {
      {"answered", false, true, true, RecvStatus::Ready},
      {"sender dropped unanswered", false, false, false, RecvStatus::Closed},
      {"receiver gone", true, true, false, RecvStatus::Closed},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = make_oneshot<int>();
    if (c.drop_receiver) rx.reset();
    EXPECT_EQ(tx.receiver_gone(), c.drop_receiver) << c.name;
    if (c.send) {
      EXPECT_EQ(tx.send(7), c.delivered) << c.name;
      EXPECT_FALSE(tx.send(8)) << c.name;  // at most once
    }
    { auto dropped = std::move(tx); }
    std::optional<int> out;
    EXPECT_EQ(rx.recv_for(std::chrono::seconds(30), out), c.status) << c.name;
    EXPECT_EQ(out.has_value(), c.delivered) << c.name;
  }
}

TEST(ServeWorkerChannel, UnboundedStreamNeverRefuses) {
  auto [tx, rx] = make_channel<int>(0);
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(tx.try_send(i).has_value());
  tx.reset();
  int expected = 0;
  while (auto v = rx.recv()) EXPECT_EQ(*v, expected++);
  EXPECT_EQ(expected, 1000);
}

}  // namespace
}  // namespace ardvex::serve
