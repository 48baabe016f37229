#pragma once

#include "platform/portal/desktop_portal.h"

class QWidget;

namespace dbc::platform::toolkit {

// The picker's fallback when no desktop portal answers: a Qt save dialog of `window`, opened on the
// UI thread without a nested event loop (frames go on while it is open), waited for on the
// dialog's own thread. The dialog thread never touches the window: it posts to it under a lock
// the window's destruction takes. A window that goes first, before or while the dialog is open,
// gives the request up (no answer), so the dialog thread always ends.
portal::DesktopPortalBackend::Fallback window_file_dialog(QWidget* window);

}  // namespace dbc::platform::toolkit
