#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/portal/pick.h"

namespace dbc::platform::portal {

// Which way a dialog was shown, for diagnostics and tests.
enum class PickRoute { Portal, Fallback };

// Shows save dialogs through the desktop's file-chooser portal (org.freedesktop.portal.FileChooser)
// on the session bus, from the request's own thread with a private bus connection and event loop.
// When no portal answers the call (no session bus, no portal service, the portal cannot show a
// dialog), the fallback is asked instead; a portal that answers is never second-guessed: any
// non-zero response is a cancel. The portal's answer may never come: the thread then waits until
// `close`, which holds up nobody since the handle never waits for it.
class DesktopPortalBackend : public PickBackend {
 public:
  using Fallback = std::function<std::optional<PickAnswer>(const PickRequest&)>;

  explicit DesktopPortalBackend(Fallback fallback,
                                std::chrono::milliseconds call_timeout = std::chrono::seconds(10));

  std::optional<PickAnswer> pick(const PickRequest& request) override;

  // The route the most recent dialog took; none before the first.
  std::optional<PickRoute> last_route() const;

  // UI thread, before the application object goes: every dialog still waiting for the portal is
  // given up (its event loop quits and its bus connection closes; it answers nothing), and later
  // picks answer nothing at once. Waits at most `limit` for those threads to leave the bus.
  void close(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

 private:
  Fallback fallback_;
  std::chrono::milliseconds call_timeout_;
  struct RouteSlot;
  std::shared_ptr<RouteSlot> route_;
  struct Waiting;
  std::shared_ptr<Waiting> waiting_;
};

// Reads a portal answer: the response code and the "uris" result (none when missing or not a list
// of texts). Any non-zero response is a cancel; a chosen file must be a local file:// URI, anything
// else fails with a message naming what came back.
PickAnswer read_portal_response(std::uint32_t response, const std::optional<std::vector<std::string>>& uris);

}  // namespace dbc::platform::portal
