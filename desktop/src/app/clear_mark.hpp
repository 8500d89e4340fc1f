// The last Clear of a conversation, as its history writes see it. Clear sets
// the mark to the conversation's generation of that moment on the UI thread;
// a turn's write from an earlier generation reads it in the ordered lane when
// it starts and is dropped, so a late write cannot bring a cleared chat back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace ardvex::desktop {

class ClearMark {
 public:
  void set(std::uint64_t generation) { mark_->store(generation); }
  // Whether a Clear came after a turn of `generation`; callable from any
  // thread through the handle.
  static bool cleared_since(const std::atomic<std::uint64_t>& mark, std::uint64_t generation) {
    return mark.load() > generation;
  }
  std::shared_ptr<const std::atomic<std::uint64_t>> handle() const { return mark_; }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> mark_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace ardvex::desktop
