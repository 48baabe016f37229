#include "platform/portal/pick.h"

#include <pthread.h>

#include <utility>

namespace dbc::platform::portal {
namespace {

thread_local std::string platform_thread_name;

// Linux thread names hold at most 15 bytes; longer names are cut.
void name_current_thread(const std::string& name) {
  platform_thread_name = name;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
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

PickHandle::PickHandle(std::shared_ptr<Shared> shared, std::thread thread)
    : shared_(std::move(shared)), thread_(std::move(thread)) {}

PickHandle::PickHandle(PickHandle&&) noexcept = default;

PickHandle& PickHandle::operator=(PickHandle&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable())
      thread_.join();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

PickHandle::~PickHandle() {
  if (thread_.joinable())
    thread_.join();
}

std::optional<PickAnswer> PickHandle::try_take() {
  std::lock_guard lock(shared_->mu);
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
  std::thread thread([request = *this, backend = std::move(backend), shared] {
    name_current_thread(request.thread_name_);
    std::optional<PickAnswer> answer = backend->pick(request);
    std::lock_guard lock(shared->mu);
    shared->answer = answer ? std::move(*answer) : PickAnswer::gone();
  });
  return PickHandle(std::move(shared), std::move(thread));
}

}  // namespace dbc::platform::portal
