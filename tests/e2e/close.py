#!/usr/bin/python3
"""Closing the window as a window manager does (WM_DELETE_WINDOW) ends db-client with status 0,
whatever state the window was launched in (an open dialog and a pending confirmation included)."""

import sys

from e2e_support import Client, Sandbox, check, run_cases

CASES = [
    {"name": "demo workspace", "args": []},
    {"name": "empty workspace", "args": ["--empty"]},
    {"name": "connection dialog open", "args": ["--connect"]},
    {"name": "confirmation pending", "args": ["--confirm"]},
]


def main(binary):
    def run(case):
        sandbox = Sandbox()
        client = Client(binary, case["args"], sandbox.env(), sandbox.root)
        try:
            client.wait_first_frame()
            status = client.close_window()
            check(status == 0, "exit status %d after the window was closed\n%s" % (status, client.stderr()))
        finally:
            client.kill()
            sandbox.cleanup()

    return run_cases(CASES, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
