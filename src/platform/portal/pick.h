#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dbc::platform::portal {

// A named group of glob patterns offered by a file dialog ("CSV (comma-separated values)", "*.csv").
struct FileFilter {
  std::string name;
  std::vector<std::string> globs;

  static FileFilter named(std::string name);
  FileFilter& glob(std::string pattern);

  bool operator==(const FileFilter&) const = default;
};

// What the dialog answered: a chosen path, a cancel, a failure with the backend's message, or
// nothing because the backend went away without answering.
struct PickAnswer {
  enum class Kind { Chosen, Cancelled, Failed, Gone };

  Kind kind = Kind::Gone;
  std::string text;  // the path for Chosen, the message for Failed

  static PickAnswer chosen(std::string path) { return {Kind::Chosen, std::move(path)}; }
  static PickAnswer cancelled() { return {Kind::Cancelled, {}}; }
  static PickAnswer failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static PickAnswer gone() { return {Kind::Gone, {}}; }

  bool operator==(const PickAnswer&) const = default;
};

class PickRequest;

// Shows the dialog and waits for the user. Runs on the request's own thread; returns nothing
// when the dialog's other end disappeared without an answer.
class PickBackend {
 public:
  virtual ~PickBackend() = default;
  virtual std::optional<PickAnswer> pick(const PickRequest& request) = 0;
};

// The answer of a sent request, polled from the UI thread without blocking. The dialog thread
// runs detached: destroying the handle never waits for the dialog (which may itself need the UI
// thread), and an answer that arrives after the handle is gone is dropped.
class PickHandle {
 public:
  struct Shared;  // the answer slot, shared with the dialog thread

  // One owner polls: a copy would let two callers race for one answer.
  PickHandle(const PickHandle&) = delete;
  PickHandle& operator=(const PickHandle&) = delete;
  PickHandle(PickHandle&&) noexcept = default;
  PickHandle& operator=(PickHandle&&) noexcept = default;
  ~PickHandle() = default;

  // The answer once it has arrived; none while the dialog is still open.
  std::optional<PickAnswer> try_take();

 private:
  friend class PickRequest;
  explicit PickHandle(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

// A request for a file dialog, built on the UI thread and sent to a backend on a thread of its
// own.
class PickRequest {
 public:
  enum class Mode { Save };

  static PickRequest save(std::string title, std::string accept_label, std::string file_name);
  PickRequest& filter(FileFilter filter);
  PickRequest& thread_name(std::string name);

  // Starts the dialog thread (named as requested) and returns the handle to poll. Without a
  // backend, or when no thread can be started, the handle holds a failure at once.
  PickHandle send(std::shared_ptr<PickBackend> backend) const;

  Mode mode() const { return mode_; }
  const std::string& title() const { return title_; }
  const std::string& accept_label() const { return accept_label_; }
  const std::string& file_name() const { return file_name_; }
  const std::vector<FileFilter>& filters() const { return filters_; }
  const std::string& dialog_thread_name() const { return thread_name_; }

 private:
  Mode mode_ = Mode::Save;
  std::string title_;
  std::string accept_label_;
  std::string file_name_;
  std::vector<FileFilter> filters_;
  std::string thread_name_ = "file-picker";
};

// The name the current thread was given by the platform ("db-client-export-csv"); the kernel
// keeps only its first 15 bytes. Empty for threads the platform did not start.
const std::string& current_thread_name();

}  // namespace dbc::platform::portal
