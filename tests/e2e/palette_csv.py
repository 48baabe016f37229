#!/usr/bin/python3
"""CSV export end to end, the way a person does it: the real program under Xvfb, keys typed on the
X keyboard into the command palette (Ctrl+K, "Run SQL" with SELECT * FROM tracks, confirmed, then
"Export CSV"), and the desktop's file-chooser portal played by the fake portal on this test's
private session bus, then, with no portal left, the window's own save dialog. The file must equal, byte for byte, the same rows read by Python's own sqlite3
from the sample's scripts and written by Python's csv module under the export's rules. A cancel
and a chosen file that already exists must leave that file as it was.

usage: palette_csv.py DB_CLIENT FAKE_PORTAL SAMPLE_SOURCE"""

import csv
import io
import math
import os
import re
import sqlite3
import subprocess
import sys

from e2e_support import Client, Failure, Sandbox, check, poll, run_cases
from x11_keys import Keyboard
import x11_window  # noqa: E402 (on the path through e2e_support)

ANSWER_TIMEOUT = 20.0
DIALOG_TITLE = "Export query results"


def sample_rows(source, query):
    """The sample database built from the two scripts in the engine's source, and `query`'s rows."""
    with open(source, encoding="utf-8") as f:
        text = f.read()
    scripts = re.findall(r'R"sql\((.*?)\)sql"', text, re.S)
    check(len(scripts) == 2, "expected the schema and data scripts in %s" % source)
    db = sqlite3.connect(":memory:")
    for script in scripts:
        db.executescript(script)
    cursor = db.execute(query)
    return [d[0] for d in cursor.description], cursor.fetchall()


def display(value):
    """A cell as the grid and the export show it."""
    if value is None:
        return "NULL"
    if isinstance(value, float):
        if value == math.trunc(value) and abs(value) < 1e15:
            return "%.1f" % value
        return ("%.6f" % value).rstrip("0").rstrip(".")
    if isinstance(value, bytes):
        return "«%d bytes»" % len(value)
    return str(value)


def guarded(field):
    """An apostrophe before a field a spreadsheet would read as a formula."""
    rest = field.lstrip("".join(chr(c) for c in list(range(33)) + [127]))
    return "'" + field if rest[:1] in ("=", "+", "-", "@") else field


def expected_csv(columns, rows):
    out = io.StringIO()
    writer = csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator="\n")
    writer.writerow([guarded(c) for c in columns])
    for row in rows:
        writer.writerow([guarded(display(v)) for v in row])
    return out.getvalue().encode("utf-8")


class FakePortal:
    def __init__(self, script, modes, log):
        self.process = subprocess.Popen(["/usr/bin/python3", script, "|".join(modes), log],
                                        stdout=subprocess.PIPE, text=True)
        check(self.process.stdout.readline() == "ready\n", "the fake portal did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait()


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def calls(log):
    if not os.path.exists(log):
        return 0
    with open(log) as f:
        return sum(1 for _ in f)


def export_through_palette(keys, log, done_before):
    """Asks for the export from the palette until the portal has been asked once more. Keys typed
    while the palette still shows a running statement are swallowed by it, so the request is
    repeated until one gets through; a request that gets through can only see the finished result."""
    def attempt():
        keys.press("ctrl+k")
        keys.type("export csv")
        keys.press("Return")
        return poll(lambda: calls(log) > done_before, 2.0)
    check(poll(attempt, ANSWER_TIMEOUT, interval=0), "the portal was never asked for a file")


def run_tracks_query(keys):
    keys.press("ctrl+k")
    keys.type("run sql")
    keys.press("Return")             # the parameter
    keys.type("SELECT * FROM tracks")
    keys.press("Return")             # the confirmation of a destructive action
    keys.press("Return")             # run


def main():
    binary, portal_script, sample_source = sys.argv[1:4]
    columns, rows = sample_rows(sample_source, "SELECT * FROM tracks")
    expected = expected_csv(columns, rows)

    def export_case(case):
        sandbox = Sandbox()
        out = os.path.join(sandbox.root, "exports")
        os.makedirs(out)
        keep = os.path.join(out, "keep.csv")
        later = os.path.join(out, "later – all rows.csv")
        with open(keep, "wb") as f:
            f.write(b"precious\n")
        header = expected[:expected.index(b"\n") + 1]
        client = Client(binary, [], sandbox.env(), sandbox.root)
        keys = Keyboard()
        portal = None
        try:
            client.wait_first_frame()
            # The demo's own query may still run when the window appears; "Run SQL" is refused
            # until it has finished (the export then shows the demo's rows), so the two steps are
            # repeated until an export holds the tracks.
            log = os.path.join(sandbox.root, "portal-1.jsonl")
            portal = FakePortal(portal_script, ["dir:" + out], log)
            exported = None
            for attempt in range(1, 11):
                run_tracks_query(keys)
                export_through_palette(keys, log, attempt - 1)
                path = os.path.join(out, "export-%d.csv" % attempt)
                check(poll(lambda: read(path).count(b"\n") >= 1, ANSWER_TIMEOUT), "no export at %s" % path)
                if read(path).startswith(header):
                    exported = path
                    break
            check(exported is not None, "the tracks were never exported")
            check(poll(lambda: read(exported) == expected, ANSWER_TIMEOUT),
                  "the export differs from the independent rendering:\n%r\n---\n%r"
                  % (read(exported)[:400], expected[:400]))
            portal.stop()

            # A cancel, then an existing file: nothing is written over; a later export still works,
            # so both attempts had ended before it.
            log = os.path.join(sandbox.root, "portal-2.jsonl")
            portal = FakePortal(portal_script, ["cancel", "path:" + keep, "path:" + later], log)
            for n in (0, 1, 2):
                export_through_palette(keys, log, n)
            check(poll(lambda: read(later) == expected, ANSWER_TIMEOUT), "no complete export at %s" % later)
            check(read(keep) == b"precious\n", "an existing file was changed")
            exports = [name for name in os.listdir(out) if name.startswith("export-")]
            check(sorted(set(os.listdir(out)) - set(exports)) == sorted(["keep.csv", os.path.basename(later)]),
                  "unexpected files: %s" % os.listdir(out))
            portal.stop()
            portal = None

            # No portal on the bus: the window's own save dialog opens instead.
            fallback = os.path.join(out, "fallback.csv")
            keys.press("ctrl+k")
            keys.type("export csv")
            keys.press("Return")
            with x11_window.Display() as display:
                check(poll(lambda: display.windows_titled(DIALOG_TITLE), ANSWER_TIMEOUT), "no fallback dialog")
            keys.press("ctrl+a")
            keys.type(fallback)
            keys.press("Return")
            check(poll(lambda: read(fallback) == expected, ANSWER_TIMEOUT), "no complete export at %s" % fallback)
            check(client.close_window() == 0, "exit status")
        except Failure:
            client.kill()
            raise
        finally:
            keys.close()
            if portal:
                portal.stop()
            sandbox.cleanup()

    return run_cases([{"name": "export the sample's tracks through the palette"}], export_case)


if __name__ == "__main__":
    sys.exit(main())
