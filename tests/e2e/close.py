#!/usr/bin/python3
"""Closing the window as a window manager does (WM_DELETE_WINDOW), or ending the process with
SIGTERM, SIGINT or SIGHUP, ends db-client with status 0 whatever state the window was launched in
(an open dialog and a pending confirmation included); a signal closes as the window does, so the
automation socket is removed and the workspace keeps what was made just before."""

import os
import signal
import sys

from automation_client import Automation
from e2e_support import Client, Sandbox, check, run_cases
from hidden_window import logs_hold

NAME = "Saved before the signal"

CASES = [
    {"name": "demo workspace", "args": []},
    {"name": "empty workspace", "args": ["--empty"]},
    {"name": "connection dialog open", "args": ["--connect"]},
    {"name": "confirmation pending", "args": ["--confirm"]},
    {"name": "SIGTERM", "args": ["--empty"], "signal": signal.SIGTERM},
    {"name": "SIGINT", "args": ["--empty"], "signal": signal.SIGINT},
    {"name": "SIGHUP with a pending confirmation", "args": ["--confirm"], "signal": signal.SIGHUP},
]


def main(binary):
    def run(case):
        sandbox = Sandbox()
        ends_by_signal = "signal" in case
        args = case["args"] + (["--automation"] if ends_by_signal else [])
        client = Client(binary, args, sandbox.env(), sandbox.root)
        auto = None
        try:
            client.wait_first_frame()
            if not ends_by_signal:
                status = client.close_window()
                check(status == 0, "exit status %d after the window was closed\n%s" % (status, client.stderr()))
                return
            auto = Automation.open(client, sandbox)
            socket_path = auto.path
            if "--empty" in case["args"]:
                auto.act("db.new-connection")
                auto.act("db.modal.engine:sqlite")
                auto.act("db.modal.field:name", "set_value", NAME)
                auto.act("db.modal.field:file-path", "set_value", os.path.join(sandbox.root, "notes.sqlite"))
                auto.act("db.modal.save")
            client.process.send_signal(case["signal"])
            status = client.wait()
            check(status == 0, "exit status %d after %s\n%s" % (status, case["name"], client.stderr()))
            check(not os.path.exists(socket_path), "the automation socket was left behind")
            if "--empty" in case["args"]:
                check(logs_hold(sandbox.workspace, NAME), "the connection made before the signal was not saved")
        finally:
            if auto is not None:
                auto.close()
            client.kill()
            sandbox.cleanup()

    return run_cases(CASES, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
