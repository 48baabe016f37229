#include "platform/toolkit/file_dialog.h"

#include <QFileDialog>
#include <QStringList>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace dbc::platform::toolkit {

namespace {

// The dialog's answer, handed from the UI thread to the waiting dialog thread; the first one wins.
struct AnswerSlot {
  std::mutex mu;
  std::condition_variable ready;
  bool answered = false;                     // guarded by mu
  std::optional<portal::PickAnswer> answer;  // guarded by mu

  void give(std::optional<portal::PickAnswer> given) {
    {
      std::lock_guard lock(mu);
      if (answered)
        return;
      answered = true;
      answer = std::move(given);
    }
    ready.notify_all();
  }
  std::optional<portal::PickAnswer> wait() {
    std::unique_lock lock(mu);
    ready.wait(lock, [this] { return answered; });
    return answer;
  }
};

// Gives the request up when the last holder goes without having answered: a queued call dropped
// unrun (the window went first) or a dialog destroyed unanswered.
struct Unanswered {
  explicit Unanswered(std::shared_ptr<AnswerSlot> answer) : slot(std::move(answer)) {}
  Unanswered(const Unanswered&) = delete;
  Unanswered& operator=(const Unanswered&) = delete;
  ~Unanswered() { slot->give(std::nullopt); }

  std::shared_ptr<AnswerSlot> slot;
};

// The window as the dialog threads reach it: calls are posted to it only while it exists, and its
// destruction waits for a post under way.
struct WindowLink {
  std::mutex mu;
  QWidget* window = nullptr;  // guarded by mu; null once the window is gone
};

QStringList name_filters(const portal::PickRequest& request) {
  QStringList filters;
  for (const portal::FileFilter& filter : request.filters()) {
    QString globs;
    for (const std::string& glob : filter.globs)
      globs += (globs.isEmpty() ? "" : " ") + QString::fromStdString(glob);
    filters << QString::fromStdString(filter.name) + " (" + globs + ")";
  }
  return filters;
}

void show_dialog(QWidget* window, const portal::PickRequest& request, const std::shared_ptr<Unanswered>& pending) {
  auto* dialog = new QFileDialog(window, QString::fromStdString(request.title()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The native route goes back to the portal through the UI thread and blocks it.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(request.accept_label()));
  if (!request.filters().empty())
    dialog->setNameFilters(name_filters(request));
  dialog->selectFile(QString::fromStdString(request.file_name()));
  // The connection keeps `pending` until the dialog is destroyed, answered or not.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, pending](int result) {
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty())
      pending->slot->give(portal::PickAnswer::chosen(files.first().toStdString()));
    else
      pending->slot->give(portal::PickAnswer::cancelled());
  });
  dialog->open();
}

}  // namespace

portal::DesktopPortalBackend::Fallback window_file_dialog(QWidget* window) {
  auto link = std::make_shared<WindowLink>();
  link->window = window;
  QObject::connect(window, &QObject::destroyed, [link] {
    std::lock_guard lock(link->mu);
    link->window = nullptr;
  });
  return [link](const portal::PickRequest& request) -> std::optional<portal::PickAnswer> {
    auto slot = std::make_shared<AnswerSlot>();
    {
      auto pending = std::make_shared<Unanswered>(slot);
      std::lock_guard lock(link->mu);
      QWidget* target = link->window;
      if (target == nullptr)
        return std::nullopt;
      // Runs on the UI thread while the window exists; dropped unrun otherwise, which answers.
      if (!QMetaObject::invokeMethod(
              target, [target, request, pending] { show_dialog(target, request, pending); }, Qt::QueuedConnection))
        return std::nullopt;
    }
    return slot->wait();
  };
}

}  // namespace dbc::platform::toolkit
