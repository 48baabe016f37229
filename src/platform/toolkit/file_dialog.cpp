#include "platform/toolkit/file_dialog.h"

#include <QFileDialog>
#include <QPointer>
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

void show_dialog(QWidget* window, const portal::PickRequest& request,
                 const std::shared_ptr<AnswerSlot>& slot) {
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
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, slot](int result) {
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty())
      slot->give(portal::PickAnswer::chosen(files.first().toStdString()));
    else
      slot->give(portal::PickAnswer::cancelled());
  });
  QObject::connect(dialog, &QObject::destroyed, dialog, [slot] { slot->give(std::nullopt); });
  dialog->open();
}

}  // namespace

portal::DesktopPortalBackend::Fallback window_file_dialog(QWidget* window) {
  QPointer<QWidget> target(window);
  return [target](const portal::PickRequest& request) -> std::optional<portal::PickAnswer> {
    auto slot = std::make_shared<AnswerSlot>();
    QWidget* w = target.data();
    if (w == nullptr)
      return std::nullopt;
    const bool posted = QMetaObject::invokeMethod(
        w,
        [target, request, slot] {
          if (target)
            show_dialog(target.data(), request, slot);
          else
            slot->give(std::nullopt);
        },
        Qt::QueuedConnection);
    if (!posted)
      return std::nullopt;
    return slot->wait();
  };
}

}  // namespace dbc::platform::toolkit
