#!/usr/bin/python3
"""db-client starts under X and paints a first frame that is not blank: the readiness line
arrives on DB_CLIENT_FIRST_FRAME_FD and a screenshot of the screen shows the window's drawing
(text, fills and borders give many colours; an unpainted or single-colour window does not). The
one window has the default size and the application id as its window class, which the desktop
entry's StartupWMClass names."""

import os
import sys

from e2e_support import (APP_ID, WINDOW_TITLE, Client, Sandbox, check, poll, run_cases, screenshot_colours,
                         x11_window)

MIN_COLOURS = 16
DEFAULT_SIZE = (1280, 800)

CASES = [
    {"name": "demo workspace", "args": [], "env": {}},
    {"name": "empty workspace", "args": ["--empty"], "env": {}},
    {"name": "demo workspace, dark", "args": [], "env": {"DB_CLIENT_THEME": "dark"}},
    {"name": "demo workspace, light", "args": [], "env": {"DB_CLIENT_THEME": "light"}},
]


def main(binary):
    def run(case):
        sandbox = Sandbox()
        client = Client(binary, case["args"], sandbox.env(extra=case["env"]), sandbox.root)
        try:
            client.wait_first_frame()
            shot = os.path.join(sandbox.root, "screen.png")
            # The frame reaches the X server right after it was painted; wait for it to show.
            colours = []

            def painted():
                colours.append(screenshot_colours(shot))
                return colours[-1] >= MIN_COLOURS

            check(poll(painted, 10.0), "the screen shows %d colours after the first frame, expected at least %d"
                  % (colours[-1], MIN_COLOURS))
            with x11_window.Display() as display:
                windows = display.windows_titled(WINDOW_TITLE)
                check(len(windows) == 1, "%d windows titled %r" % (len(windows), WINDOW_TITLE))
                size = display.size(windows[0])
                check(size == DEFAULT_SIZE, "window size %s, expected %s" % (size, DEFAULT_SIZE))
                wm_class = display.wm_class(windows[0])
                check(wm_class and wm_class[1] == APP_ID, "WM_CLASS %s, expected the class %s" % (wm_class, APP_ID))
        finally:
            client.kill()
            sandbox.cleanup()

    return run_cases(CASES, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
