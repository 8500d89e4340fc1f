// The memory that picture decodes in flight may take, shared by every request
// of the process. A decode reserves its bytes before it starts and gives them
// back when it ends; when the budget is spent, later decodes wait their turn
// in arrival order, for a bounded time, so that many large pictures at once
// are decoded a few at a time instead of all together.
//
// Invariants: the bytes reserved never exceed the capacity; a reservation
// larger than the whole capacity is cut to it, so it runs alone rather than
// never; a waiter that gives up leaves the queue at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>

namespace ardvex::http {

class DecodeBudget {
 public:
  explicit DecodeBudget(uint64_t capacity);
  DecodeBudget(const DecodeBudget&) = delete;
  DecodeBudget& operator=(const DecodeBudget&) = delete;

  // Bytes held until it is dropped.
  class Lease {
   public:
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    uint64_t bytes() const { return bytes_; }

   private:
    friend class DecodeBudget;
    Lease(DecodeBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeBudget* budget_;
    uint64_t bytes_;
  };

  // Reserves `bytes` (at most the capacity) once every earlier waiter has
  // been served and they fit; nothing when `wait` runs out first.
  std::optional<Lease> acquire(uint64_t bytes, std::chrono::milliseconds wait);

  uint64_t capacity() const { return capacity_; }
  uint64_t in_use() const;
  uint64_t peak() const;     // the most ever reserved at once
  uint64_t granted() const;  // reservations handed out so far
  size_t waiting() const;

 private:
  void release(uint64_t bytes);

  const uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::list<uint64_t> queue_;  // tickets of the waiters, oldest first
  uint64_t next_ticket_ = 0;
  uint64_t used_ = 0;
  uint64_t peak_ = 0;
  uint64_t granted_ = 0;
};

}  // namespace ardvex::http
