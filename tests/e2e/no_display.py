#!/usr/bin/python3
"""Without a display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset) db-client says so in one
line naming both variables and exits with a non-zero status of its own: no abort, no core file."""

import os
import re
import subprocess
import sys

from e2e_support import Sandbox, check, run_cases

CASES = [
    {"name": "no arguments", "args": []},
    {"name": "empty workspace", "args": ["--empty"]},
    {"name": "unknown flag", "args": ["--no-such-flag"]},
]


def main(binary):
    def run(case):
        sandbox = Sandbox()
        try:
            result = subprocess.run([binary] + case["args"], env=sandbox.env(display=False), cwd=sandbox.root,
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            stderr = result.stderr.decode("utf-8", "replace")
            check(result.returncode > 0, "exit status %d (negative: killed by that signal)\n%s"
                  % (result.returncode, stderr))
            lines = stderr.splitlines()
            check(len(lines) == 1, "expected one line on stderr, got %d:\n%s" % (len(lines), stderr))
            check(re.search(r"(?<![A-Z_])DISPLAY\b", lines[0]) and "WAYLAND_DISPLAY" in lines[0],
                  "the message does not name DISPLAY and WAYLAND_DISPLAY: %r" % lines[0])
            cores = [name for name in os.listdir(sandbox.root) if name.startswith("core")]
            check(not cores, "core files left: %s" % cores)
        finally:
            sandbox.cleanup()

    return run_cases(CASES, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
