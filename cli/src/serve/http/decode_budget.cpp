#include "serve/http/decode_budget.hpp"

#include <algorithm>

namespace ardvex::http {

DecodeBudget::DecodeBudget(uint64_t capacity) : capacity_(capacity) {}

DecodeBudget::Lease::Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
  other.budget_ = nullptr;
}

DecodeBudget::Lease::~Lease() {
  if (budget_ != nullptr) budget_->release(bytes_);
}

std::optional<DecodeBudget::Lease> DecodeBudget::acquire(uint64_t bytes, std::chrono::milliseconds wait) {
  bytes = std::min(bytes, capacity_);
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  queue_.push_back(ticket);
  const auto my_turn = [&] { return queue_.front() == ticket && used_ + bytes <= capacity_; };
  if (!changed_.wait_for(lock, wait, my_turn)) {
    queue_.remove(ticket);
    // The one behind may now be at the front and fit.
    changed_.notify_all();
    return std::nullopt;
  }
  queue_.pop_front();
  used_ += bytes;
  peak_ = std::max(peak_, used_);
  ++granted_;
  changed_.notify_all();
  return Lease(this, bytes);
}

void DecodeBudget::release(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
  }
  changed_.notify_all();
}

uint64_t DecodeBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return used_;
}

uint64_t DecodeBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

uint64_t DecodeBudget::granted() const {
  std::lock_guard lock(mutex_);
  return granted_;
}

size_t DecodeBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace ardvex::http
