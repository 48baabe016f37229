#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/result.h"
#include "platform/dispatch/action.h"
#include "platform/dispatch/log.h"

namespace dbc::platform::dispatch {

// The payload kinds a client registers, each with a decoder from JSON payload bytes to a
// function that applies the decoded action to the `Target` (the workspace document). Filled at
// start-up on the UI thread, read-only afterwards.
template <class Target>
class ActionRegistry {
 public:
  using Apply = std::function<Status(Target&)>;
  using Decoder = std::function<Result<Apply>(std::string_view payload)>;

  void register_kind(std::string kind, Decoder decoder) { decoders_[std::move(kind)] = std::move(decoder); }

  // Registers a typed action: `decode` turns the payload into a T, `apply` performs it.
  template <class T>
  void register_typed(std::string kind, Result<T> (*decode)(std::string_view),
                      Status (*apply)(const T&, Target&)) {
    register_kind(std::move(kind), [decode, apply](std::string_view payload) -> Result<Apply> {
      Result<T> decoded = decode(payload);
      if (!decoded.ok())
        return std::move(decoded).take_error();
      return Apply(
          [action = std::move(decoded).value(), apply](Target& target) { return apply(action, target); });
    });
  }

  bool has_kind(std::string_view kind) const { return decoders_.find(kind) != decoders_.end(); }

  // Decodes an encoded action. A failure names the kind: "<kind>: <decoder's error>".
  Result<Apply> decode(const EncodedAction& action) const {
    auto it = decoders_.find(action.kind);
    if (it == decoders_.end())
      return Error{action.kind + ": no decoder is registered for this payload kind"};
    Result<Apply> apply = it->second(action.payload);
    if (!apply.ok())
      return Error{action.kind + ": " + apply.error()};
    return apply;
  }

 private:
  std::map<std::string, Decoder, std::less<>> decoders_;
};

// Delivers decoded actions to a replica in this process: the action is applied before deliver
// returns.
template <class Target>
class LocalTransport {
 public:
  explicit LocalTransport(Target& target) : target_(target) {}
  Status deliver(const typename ActionRegistry<Target>::Apply& apply) { return apply(target_); }

 private:
  Target& target_;
};

// What the host noted about one dispatch, before and after it reached the document.
struct DispatchReport {
  std::string kind;
  ActionContext context;
  std::string heads_before;
  std::string heads_after;
  bool applied = false;
};

// Dispatches typed actions with their context to a document through the local transport. Owned
// by the runtime, used on the UI thread. A rejected dispatch is logged as "action dispatch
// failed" with the error and changes nothing else.
template <class Target>
class ActionHost {
 public:
  using Heads = std::function<std::string(const Target&)>;

  ActionHost(const ActionRegistry<Target>& registry, std::string actor, Heads heads)
      : registry_(registry), actor_(std::move(actor)), heads_(std::move(heads)) {}

  Status dispatch_with_context(Target& target, const EncodedAction& action, const ActionContext& context) {
    Status status = dispatch_by_with_context(target, action, context);
    if (!status.ok())
      log_warning("action dispatch failed: " + status.error());
    return status;
  }

  const std::string& actor() const { return actor_; }
  const std::vector<DispatchReport>& reports() const { return reports_; }

 private:
  Status dispatch_by_with_context(Target& target, const EncodedAction& action, const ActionContext& context) {
    auto apply = registry_.decode(action);
    if (!apply.ok())
      return std::move(apply).take_error();
    DispatchReport report{action.kind, context.enriched_by(actor_), heads_(target), "", false};
    LocalTransport<Target> transport(target);
    Status status = transport.deliver(*apply);
    report.heads_after = heads_(target);
    report.applied = status.ok();
    reports_.push_back(std::move(report));
    return status;
  }

  const ActionRegistry<Target>& registry_;
  std::string actor_;
  Heads heads_;
  std::vector<DispatchReport> reports_;
};

}  // namespace dbc::platform::dispatch
