// The byte budget shared by picture decodes: reservations add up to at most
// the capacity, waiters are served in arrival order, a waiter that runs out
// of time gets nothing and leaves the queue, and one larger than the whole
// budget still runs, alone.
#include "serve/http/decode_budget.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ardvex::http {
namespace {

using namespace std::chrono_literals;

// Guards against a waiter that is never served; not a timing check.
constexpr auto kHangGuard = 60s;

void wait_for_waiters(const DecodeBudget& budget, size_t n) {
  while (budget.waiting() != n) std::this_thread::sleep_for(1ms);
}

TEST(ServeApiDecodeBudget, ReservationsAddUpToTheCapacity) {
  DecodeBudget budget(100);
  auto a = budget.acquire(60, 0ms);
  ASSERT_TRUE(a.has_value());
  auto b = budget.acquire(40, 0ms);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(budget.in_use(), 100u);
  EXPECT_FALSE(budget.acquire(1, 20ms).has_value());  // full: the wait runs out
  EXPECT_EQ(budget.waiting(), 0u);
  a.reset();
  EXPECT_EQ(budget.in_use(), 40u);
  auto c = budget.acquire(60, 0ms);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(budget.peak(), 100u);
  EXPECT_EQ(budget.granted(), 3u);
}

TEST(ServeApiDecodeBudget, LargerThanTheCapacityRunsAlone) {
  DecodeBudget budget(100);
  auto small = budget.acquire(10, 0ms);
  ASSERT_TRUE(small.has_value());
  auto big = std::async(std::launch::async, [&] { return budget.acquire(1000, kHangGuard); });
  wait_for_waiters(budget, 1);
  small.reset();
  auto lease = big.get();
  ASSERT_TRUE(lease.has_value());
  EXPECT_EQ(lease->bytes(), 100u);
  EXPECT_EQ(budget.in_use(), 100u);
  lease.reset();
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ServeApiDecodeBudget, WaitersAreServedInArrivalOrder) {
  DecodeBudget budget(100);
  auto held = budget.acquire(100, 0ms);
  ASSERT_TRUE(held.has_value());
  std::mutex mutex;
  std::vector<int> order;
  // The first waiter needs everything; the second would fit sooner but must
  // not overtake it.
  auto first = std::async(std::launch::async, [&] {
    auto lease = budget.acquire(100, kHangGuard);
    std::lock_guard lock(mutex);
    order.push_back(1);
    return lease.has_value();
  });
  wait_for_waiters(budget, 1);
  auto second = std::async(std::launch::async, [&] {
    auto lease = budget.acquire(10, kHangGuard);
    std::lock_guard lock(mutex);
    order.push_back(2);
    return lease.has_value();
  });
  wait_for_waiters(budget, 2);
  held.reset();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(budget.in_use(), 0u);
}

TEST(ServeApiDecodeBudget, AWaiterThatGivesUpLetsTheNextOneIn) {
  DecodeBudget budget(100);
  auto held = budget.acquire(50, 0ms);
  ASSERT_TRUE(held.has_value());
  // At the front, needing more than is left: it times out while the one
  // behind it, which fits, waits on it.
  auto impatient = std::async(std::launch::async, [&] { return budget.acquire(100, 200ms).has_value(); });
  wait_for_waiters(budget, 1);
  auto patient = std::async(std::launch::async, [&] { return budget.acquire(50, kHangGuard).has_value(); });
  EXPECT_FALSE(impatient.get());
  EXPECT_TRUE(patient.get());
  EXPECT_EQ(budget.waiting(), 0u);
}

}  // namespace
}  // namespace ardvex::http
