#!/usr/bin/python3
"""A password typed key by key into the connection dialog of the real program, saved and used to
connect, must show nowhere a screen reader, an automation client or a file could read it: the whole
AT-SPI tree (names, descriptions, text), every automation reply byte, the program's output and every
file under its HOME, XDG folders and workspace."""

import os
import sys

from automation_client import Automation, save_failure
from e2e_support import (ATSPI_ENV, WINDOW_TITLE, Client, Failure, Sandbox, atspi_window, check, dump,
                         x11_window)

SECRET = "Kx9-secret-Tq2"


def raw_replies(auto):
    """Every reply of the read-only requests, as the bytes that left the program."""
    replies = []
    for request in (b'{"request":"tree"}', b'{"request":"status"}'):
        auto.send_line(request)
        replies.append(auto.read_line())
    return b"\n".join(replies)


def files_holding(root, needle):
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(path)
            except OSError:  # a socket or a file that went away
                continue
    return found


def scan(where, auto, window, client, sandbox):
    needle = SECRET.encode()
    check(needle not in raw_replies(auto), "%s: the password is in an automation reply" % where)
    check(SECRET not in dump(window), "%s: the password is in the accessibility tree" % where)
    check(SECRET not in client.stderr(), "%s: the password is in the program's output" % where)
    check(not files_holding(sandbox.root, needle), "%s: the password is in %s" % (where, files_holding(sandbox.root, needle)))


def main(binary):
    sandbox = Sandbox()
    client = Client(binary, ["--automation"], sandbox.env(extra=ATSPI_ENV), sandbox.root)
    auto = None
    try:
        client.wait_first_frame()
        auto = Automation.open(client, sandbox)
        window = atspi_window(client.process.pid)
        auto.act("db.new-connection")
        auto.act("db.modal.field:name", "set_value", "secret scan")
        # A port nothing listens on: the connect fails at once, after the password was used.
        auto.act("db.modal.field:port", "set_value", "1")
        with x11_window.Display() as display:
            windows = display.windows_titled(WINDOW_TITLE)
            check(len(windows) == 1, "expected one window, found %d" % len(windows))
            display.focus(windows[0])
            # The same keystrokes into a plain field show that typing reaches the dialog.
            auto.act("db.modal.field:user")
            display.type_text(SECRET)
            auto.wait_for(lambda nodes: auto.find(nodes, control="db.modal.field:user").get("value") == SECRET,
                          "the typed text in the user field")
            auto.act("db.modal.field:user", "set_value", "")
            auto.act("db.modal.field:password")
            display.type_text(SECRET)
        auto.wait_idle()
        scan("typed into the dialog", auto, window, client, sandbox)
        auto.act("db.modal.save")
        auto.wait_for(lambda nodes: auto.find(nodes, name="secret scan", role="button"), "the saved connection")
        auto.wait_idle()
        scan("after saving and connecting", auto, window, client, sandbox)
        check(client.close_window() == 0, "the program did not exit cleanly")
        check(not files_holding(sandbox.root, SECRET.encode()), "the password is on disk after closing")
        print("ok   no trace of the password")
        return 0
    except Failure as error:
        print("FAIL %s\n     %s" % (error, save_failure("secret_scan", auto)))
        return 1
    finally:
        if auto:
            auto.close()
        client.kill()
        sandbox.cleanup()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
