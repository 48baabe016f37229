#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "model/catalog.h"
#include "model/connection_spec.h"
#include "model/result.h"
#include "model/result_set.h"

namespace dbc::engines {

// Interrupts the statement running on one connection, from any thread, without touching the
// connection itself. Copies are shared; `cancel` never blocks its caller (engines that need a
// network exchange do it on a short-lived thread of their own) and ignores every failure.
class CancelHandle {
 public:
  virtual ~CancelHandle() = default;
  // `done`, when set, runs exactly once, on whichever thread ends the exchange, once the request
  // has reached the server or was given up: until then it may still interrupt whatever runs.
  virtual void cancel(std::function<void()> done) const = 0;
  void cancel() const { cancel(nullptr); }
};

// An open connection of one engine. Owned and used by the worker thread only; closing happens
// on destruction. Engine errors come back as message texts, never as exceptions.
class LiveConnection {
 public:
  virtual ~LiveConnection() = default;

  virtual model::EngineKind kind() const = 0;
  virtual Result<model::CatalogSnapshot> load_catalog() = 0;
  // Runs one statement and collects its rows under ResultLimits. SQL that is empty after
  // trimming white space gives the empty result without touching the database.
  virtual model::QueryOutcome execute(std::string_view sql) = 0;
  virtual std::shared_ptr<const CancelHandle> make_cancel_handle() = 0;
};

// Opens a connection for `spec`: the built-in sample whenever `is_sample` is set, otherwise the
// engine named by the spec.
Result<std::unique_ptr<LiveConnection>> open_connection(const model::ConnectionSpec& spec);

}  // namespace dbc::engines
