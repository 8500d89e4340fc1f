// The channels between the route handlers and the inference worker: a
// bounded multi-producer queue of jobs, one-shot reply channels and the
// unbounded stream of a chat job.
//
// Invariants: items leave in the order they entered; a channel is closed for
// its receiver once every sender is gone and the buffered items are taken; a
// send fails (and the item is dropped) once the receiver is gone, so a
// producer learns that nobody listens. No operation holds the lock while it
// runs caller code.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace ardvex::serve {

enum class SendError { Full, Closed };
enum class RecvStatus { Ready, Timeout, Closed };

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap) {}
  std::mutex mutex;
  std::condition_variable readable;
  std::condition_variable writable;
  std::deque<T> items;
  std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;

  bool full() const { return capacity != 0 && items.size() >= capacity; }
};

}  // namespace detail

template <class T>
class Receiver;

// A sending end; copies count as more senders.
template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Waits for a free slot; fails only when the receiver is gone.
  bool send(T item) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return !state_->receiver_alive || !state_->full(); });
    if (!state_->receiver_alive) return false;
    state_->items.push_back(std::move(item));
    lock.unlock();
    state_->readable.notify_one();
    return true;
  }

  // Never waits.
  std::optional<SendError> try_send(T item) {
    if (!state_) return SendError::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return SendError::Closed;
    if (state_->full()) return SendError::Full;
    state_->items.push_back(std::move(item));
    lock.unlock();
    state_->readable.notify_one();
    return std::nullopt;
  }

  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

  // Drops this sending end now.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->readable.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Blocks for the next item; nothing once the channel is closed.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  // Waits at most `timeout`; `out` is set when the status is Ready.
  template <class Rep, class Period>
  RecvStatus recv_for(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
    out.reset();
    if (!state_) return RecvStatus::Closed;
    std::unique_lock lock(state_->mutex);
    if (!state_->readable.wait_for(lock, timeout,
                                   [&] { return !state_->items.empty() || state_->senders == 0; })) {
      return RecvStatus::Timeout;
    }
    out = take(lock);
    return out ? RecvStatus::Ready : RecvStatus::Closed;
  }

  // Items waiting now.
  std::size_t len() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

  // Gives up listening: later sends fail and waiting senders wake.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);  // destroyed outside the lock
    }
    state_->writable.notify_all();
    state_.reset();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    lock.unlock();
    state_->writable.notify_one();
    return item;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A reply that is sent at most once.
template <class T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(Sender<T> sender) : sender_(std::move(sender)) {}
  // False when nobody waits any more (or it was sent already).
  bool send(T value) {
    if (!sender_) return false;
    const bool ok = !sender_.try_send(std::move(value)).has_value();
    sender_.reset();
    return ok;
  }
  bool receiver_gone() const { return sender_.receiver_gone(); }

 private:
  Sender<T> sender_;
};

template <class T>
using OneShotReceiver = Receiver<T>;

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto [tx, rx] = make_channel<T>(1);
  return {OneShotSender<T>(std::move(tx)), std::move(rx)};
}

}  // namespace ardvex::serve
