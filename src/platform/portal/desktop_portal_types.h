#pragma once

// The portal's D-Bus shapes and the receiver of its Response signal; private to desktop_portal.cpp.
#include <QDBusArgument>
#include <QEventLoop>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace dbc::platform::portal {

// (us): 0 for a glob, 1 for a MIME type.
struct PortalFilterPattern {
  uint kind = 0;
  QString pattern;
};

// (sa(us)): a named filter.
struct PortalFilter {
  QString name;
  QList<PortalFilterPattern> patterns;
};

using PortalFilterList = QList<PortalFilter>;

inline QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilterPattern& p) {
  arg.beginStructure();
  arg << p.kind << p.pattern;
  arg.endStructure();
  return arg;
}
inline const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilterPattern& p) {
  arg.beginStructure();
  arg >> p.kind >> p.pattern;
  arg.endStructure();
  return arg;
}
inline QDBusArgument& operator<<(QDBusArgument& arg, const PortalFilter& f) {
  arg.beginStructure();
  arg << f.name << f.patterns;
  arg.endStructure();
  return arg;
}
inline const QDBusArgument& operator>>(const QDBusArgument& arg, PortalFilter& f) {
  arg.beginStructure();
  arg >> f.name >> f.patterns;
  arg.endStructure();
  return arg;
}

// Receives the request's Response signal and ends the waiting loop; also ended when the portal
// leaves the bus without answering.
class PortalResponse : public QObject {
  Q_OBJECT

 public:
  explicit PortalResponse(QEventLoop* loop) : loop_(loop) {}

  bool done() const { return done_; }
  const std::optional<uint>& response() const { return response_; }
  const QVariantMap& results() const { return results_; }
  void gone() {
    done_ = true;
    loop_->quit();
  }

 public Q_SLOTS:
  void on_response(uint response, const QVariantMap& results) {
    if (done_)
      return;
    response_ = response;
    results_ = results;
    gone();
  }

 private:
  QEventLoop* loop_;
  bool done_ = false;
  std::optional<uint> response_;
  QVariantMap results_;
};

}  // namespace dbc::platform::portal

Q_DECLARE_METATYPE(dbc::platform::portal::PortalFilterPattern)
Q_DECLARE_METATYPE(dbc::platform::portal::PortalFilter)
