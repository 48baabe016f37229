/*
 * Tracks and runs the row counts owed for a catalog. CountSlot keeps, under one mutex, the stop
 * signal of the newest catalog's counts together with that catalog's id. The worker arms and
 * disarms the slot, and the UI thread stops through it. ParallelCount splits the tables into
 * batches of kBatch and starts up to kMaxConnections threads. Each thread opens its own sibling
 * connection and claims batches through the atomic next_ cursor, and whichever thread finishes
 * last posts the single RowCounts reply.
 */
#include "worker/row_counting.h"

#include <pthread.h>

#include <algorithm>
#include <span>
#include <system_error>

namespace dbc::worker {

// Replaces any earlier id and signal outright; the previous catalog's signal is simply dropped
// from the slot.
void CountSlot::arm(std::uint64_t catalog_id, std::shared_ptr<engines::StopSignal> stop) {
  std::lock_guard lock(mu_);
  catalog_id_ = catalog_id;
  signal_ = std::move(stop);
}

// Clears only when the id matches, so a late disarm for an older catalog cannot clear the slot
// armed for a newer one.
void CountSlot::disarm(std::uint64_t catalog_id) {
  std::lock_guard lock(mu_);
  if (catalog_id_ == catalog_id) {
    catalog_id_ = 0;
    signal_.reset();
  }
}

bool CountSlot::stop(std::uint64_t catalog_id) {
  std::shared_ptr<engines::StopSignal> signal;
  {
    std::lock_guard lock(mu_);
    // Id 0 is what a disarmed slot holds, so it never names live counts.
    if (catalog_id == 0 || catalog_id_ != catalog_id)
      return false;
    signal = signal_;
  }
  // The signal was copied under the lock, so stop() runs without holding mu_.
  signal->stop();
  return true;
}

std::shared_ptr<engines::StopSignal> CountSlot::owed() {
  std::lock_guard lock(mu_);
  return signal_;
}

void CountSlot::stop_owed() {
  if (std::shared_ptr<engines::StopSignal> signal = owed())
    signal->stop();
}

void CountSlot::cut_off_owed() {
  if (std::shared_ptr<engines::StopSignal> signal = owed())
    signal->cut_off();
}

ParallelCount::ParallelCount(engines::SiblingOpener opener, std::vector<model::TableCount> tables,
                             std::shared_ptr<engines::StopSignal> stop, std::shared_ptr<ReplyPort> replies,
                             std::uint64_t catalog_id, model::Uuid connection_id)
    : opener_(std::move(opener)),
      tables_(std::move(tables)),
      stop_(std::move(stop)),
      replies_(std::move(replies)),
      catalog_id_(catalog_id),
      connection_id_(connection_id) {
  // Ceiling division, for example 130 tables give (130+63)/64 = 2 batches and 2 threads, 1000
  // tables give 16 clamped to 4, and 0 tables give 0 clamped to 1, so one thread still posts an
  // empty reply.
  const std::size_t batches = (tables_.size() + kBatch - 1) / kBatch;
  const std::size_t planned = std::clamp<std::size_t>(batches, 1, kMaxConnections);
  // Set before any thread starts, so an early finisher cannot bring it to zero too soon.
  unfinished_.store(planned);
  threads_.reserve(planned);
  for (std::size_t i = 0; i < planned; ++i) {
    try {
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "db-count");
        count_on_own_connection();
        finish_one();
      });
    } catch (const std::system_error&) {
      finish_one();  // fewer threads share the batches; with none, the counts stay unknown
    }
  }
}

ParallelCount::~ParallelCount() {
  for (std::thread& thread : threads_)
    thread.join();
}

void ParallelCount::count_on_own_connection() {
  if (stop_->stopped())
    return;
  Result<std::unique_ptr<engines::LiveConnection>> opened = opener_();
  if (!opened.ok())
    return;  // the other threads take the batches; if none could connect, they stay uncounted
  std::unique_ptr<engines::LiveConnection> connection = std::move(opened).value();
  // Registered for as long as the connection counts, so a stop interrupts a running count; it is
  // removed before the connection is destroyed.
  const std::uint64_t interrupt = stop_->add_interrupt(connection->make_cancel_handle());
  // Each fetch_add claims a distinct batch start, for example 0, 64, 128. A claim at or past the
  // end ends the thread, and a stop is checked before each batch.
  for (std::size_t begin = next_.fetch_add(kBatch); begin < tables_.size() && !stop_->stopped();
       begin = next_.fetch_add(kBatch)) {
    // The last batch may be short: with 130 tables, begin 128 gives size 2.
    const std::size_t size = std::min(kBatch, tables_.size() - begin);
    connection->count_rows(std::span(tables_).subspan(begin, size), *stop_);
  }
  stop_->remove_interrupt(interrupt);
}

void ParallelCount::finish_one() {
  // fetch_sub returns the value before the decrement, so only the thread that sees 1 is last.
  if (unfinished_.fetch_sub(1) != 1)
    return;
  // Every batch was taken by a thread that has finished, so all writes to tables_ are visible.
  const bool complete = next_.load() >= tables_.size() && !stop_->stopped();
  replies_->post(RowCounts{std::move(tables_), complete, catalog_id_, connection_id_});
  // Set only after the post, so done() never reports a reply that has not been sent.
  posted_.store(true);
}

}  // namespace dbc::worker
