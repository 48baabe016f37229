#!/usr/bin/python3
"""A day's job by keyboard alone, through key events from the X server: add a PostgreSQL, a MySQL
and a SQLite connection in the dialog (choosing each engine on its switch), browse a table from the schema tree, read its
structure, write and run a query, walk to the last row of a 1000-row result (and read it by
position, as a script would), and decline, then confirm, a destructive statement. Nothing is clicked; what the window shows is read back through
the automation endpoint. A failed step saves a screenshot and the tree beside the test log."""

import os
import sqlite3
import sys

from automation_client import Automation, save_failure
from e2e_support import WINDOW_TITLE, Client, Failure, Sandbox, check, x11_window

CONNECTION = "Numbers"


class Keys:
    """Key combinations and typed text for the focused window; each waits until the window is idle."""

    def __init__(self, display, auto):
        self._display = display
        self._auto = auto

    def press(self, *combinations):
        for combination in combinations:
            self._display.key(combination)
        self._auto.wait_idle()

    def type(self, text):
        self._display.type_text(text)
        self._auto.wait_idle()


def make_database(folder):
    path = os.path.join(folder, "numbers.db")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE numbers (i INTEGER PRIMARY KEY)")
        db.executemany("INSERT INTO numbers VALUES (?)", [(i,) for i in range(1, 1001)])
    return path


def focused(auto, nodes):
    hits = [n for n in nodes if "focused" in n.get("states", [])]
    return hits[0] if hits else {}


def wait_focus(auto, what, predicate):
    return auto.wait_for(lambda nodes: predicate(focused(auto, nodes)) and focused(auto, nodes), what)


def press_until(auto, keys, combination, what, predicate, limit=6):
    """Presses the combination until the focused node satisfies the predicate."""
    for _ in range(limit):
        keys.press(combination)
        if predicate(focused(auto, auto.tree())):
            return
    raise Failure("%s never took focus; focus is on %s" % (what, focused(auto, auto.tree())))


def add_connection(auto, keys, database):
    keys.press("ctrl+n")
    auto.wait_for(lambda nodes: auto.find(nodes, role="dialog"), "the dialog")
    keys.press("ctrl+a")
    keys.type(CONNECTION)
    keys.press("shift+Tab")  # onto the engine switch, just before the name
    keys.press("Left")       # PostgreSQL -> SQLite
    wait_focus(auto, "SQLite chosen on the switch",
               lambda n: n.get("role") == "radio_button" and n.get("name") == "SQLite" and "checked" in n["states"])
    keys.press("Tab", "Tab")  # the name, then the file path
    wait_focus(auto, "the file path field", lambda n: n.get("name") == "SQLite file path")
    keys.type(database)
    keys.press("Return")
    auto.wait_for(lambda nodes: auto.find(nodes, role="dialog") is None and
                  "selected" in (auto.find(nodes, name=CONNECTION, role="button") or {}).get("states", []),
                  "the new connection to connect")


def add_server_connections(auto, keys):
    # A server connection of each kind, its engine chosen on the switch; nothing listens on port 1,
    # so each fails at once and the status names its engine.
    for engine, moves in (("PostgreSQL", []), ("MySQL", ["Right"])):
        name = engine + " by keys"
        keys.press("ctrl+n")
        auto.wait_for(lambda nodes: auto.find(nodes, role="dialog"), "the dialog")
        keys.type(name)
        keys.press("shift+Tab", *moves)
        wait_focus(auto, engine + " on the switch", lambda n: n.get("name") == engine and "checked" in n["states"])
        keys.press("Tab", "Tab")  # the name, then the host, whose text Tab selects
        keys.type("127.0.0.1")
        keys.press("Tab")
        keys.type("1")
        keys.press("Return")
        auto.wait_for(lambda nodes: (auto.find(nodes, role="status") or {}).get("name", "").startswith(
            engine + "  \u00b7  " + name), "the %s connection to be tried" % engine)


def browse_and_read_structure(auto, keys):
    press_until(auto, keys, "F6", "the connection list", lambda n: n.get("name") == CONNECTION)
    keys.press("Tab", "Tab")  # New connection, then the schema tree
    wait_focus(auto, "the schema", lambda n: n.get("role") == "tree_item" and n.get("name") == "main")
    keys.press("Right", "Right")  # expands the schema, then steps onto its first table
    wait_focus(auto, "the table", lambda n: n.get("name") == "numbers")
    keys.press("Return")
    auto.wait_for(lambda nodes: (auto.find(nodes, name="Table rows") or {}).get("value") ==
                  "main.numbers   ·   rows 1–100 of 1000", "the table's first page")
    keys.press("ctrl+Next")
    auto.wait_for(lambda nodes: (auto.find(nodes, control="db.structure") or {}).get("value") ==
                  "numbers   (1 columns, 1000 rows)", "the structure")
    nodes = auto.tree()
    cells = [n["name"] for n in nodes if n.get("role") == "cell"]
    check(cells[:2] == ["i", "INTEGER"], "the columns table reads %s" % cells[:5])


def run_and_read_the_last_row(auto, keys):
    keys.press("ctrl+e")
    wait_focus(auto, "the editor", lambda n: n.get("control") == "db.editor.sql")
    keys.press("ctrl+a")
    keys.type("SELECT i, i * 2 AS twice FROM numbers ORDER BY i")
    keys.press("ctrl+Return")
    auto.wait_for(lambda nodes: (auto.find(nodes, control="db.query-results") or {}).get("value", "")
                  .startswith("1000 rows"), "the result")
    keys.press("F6")
    wait_focus(auto, "the first cell", lambda n: n.get("role") == "cell" and n.get("name") == "1")
    keys.press("ctrl+End")
    wait_focus(auto, "the last cell", lambda n: n.get("role") == "cell" and n.get("name") == "2000")
    keys.press("Home")
    wait_focus(auto, "the last row's first cell", lambda n: n.get("role") == "cell" and n.get("name") == "1000")
    # A script reads any rows by position; the tree lists only those in view.
    reply = auto.expect_ok({"request": "rows", "id": "db.query-results", "first": 998, "count": 5})
    check(reply["total"] == 1000 and reply["columns"] == ["i", "twice"] and
          reply["rows"] == [["999", "1998"], ["1000", "2000"]], "rows 999-1000 read %s" % reply)


def decline_then_confirm(auto, keys):
    keys.press("ctrl+e", "ctrl+a")
    keys.type("DELETE FROM numbers WHERE i > 990")
    keys.press("ctrl+Return")
    wait_focus(auto, "the confirmation's Cancel", lambda n: n.get("control") == "db.confirm.cancel")
    keys.press("Escape")
    auto.wait_for(lambda nodes: auto.find(nodes, role="alert") is None, "the confirmation to close")
    keys.press("ctrl+Return")
    wait_focus(auto, "the confirmation again", lambda n: n.get("control") == "db.confirm.cancel")
    keys.press("Tab")
    wait_focus(auto, "Run", lambda n: n.get("control") == "db.confirm.run")
    keys.press("Return")
    auto.wait_for(lambda nodes: auto.find(nodes, role="alert") is None and
                  "10 rows" in (auto.find(nodes, role="status") or {}).get("name", ""), "the statement's summary")


STEPS = [add_server_connections, add_connection, browse_and_read_structure, run_and_read_the_last_row, decline_then_confirm]


def main(binary):
    sandbox = Sandbox()
    database = make_database(sandbox.root)
    client = Client(binary, ["--automation"], sandbox.env(), sandbox.root)
    auto = None
    failed = False
    try:
        client.wait_first_frame()
        auto = Automation.open(client, sandbox)
        with x11_window.Display() as display:
            windows = display.windows_titled(WINDOW_TITLE)
            check(len(windows) == 1, "expected one window, found %d" % len(windows))
            display.focus(windows[0])

            keys = Keys(display, auto)

            for step in STEPS:
                name = step.__name__
                try:
                    if step is add_connection:
                        step(auto, keys, database)
                    else:
                        step(auto, keys)
                    print("ok   %s" % name)
                except Failure as error:
                    failed = True
                    print("FAIL %s: %s\n     %s" % (name, error, save_failure(name, auto)))
                    break  # each step starts where the last one ended
    except Failure as error:
        failed = True
        print("FAIL %s" % error)
    finally:
        if auto:
            auto.close()
        client.kill()
        sandbox.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
