/*
 * Shows a save-file dialog through the desktop portal's FileChooser D-Bus interface, or hands the
 * request to a fallback function when no portal is there. pick opens a private session-bus
 * connection for each call and subscribes to the Response signal at the path the portal will use.
 * It then calls SaveFile with a timeout and runs a local event loop until the catcher holds an
 * answer or the portal leaves the bus. Waiting counts dialogs in progress and their loops, so
 * close can refuse new dialogs, quit those waiting and give them a time limit to leave the bus.
 * RouteSlot records, behind a mutex, whether the last pick went to the portal or to the fallback.
 */
#include "platform/portal/desktop_portal.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QObject>
#include <QUrl>
#include <QVariantMap>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/portal/desktop_portal_types.h"

namespace dbc::platform::portal {

namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kFileChooser = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequest = "org.freedesktop.portal.Request";

void register_types() {
  static std::once_flag once;
  // call_once registers the filter types just once, even when picks run on several threads; Qt
  // needs them registered before the filters can be marshalled into the options.
  std::call_once(once, [] {
    qDBusRegisterMetaType<PortalFilterPattern>();
    qDBusRegisterMetaType<PortalFilter>();
    qDBusRegisterMetaType<PortalFilterList>();
  });
}

// Errors that mean no portal is there to show a dialog, as opposed to a portal that refused.
bool portal_missing(const QDBusError& error) {
  // These errors send pick to the fallback. Any other error, such as an access denial, becomes a
  // failed answer carrying the bus's message.
  if (error.name() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"))
    return true;
  switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::TimedOut:
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
      return true;
    default:
      return false;
  }
}

// A name no other request of this process uses (the process id and a counter); the portal only
// needs it unique per sender, so nothing random is spent on it.
std::string process_unique_token() {
  static std::atomic<unsigned> counter{0};
  // fetch_add is atomic, so concurrent picks get distinct numbers: process 4321 yields
  // "dbc4321_0", then "dbc4321_1". Each pick uses two numbers, one for its connection name and one
  // for its handle token.
  return "dbc" + std::to_string(::getpid()) + "_" + std::to_string(counter.fetch_add(1));
}

// "/org/freedesktop/portal/desktop/request/1_42/<token>" for the bus name ":1.42": where the
// portal will put the request object, known before the call so nothing is missed.
QString predicted_request_path(const QString& unique_name, const std::string& token) {
  // The leading colon is dropped and dots become underscores, which is how the portal forms the
  // sender part of the path.
  QString sender = unique_name;
  if (sender.startsWith(':'))
    sender.remove(0, 1);
  sender.replace('.', '_');
  return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + '/' +
         QString::fromStdString(token);
}

PortalFilter to_portal(const FileFilter& filter) {
  PortalFilter out;
  out.name = QString::fromStdString(filter.name);
  for (const std::string& glob : filter.globs)
    out.patterns.push_back({0, QString::fromStdString(glob)});
  return out;
}

std::optional<std::vector<std::string>> uris_of(const QVariantMap& results) {
  auto it = results.find(QStringLiteral("uris"));
  // An absent "uris" entry, or one that is not a string list, yields nullopt, which
  // read_portal_response reports as an answer without a file.
  if (it == results.end() || it->metaType() != QMetaType::fromType<QStringList>())
    return std::nullopt;
  std::vector<std::string> uris;
  for (const QString& uri : it->toStringList())
    uris.push_back(uri.toStdString());
  return uris;
}

}  // namespace

struct DesktopPortalBackend::RouteSlot {
  std::mutex mu;
  std::optional<PickRoute> route;  // guarded by mu

  void set(PickRoute r) {
    std::lock_guard lock(mu);
    route = r;
  }
};

PickAnswer read_portal_response(std::uint32_t response, const std::optional<std::vector<std::string>>& uris) {
  // Response 0 is success in the portal protocol; every other code is treated as a cancel. On
  // success only the first URI is used, and it must be a valid local file URL under strict
  // parsing, or the answer fails with the URI in the message.
  if (response != 0)
    return PickAnswer::cancelled();
  if (!uris || uris->empty())
    return PickAnswer::failed("the file dialog answered without a file");
  const QUrl url(QString::fromStdString(uris->front()), QUrl::StrictMode);
  if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty())
    return PickAnswer::failed("the file dialog answered with an unusable location: " + uris->front());
  return PickAnswer::chosen(url.toLocalFile().toStdString());
}

// The dialogs on the bus, so that closing can end them.
struct DesktopPortalBackend::Waiting {
  std::mutex mu;
  std::condition_variable left;
  int on_bus = 0;               // guarded by mu
  std::set<QEventLoop*> loops;  // guarded by mu: those waiting for a Response
  bool closed = false;          // guarded by mu

  // False once closed: the dialog is then not shown.
  bool enter_bus() {
    std::lock_guard lock(mu);
    if (closed)
      return false;
    ++on_bus;
    return true;
  }
  // Wakes close, which waits for on_bus to reach zero. pick calls this once for every enter_bus
  // that succeeded.
  void leave_bus() {
    std::lock_guard lock(mu);
    --on_bus;
    left.notify_all();
  }
  // Runs `loop` until the portal answers, unless closed meanwhile.
  void wait_in(QEventLoop& loop) {
    {
      // The closed test and the insertion share the lock that close holds while posting quit. A
      // loop therefore either sees closed and returns, or is already listed when close posts quit
      // to it.
      std::lock_guard lock(mu);
      if (closed)
        return;
      loops.insert(&loop);
    }
    loop.exec();
    std::lock_guard lock(mu);
    loops.erase(&loop);
  }
  void close(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    closed = true;
    // Posted, so a loop that has not started yet quits as soon as it does.
    for (QEventLoop* loop : loops)
      QMetaObject::invokeMethod(loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Waits at most `limit` and returns even if dialogs are still on the bus. closed is never
    // reset, so every later pick returns nullopt.
    left.wait_for(lock, limit, [this] { return on_bus == 0; });
  }
};

DesktopPortalBackend::DesktopPortalBackend(Fallback fallback, std::chrono::milliseconds call_timeout)
    : fallback_(std::move(fallback)),
      call_timeout_(call_timeout),
      route_(std::make_shared<RouteSlot>()),
      waiting_(std::make_shared<Waiting>()) {}

void DesktopPortalBackend::close(std::chrono::milliseconds limit) { waiting_->close(limit); }

std::optional<PickRoute> DesktopPortalBackend::last_route() const {
  std::lock_guard lock(route_->mu);
  return route_->route;
}

std::optional<PickAnswer> DesktopPortalBackend::pick(const PickRequest& request) {
  register_types();
  // After close no dialog is shown and pick answers nullopt.
  if (!waiting_->enter_bus())
    return std::nullopt;
  // Each pick gets its own named connection, so the disconnect at the end touches only this call's
  // connection.
  const QString connection_name = QString::fromStdString("db-client-picker-" + process_unique_token());
  std::optional<PickAnswer> answer;
  bool use_fallback = false;
  {
    // The block ends before disconnectFromBus, so the connection handle, loop, catcher and watcher
    // are gone by then.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name);
    if (!bus.isConnected()) {
      use_fallback = true;
    } else {
      const std::string token = process_unique_token();
      QEventLoop loop;
      PortalResponse catcher(&loop);
      QString path = predicted_request_path(bus.baseService(), token);
      // Subscribing before the call, at the predicted path, means a Response sent right after the
      // reply is still caught.
      bus.connect(kPortalService, path, kRequest, QStringLiteral("Response"), &catcher,
                  SLOT(on_response(uint, QVariantMap)));
      QDBusServiceWatcher watcher(kPortalService, bus, QDBusServiceWatcher::WatchForUnregistration);
      // The portal leaving the bus is reported to the catcher through gone().
      QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &catcher,
                       [&catcher] { catcher.gone(); });

      QVariantMap options;
      options.insert(QStringLiteral("handle_token"), QString::fromStdString(token));
      options.insert(QStringLiteral("accept_label"), QString::fromStdString(request.accept_label()));
      options.insert(QStringLiteral("current_name"), QString::fromStdString(request.file_name()));
      options.insert(QStringLiteral("modal"), true);
      if (!request.filters().empty()) {
        PortalFilterList filters;
        for (const FileFilter& filter : request.filters())
          filters.push_back(to_portal(filter));
        options.insert(QStringLiteral("filters"), QVariant::fromValue(filters));
        // The first filter is preselected.
        options.insert(QStringLiteral("current_filter"), QVariant::fromValue(filters.front()));
      }
      QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kFileChooser,
                                                         QStringLiteral("SaveFile"));
      // The first argument is the parent window identifier, left empty here.
      call << QString() << QString::fromStdString(request.title()) << options;
      // Blocks for at most call_timeout_; a timeout comes back as an error that portal_missing
      // treats as no portal, which leads to the fallback.
      const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(call_timeout_.count()));
      if (reply.type() != QDBusMessage::ReplyMessage) {
        const QDBusError error(reply);
        if (portal_missing(error))
          use_fallback = true;
        else
          answer = PickAnswer::failed(error.message().toStdString());
      } else {
        // The route is recorded as Portal once the portal accepts the call, even if no answer
        // follows.
        route_->set(PickRoute::Portal);
        const QDBusObjectPath handle = reply.arguments().value(0).value<QDBusObjectPath>();
        if (!handle.path().isEmpty() && handle.path() != path) {
          // An older portal picks its own path: follow it (an answer already sent there is lost,
          // which only such portals can cause).
          bus.disconnect(kPortalService, path, kRequest, QStringLiteral("Response"), &catcher,
                         SLOT(on_response(uint, QVariantMap)));
          path = handle.path();
          bus.connect(kPortalService, path, kRequest, QStringLiteral("Response"), &catcher,
                      SLOT(on_response(uint, QVariantMap)));
        }
        // The Response may already have been caught; the loop runs only if it has not.
        if (!catcher.done())
          waiting_->wait_in(loop);
        if (catcher.response())
          answer = read_portal_response(*catcher.response(), uris_of(catcher.results()));
        // else the portal went away without answering: no answer
      }
    }
  }
  // Runs on every path out of the block, after the objects that used the connection are destroyed.
  QDBusConnection::disconnectFromBus(connection_name);
  // Only after this can a waiting close return through the on_bus test.
  waiting_->leave_bus();
  if (!use_fallback)
    return answer;
  // The route is recorded as Fallback even when no fallback function was given, in which case the
  // answer is a failure.
  route_->set(PickRoute::Fallback);
  if (!fallback_)
    return PickAnswer::failed("no file dialog is available");
  return fallback_(request);
}

}  // namespace dbc::platform::portal
