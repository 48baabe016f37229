#!/usr/bin/python3
"""A window that is off the screen still takes in the worker's replies and saves the workspace: a
SQLite connection added through the automation endpoint while the window is unmapped gets
connected (its tables are listed) and its name reaches the workspace log, with no frame painted;
waiting for idle is answered without a paint."""

import glob
import os
import sqlite3
import sys

from automation_client import Automation, save_failure
from e2e_support import WINDOW_TITLE, Client, Failure, Sandbox, check, poll, run_cases
import x11_window  # noqa: E402 (e2e_support puts scripts/ on the path)

NAME = "Saved while hidden"


def logs_hold(folder, text):
    for path in glob.glob(os.path.join(folder, "*.log")):
        with open(path, "rb") as f:
            if text.encode() in f.read():
                return True
    return False


def main(binary):
    def run(case):
        sandbox = Sandbox()
        client = Client(binary, ["--empty", "--automation"], sandbox.env(), sandbox.root)
        auto = None
        try:
            client.wait_first_frame()
            auto = Automation.open(client, sandbox)
            path = os.path.join(sandbox.root, "hidden.sqlite")
            with sqlite3.connect(path) as db:
                db.execute("CREATE TABLE hidden_notes (id INTEGER PRIMARY KEY)")
            with x11_window.Display() as dpy:
                windows = dpy.windows_titled(WINDOW_TITLE)
                check(len(windows) == 1, "expected one window, found %d" % len(windows))
                dpy.unmap(windows[0])
            auto.act("db.new-connection")
            auto.act("db.modal.engine:sqlite")
            auto.act("db.modal.field:name", "set_value", NAME)
            auto.act("db.modal.field:file-path", "set_value", path)
            auto.act("db.modal.save")
            table = "db.table:main\0hidden_notes"
            auto.wait_idle()
            check(auto.find(auto.tree(), control=table), "idle while hidden, but the table is not listed")
            check(poll(lambda: logs_hold(sandbox.workspace, NAME), 10.0),
                  "the new connection was not saved while the window was hidden")
            status = client.close_window()
            check(status == 0, "exit status %d\n%s" % (status, client.stderr()))
        except Failure as failure:
            raise Failure("%s\n     %s" % (failure, save_failure("hidden_window", auto)))
        finally:
            if auto is not None:
                auto.close()
            client.kill()
            sandbox.cleanup()

    return run_cases([{"name": "unmapped window"}], run)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
