/*
 * Starts detached POSIX threads and keeps a process-wide atomic count of threads nobody joins,
 * shared with callers that abandon threads themselves.
 */
#include "model/detached_thread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <new>

namespace dbc::model {
namespace {

std::atomic<int> unjoined{0};

struct Start {
  void* (*body)(void*);
  void* argument;
};

void* run_counted(void* start) {
  // The start block is copied and freed before body runs, so it is released however long body
  // blocks.
  const Start counted = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  void* result = counted.body(counted.argument);
  remove_unjoined_thread();
  return result;
}

}  // namespace

int start_detached_thread(void* (*body)(void*), void* argument) {
  auto start = std::unique_ptr<Start>(new (std::nothrow) Start{body, argument});
  if (start == nullptr)
    return ENOMEM;
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0)
    return error;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Counted before the thread exists so a fast thread cannot decrement first; a failed create
  // undoes the count below.
  add_unjoined_thread();
  pthread_t thread;
  error = pthread_create(&thread, &attributes, run_counted, start.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    remove_unjoined_thread();
    return error;
  }
  start.release();  // the thread owns it now
  return 0;
}

int unjoined_threads_running() { return unjoined.load(); }
void add_unjoined_thread() { unjoined.fetch_add(1); }
void remove_unjoined_thread() { unjoined.fetch_sub(1); }

}  // namespace dbc::model
