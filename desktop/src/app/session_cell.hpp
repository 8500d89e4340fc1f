// The stored history session of one conversation, as its writes see it.
// Turns are written one after another in the ordered lane; the first write
// of a conversation creates the session and fills the cell, and every later
// write reads it there, so quick turns whose earlier write has not answered
// yet still land in the same session. Starting over gives the conversation
// a new cell; writes queued for the old one keep the old one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace ardvex::desktop {

class SessionCell {
 public:
  SessionCell() = default;
  explicit SessionCell(std::int64_t stored) { slot_->id = stored; }

  // Callable from any thread.
  std::optional<std::int64_t> id() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->id;
  }
  void fill(std::int64_t stored) const {
    std::lock_guard lock(slot_->mutex);
    slot_->id = stored;
  }

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<std::int64_t> id;
  };
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace ardvex::desktop
