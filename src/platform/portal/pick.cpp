/*
 * Runs each file dialog on a detached thread and hands its answer back through a mutex-guarded
 * slot that the UI thread polls. `send` copies the request into a heap job that the new thread
 * takes over; the thread names itself, asks the backend, and stores the answer. Because the slot
 * is shared, the thread may finish after the handle is dropped, and its answer is then simply
 * freed with the slot.
 */
#include "platform/portal/pick.h"

#include <pthread.h>

#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "model/detached_thread.h"

namespace dbc::platform::portal {

struct PickHandle::Shared {
  std::mutex mu;
  std::optional<PickAnswer> answer;  // guarded by mu

  void answer_with(PickAnswer given) {
    std::lock_guard lock(mu);
    answer = std::move(given);
  }
};

namespace {

thread_local std::string platform_thread_name;

// Linux thread names hold at most 15 bytes; longer names are cut.
void name_current_thread(const std::string& name) {
  platform_thread_name = name;
  // The full name stays readable through current_thread_name; the kernel takes at most 15 bytes
  // plus the terminator and rejects longer names.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// What the dialog thread owns: the request, the backend and the answer slot, which outlives the
// handle when the handle is dropped first.
struct DialogJob {
  PickRequest request;
  std::shared_ptr<PickBackend> backend;
  std::shared_ptr<PickHandle::Shared> shared;
};

void* run_dialog(void* argument) {
  // Takes ownership of the job allocated in send, so it is freed when this thread ends.
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(argument));
  name_current_thread(job->request.dialog_thread_name());
  std::optional<PickAnswer> answer = job->backend->pick(job->request);
  // An empty optional becomes Gone, so the slot always ends up holding an answer.
  job->shared->answer_with(answer ? std::move(*answer) : PickAnswer::gone());
  return nullptr;
}


}  // namespace

const std::string& current_thread_name() {
  return platform_thread_name;
}

FileFilter FileFilter::named(std::string name) {
  return FileFilter{std::move(name), {}};
}

FileFilter& FileFilter::glob(std::string pattern) {
  globs.push_back(std::move(pattern));
  return *this;
}

PickHandle::PickHandle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::optional<PickAnswer> PickHandle::try_take() {
  std::lock_guard lock(shared_->mu);
  // Empties the slot, so a second call after the answer was taken returns nothing.
  return std::exchange(shared_->answer, std::nullopt);
}

PickRequest PickRequest::save(std::string title, std::string accept_label, std::string file_name) {
  PickRequest request;
  request.mode_ = Mode::Save;
  request.title_ = std::move(title);
  request.accept_label_ = std::move(accept_label);
  request.file_name_ = std::move(file_name);
  return request;
}

PickRequest& PickRequest::filter(FileFilter filter) {
  filters_.push_back(std::move(filter));
  return *this;
}

PickRequest& PickRequest::thread_name(std::string name) {
  thread_name_ = std::move(name);
  return *this;
}

PickHandle PickRequest::send(std::shared_ptr<PickBackend> backend) const {
  auto shared = std::make_shared<PickHandle::Shared>();
  if (backend == nullptr) {
    shared->answer_with(PickAnswer::failed("no file dialog is available"));
    return PickHandle(std::move(shared));
  }
  // The job holds its own copy of the request, so the caller's request may go away at once.
  auto* dialog = new DialogJob{*this, std::move(backend), shared};
  int error = model::start_detached_thread(run_dialog, dialog);
  if (error != 0) {
    // The thread never started, so this is the only owner of the job.
    delete dialog;
    shared->answer_with(
        PickAnswer::failed("the file dialog thread could not start: " + std::generic_category().message(error)));
  }
  return PickHandle(std::move(shared));
}

}  // namespace dbc::platform::portal
