#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace dbc::worker {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<T> queue;        // guarded by mu
  bool sender_open = true;    // guarded by mu
  bool receiver_open = true;  // guarded by mu
};

}  // namespace detail

// The sending end of an unbounded FIFO channel with one sender and one receiver. Sending never
// blocks; it fails once the receiver is gone. Destroying the sender closes the channel.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) = delete;
  ~Sender() { close(); }

  // Returns false, dropping the value, when the receiver is gone.
  bool send(T value) {
    {
      std::lock_guard lock(state_->mu);
      if (!state_->receiver_open)
        return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  void close() {
    if (!state_)
      return;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_open = false;
    }
    state_->ready.notify_one();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end. Destroying it makes further sends fail.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() {
    if (!state_)
      return;
    std::lock_guard lock(state_->mu);
    state_->receiver_open = false;
    state_->queue.clear();
  }

  // Blocks until a value arrives; nothing once the sender is gone and the queue is empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mu);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || !state_->sender_open; });
    return pop_locked();
  }

  // Never blocks: the oldest waiting value, if any.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mu);
    return pop_locked();
  }

 private:
  std::optional<T> pop_locked() {
    if (state_->queue.empty())
      return std::nullopt;
    std::optional<T> value(std::move(state_->queue.front()));
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace dbc::worker
