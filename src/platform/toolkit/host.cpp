// The window: one QWidget that hands input to the root widget and paints it when a frame is due.
#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/toolkit/access_bridge.h"
#include "platform/toolkit/appearance.h"
#include "platform/toolkit/automation.h"
#include "platform/toolkit/file_dialog.h"
#include "platform/toolkit/frame.h"

namespace dbc::platform::toolkit {
namespace {

std::uint8_t modifiers_of(Qt::KeyboardModifiers mods) {
  std::uint8_t m = 0;
  if (mods & Qt::ControlModifier)
    m |= modifier::kCommand;
  if (mods & Qt::AltModifier)
    m |= modifier::kAlt;
  if (mods & Qt::ShiftModifier)
    m |= modifier::kShift;
  if (mods & Qt::MetaModifier)
    m |= modifier::kMeta;
  return m;
}

Key key_of(int qt_key) {
  switch (qt_key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return Key::Enter;
    case Qt::Key_Escape:
      return Key::Dismiss;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return Key::Tab;
    case Qt::Key_Backspace:
      return Key::Backspace;
    case Qt::Key_Delete:
      return Key::Delete;
    case Qt::Key_Left:
      return Key::Left;
    case Qt::Key_Right:
      return Key::Right;
    case Qt::Key_Up:
      return Key::Up;
    case Qt::Key_Down:
      return Key::Down;
    case Qt::Key_Home:
      return Key::Home;
    case Qt::Key_End:
      return Key::End;
    case Qt::Key_PageUp:
      return Key::PageUp;
    case Qt::Key_PageDown:
      return Key::PageDown;
    case Qt::Key_F6:
      return Key::F6;
    default:
      return Key::Other;
  }
}

Event key_event(const QKeyEvent& e, Event::Kind kind) {
  Event ev;
  ev.kind = kind;
  ev.modifiers = modifiers_of(e.modifiers());
  if (e.key() == Qt::Key_Backtab)
    ev.modifiers |= modifier::kShift;
  ev.key = key_of(e.key());
  if (ev.key != Key::Other)
    return ev;
  // With Control held the text is a control character; report the letter the key carries.
  if (e.key() >= Qt::Key_A && e.key() <= Qt::Key_Z && (ev.modifiers & (modifier::kCommand | modifier::kAlt))) {
    char c = static_cast<char>('a' + (e.key() - Qt::Key_A));
    ev.key = Key::Character;
    ev.text = std::string(1, (ev.modifiers & modifier::kShift) ? static_cast<char>(c - 'a' + 'A') : c);
    return ev;
  }
  const QString text = e.text();
  if (!text.isEmpty() && text.at(0).isPrint()) {
    ev.key = Key::Character;
    ev.text = text.toStdString();
  }
  return ev;
}

Qt::CursorShape qt_cursor(std::optional<CursorShape> shape) {
  switch (shape.value_or(CursorShape::Default)) {
    case CursorShape::Default:
      return Qt::ArrowCursor;
    case CursorShape::Pointer:
      return Qt::PointingHandCursor;
    case CursorShape::Text:
      return Qt::IBeamCursor;
    case CursorShape::RowResize:
      return Qt::SplitVCursor;
    case CursorShape::ColumnResize:
      return Qt::SplitHCursor;
  }
  return Qt::ArrowCursor;
}

// Whether a window can be opened: a Wayland or X11 display is named and, for a local X11
// display, its socket exists. Qt aborts the process when it cannot connect, so we check first.
bool display_available() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr)
    return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && *wayland != '\0')
    return true;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0')
    return false;
  if (display[0] != ':')
    return true;  // a remote display: let the toolkit try
  std::string number(display + 1);
  number = number.substr(0, number.find('.'));
  struct stat st {};
  return ::stat(("/tmp/.X11-unix/X" + number).c_str(), &st) == 0;
}

class HostWidget : public QWidget, public AutomationTarget {
 public:
  HostWidget(std::unique_ptr<Stage> stage, std::optional<int> first_frame_fd)
      : stage_(std::move(stage)), access_(*this, *stage_), first_frame_fd_(first_frame_fd) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(QString::fromStdString(stage_->app().window_title()));
    animation_.setSingleShot(true);
    QObject::connect(&animation_, &QTimer::timeout, this, [this] { request_frame(); });
    QPointer<HostWidget> self(this);
    stage_->services().wake = [self, posted = wake_posted_] {
      // Runs on worker threads: only post, the UI thread looks at the widget. Wakes that come
      // before the posted one ran share it.
      if (posted->exchange(true))
        return;
      QMetaObject::invokeMethod(qApp, [self, posted] {
        posted->store(false);
        if (self)
          self->request_frame();
      }, Qt::QueuedConnection);
    };
    watch_document();
  }

  ~HostWidget() override {
    automation_.reset();
    // The session and its worker end before the window's services do.
    stage_->destroy_root();
  }

  Stage& stage() { return *stage_; }

  // Takes in what happened (replies, document changes, input) and saves, then asks for a frame to
  // show it. Painting itself only reads.
  void request_frame() {
    stage_->settle(devicePixelRatioF());
    frame_requested_ = true;
    update();
    // A window off the screen paints nothing, so its state is final once settled.
    if (automation_ && !on_screen())
      automation_->check_idle();
  }

  // Opens the automation endpoint; without one the window runs on and shows why.
  void start_automation() {
    Result<std::string> folder = AutomationEndpoint::default_folder();
    Result<std::unique_ptr<AutomationEndpoint>> endpoint =
        folder.ok() ? AutomationEndpoint::open(*this, *folder)
                    : Result<std::unique_ptr<AutomationEndpoint>>(Error{folder.error()});
    if (!endpoint.ok()) {
      const std::string problem = "Automation endpoint not started: " + endpoint.error();
      std::fprintf(stderr, "db-client: %s\n", problem.c_str());
      stage_->report(problem);
      request_frame();
      return;
    }
    automation_ = std::move(endpoint).value();
    std::fprintf(stderr, "db-client: automation endpoint at %s\n", automation_->path().c_str());
  }

  std::vector<AccessNode> tree() override { return stage_->access_tree(); }
  std::optional<TableRows> table_rows(std::string_view control, std::size_t first, std::size_t count) override {
    return stage_->table_rows(control, first, count);
  }
  bool perform(std::string_view control_id, const SemanticAction& action) override {
    const bool handled = stage_->perform(control_id, action, devicePixelRatioF());
    request_frame();
    return handled;
  }
  bool pending_work() const override { return stage_->has_pending_work(); }
  bool frame_due() const override { return (frame_requested_ || animating_) && on_screen(); }

 protected:
  bool on_screen() const {
    const QWindow* handle = window()->windowHandle();
    return handle != nullptr && handle->isExposed();
  }

  void paintEvent(QPaintEvent*) override {
    frame_requested_ = false;
    QPainter qp(this);
    const Stage::FrameOutcome outcome =
        stage_->render(qp, {static_cast<double>(width()), static_cast<double>(height())}, devicePixelRatioF());
    qp.end();
    setCursor(qt_cursor(stage_->root() ? stage_->root()->cursor_shape() : std::nullopt));
    if (first_frame_fd_) {
      static constexpr char kLine[] = "first-frame\n";
      [[maybe_unused]] ssize_t n = ::write(*first_frame_fd_, kLine, sizeof kLine - 1);
      first_frame_fd_.reset();
    }
    schedule(outcome);
    access_.refresh();
    // Timed changes (a fade that starts seconds later) are not due; animation frames are.
    animating_ = outcome.next_frame == std::chrono::milliseconds(0);
    if (automation_)
      automation_->check_idle();
  }

  void resizeEvent(QResizeEvent*) override { request_frame(); }

  void mousePressEvent(QMouseEvent* e) override {
    Event ev = pointer(Event::Kind::PointerDown, *e);
    ev.click_count = 1;
    send(ev);
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    Event ev = pointer(Event::Kind::PointerDown, *e);
    ev.click_count = 2;
    send(ev);
  }
  void mouseReleaseEvent(QMouseEvent* e) override { send(pointer(Event::Kind::PointerUp, *e)); }
  void mouseMoveEvent(QMouseEvent* e) override { send(pointer(Event::Kind::PointerMove, *e)); }
  void leaveEvent(QEvent*) override {
    Event ev;
    ev.kind = Event::Kind::PointerLeave;
    ev.pos = {-1, -1};
    send(ev);
  }
  void wheelEvent(QWheelEvent* e) override {
    Event ev;
    ev.kind = Event::Kind::Wheel;
    ev.pos = {e->position().x(), e->position().y()};
    ev.modifiers = modifiers_of(e->modifiers());
    if (!e->pixelDelta().isNull()) {
      ev.pixel_delta = true;
      ev.wheel_x = e->pixelDelta().x();
      ev.wheel_y = e->pixelDelta().y();
    } else {
      ev.wheel_x = e->angleDelta().x() / 120.0;
      ev.wheel_y = e->angleDelta().y() / 120.0;
    }
    send(ev);
  }
  void keyPressEvent(QKeyEvent* e) override { send(key_event(*e, Event::Kind::KeyDown)); }
  void keyReleaseEvent(QKeyEvent* e) override { send(key_event(*e, Event::Kind::KeyUp)); }
  bool focusNextPrevChild(bool) override { return false; }  // Tab belongs to our widgets
  void focusInEvent(QFocusEvent*) override { send(simple(Event::Kind::FocusIn)); }
  void focusOutEvent(QFocusEvent*) override { send(simple(Event::Kind::FocusOut)); }
  void inputMethodEvent(QInputMethodEvent* e) override {
    if (!e->commitString().isEmpty()) {
      Event ev = simple(Event::Kind::TextCommit);
      ev.text = e->commitString().toStdString();
      send(ev);
    }
    Event pre = simple(Event::Kind::Preedit);
    pre.text = e->preeditString().toStdString();
    send(pre);
  }
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
    if (query == Qt::ImCursorRectangle && stage_->root()) {
      if (std::optional<Rect> r = stage_->root()->ime_cursor_rect())
        return QRectF(r->x0, r->y0, r->width(), r->height());
      return QRectF();
    }
    if (query == Qt::ImEnabled)
      return true;
    return QWidget::inputMethodQuery(query);
  }

 private:
  static Event simple(Event::Kind kind) {
    Event ev;
    ev.kind = kind;
    return ev;
  }

  // Qt already gives positions in logical pixels (device pixels divided by the scale).
  static Event pointer(Event::Kind kind, const QMouseEvent& e) {
    Event ev;
    ev.kind = kind;
    ev.pos = {e.position().x(), e.position().y()};
    ev.modifiers = modifiers_of(e.modifiers());
    ev.button = e.button() == Qt::RightButton   ? PointerButton::Secondary
                : e.button() == Qt::MiddleButton ? PointerButton::Middle
                                                 : PointerButton::Primary;
    return ev;
  }

  void send(const Event& ev) {
    if (stage_->deliver(ev, devicePixelRatioF()))
      request_frame();
    setCursor(qt_cursor(stage_->root() ? stage_->root()->cursor_shape() : std::nullopt));
  }

  void schedule(const Stage::FrameOutcome& outcome) {
    if (outcome.redraw) {
      request_frame();
      return;
    }
    if (!outcome.next_frame) {
      animation_.stop();
      return;
    }
    // Animation frames at display rate; timed changes when they are due.
    const int ms = std::max(16, static_cast<int>(outcome.next_frame->count()));
    animation_.start(ms);
  }

  void watch_document() {
    store::WorkspaceStore* workspace = stage_->workspace();
    if (workspace == nullptr)
      return;
    auto poll = [this] {
      if (stage_->poll_document())
        request_frame();
    };
    if (workspace->watch_fd() >= 0) {
      watcher_ = std::make_unique<QSocketNotifier>(workspace->watch_fd(), QSocketNotifier::Read);
      QObject::connect(watcher_.get(), &QSocketNotifier::activated, this, poll);
    } else {
      // The folder cannot be watched: look again once a second.
      rescan_.setInterval(1000);
      QObject::connect(&rescan_, &QTimer::timeout, this, poll);
      rescan_.start();
    }
  }

  std::unique_ptr<Stage> stage_;
  AccessBridge access_;  // after the stage: it reads the stage's tree
  std::optional<int> first_frame_fd_;
  QTimer animation_;
  QTimer rescan_;
  std::unique_ptr<QSocketNotifier> watcher_;
  bool frame_requested_ = true;  // until the first frame is painted
  bool animating_ = false;
  std::shared_ptr<std::atomic<bool>> wake_posted_ = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<AutomationEndpoint> automation_;
};

// SIGTERM, SIGINT and SIGHUP close the window as the window manager's close does, so a session
// that ends or a plain kill still saves and tidies up (logs flushed, the automation socket
// removed). The handler only writes the signal to a pipe the event loop watches; each handler
// runs once, so a second signal ends the process at once if closing hangs.
class TerminationSignals {
 public:
  explicit TerminationSignals(QWidget& window) {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
      return;
    write_fd_ = fds_[1];
    notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [this, &window] {
      char signal_number = 0;
      while (::read(fds_[0], &signal_number, 1) == 1) {
      }
      window.close();
    });
    struct sigaction action {};
    action.sa_handler = &TerminationSignals::on_signal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kSignals)
      ::sigaction(signal_number, &action, nullptr);
  }
  ~TerminationSignals() {
    for (int signal_number : kSignals)
      std::signal(signal_number, SIG_DFL);
    notifier_.reset();
    write_fd_ = -1;
    for (int fd : fds_)
      if (fd >= 0)
        ::close(fd);
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
  static void on_signal(int signal_number) {
    const char byte = static_cast<char>(signal_number);
    if (write_fd_ >= 0)
      [[maybe_unused]] ssize_t n = ::write(write_fd_, &byte, 1);
  }

  static inline volatile std::sig_atomic_t write_fd_ = -1;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
};

std::optional<int> first_frame_fd() {
  std::optional<std::string> text = env_text("DB_CLIENT_FIRST_FRAME_FD");
  if (!text || text->empty() || text->find_first_not_of("0123456789") != std::string::npos || text->size() > 9)
    return std::nullopt;
  return std::stoi(*text);
}

}  // namespace

int run_or_exit(const LaunchDescriptor& descriptor, int argc, char** argv) {
  if (!display_available()) {
    std::fprintf(stderr, "db-client: no display to open the window on (set DISPLAY or WAYLAND_DISPLAY)\n");
    return 1;
  }
  QApplication::setDesktopFileName(QString::fromStdString(descriptor.application_id));
  QApplication application(argc, argv);
  // The X11 window class; the desktop entry names it as StartupWMClass.
  QApplication::setApplicationName(QString::fromStdString(descriptor.application_id));

  std::unique_ptr<store::WorkspaceStore> workspace;
  std::optional<std::string> open_problem;
  if (descriptor.open_document) {
    Result<std::unique_ptr<store::WorkspaceStore>> opened = descriptor.open_document(workspace_argument(argc, argv));
    if (opened.ok())
      workspace = std::move(opened).value();
    else
      open_problem = "Workspace not opened: " + opened.error() + " (changes are not saved)";
  }
  // DB_CLIENT_THEME, else the choice saved from the palette, else the desktop's.
  const bool system_dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
  const std::optional<std::string> forced = env_text("DB_CLIENT_THEME");
  const std::optional<std::string> appearance = appearance_file();
  std::optional<ThemeChoice> choice = forced ? parse_theme_choice(*forced) : std::nullopt;
  if (!choice && appearance)
    choice = read_theme_choice(*appearance);
  auto stage = std::make_unique<Stage>(descriptor, std::move(workspace), Theme::light());
  stage->use_theme(choice.value_or(ThemeChoice::FollowDesktop), system_dark, appearance);
  if (open_problem)
    stage->report(*open_problem);

  Size size = descriptor.default_size;
  if (QScreen* screen = QApplication::primaryScreen()) {
    const QRect available = screen->availableGeometry();
    size.width = std::min(size.width, static_cast<double>(available.width()));
    size.height = std::min(size.height, static_cast<double>(available.height()));
  }
  LaunchArgs args = parse_launch_args(descriptor, argc, argv);
  args.window_width = size.width;
  args.services = &stage->services();
  Stage& stage_ref = *stage;
  HostWidget window(std::move(stage), first_frame_fd());
  TerminationSignals termination(window);
  auto picker = std::make_shared<portal::DesktopPortalBackend>(window_file_dialog(&window));
  stage_ref.services().picker = picker;
  stage_ref.set_root(descriptor.root(args));
  window.request_frame();
  window.resize(static_cast<int>(size.width), static_cast<int>(size.height));
  window.show();
  const std::optional<std::string> automation_env = env_text("DB_CLIENT_AUTOMATION");
  if (args.has("--automation") || automation_env == "1")
    window.start_automation();
  const int status = application.exec();
  picker->close();  // a dialog's event loop and bus connection must not outlive the application
  return status;
}

}  // namespace dbc::platform::toolkit
