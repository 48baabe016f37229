#pragma once

#include "platform/portal/desktop_portal.h"

class QWidget;

namespace dbc::platform::toolkit {

// The picker's fallback when no desktop portal answers: a Qt save dialog of `window`, opened on the
// UI thread without a nested event loop (frames go on while it is open), waited for on the
// dialog's own thread. A window that goes away first leaves the request unanswered.
portal::DesktopPortalBackend::Fallback window_file_dialog(QWidget* window);

}  // namespace dbc::platform::toolkit
