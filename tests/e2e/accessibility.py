#!/usr/bin/python3
"""The real db-client seen through AT-SPI, the way a screen reader sees it: the root node and its
description; a statement set through the editor's editable text and run with "Run query" gives a
"Query results" table whose summary, column headers and cells read through the text and table
interfaces, and a 1000-row result reads to its last row; a table browsed from the schema tree reads
on the Data tab and its columns as a table on the Structure tab; a destructive statement asks in an
alert that names it, and its Cancel and Run act; "Export CSV…" in the result table's menu opens a
save dialog answered over AT-SPI, which writes the file; focus given with "SetFocus" and a new status line
arrive as events; "New connection"
opens the dialog, which is then the whole tree and whose password field is a password text that
never shows its text; a press through an object read before the dialog replaced the tree does
nothing; a SQLite connection added through the dialog's editable texts and "Save connection" shows
in the "Connections" list; the snippets menu and the result table's menu open and list their
entries, and a snippet picked through its menu item fills the editor; the nodes keep their object
paths across rebuilds. A failing case keeps
a screenshot and the tree dump."""

import os
import sqlite3
import sys

from e2e_support import (ATSPI_ENV, Client, Events, Failure, Sandbox, atspi_window, check, children, do_action, find, poll,
                         dump, run_cases, save_failure, set_text, states, text_of, wait_for, walk)

ROOT = "Database Client"
ROOT_DESCRIPTION = "Collaborative database connections and SQL workspace"
DIALOG = "New database connection"


def root_node(window):
    return wait_for(window, ROOT, "panel")


def open_dialog(window):
    do_action(wait_for(window, "New connection", "push button"), "Press")
    return wait_for(window, DIALOG, "dialog")


def root_and_description(window, sandbox):
    root = root_node(window)
    check(root.description == ROOT_DESCRIPTION, "root description %r" % root.description)
    names = [child.name for child in children(root)]
    check(names[:2] == ["Database navigator", "Database workspace"], "root children %s" % names)


def focus_and_status_arrive_as_events(window, sandbox):
    events = Events("focus:", "object:property-change:accessible-name")
    try:
        editor = wait_for(window, "SQL query", "text")
        check(poll(lambda: "focused" in states(editor), 5.0), "editor states %s at launch" % states(editor))
        # Showing the Data tab moves focus to its first cell (to the tab while the rows load).
        do_action(wait_for(window, "Data", "page tab"), "Press")
        events.wait(lambda kind, role, name: kind.startswith("focus:") and role in ("table cell", "page tab"))
        do_action(wait_for(window, "Query", "page tab"), "Press")
        do_action(editor, "SetFocus")
        events.wait(lambda kind, role, name: kind.startswith("focus:") and name == "SQL query")
        check("focused" in states(editor), "editor states %s after SetFocus" % states(editor))
        set_text(editor, "SELECT 42")
        do_action(wait_for(window, "Run query", "push button"), "Press")
        # The status line's new text is what a screen reader announces.
        events.wait(lambda kind, role, name: role == "status bar" and name.endswith(" ms") and "1 rows" in name)
    finally:
        events.close()


def dialog_is_the_whole_tree(window, sandbox):
    remove = wait_for(window, "Remove Analytics \u00b7 prod", "push button")
    dialog = open_dialog(window)
    check(poll(lambda: [child.name for child in children(window)] == [DIALOG], 5.0),
          "window children %s while the dialog is open" % [child.name for child in children(window)])
    check("modal" in states(dialog), "dialog states %s" % states(dialog))
    check(find(window, "Run query") is None, "the Run query button shows behind the dialog")
    password = wait_for(dialog, "Password", "password text")
    set_text(password, "hunter2-secret")
    # The field took the text (the dialog can save it) yet shows none of it.
    check(poll(lambda: text_of(password) == "", 2.0), "password text %r" % text_of(password))
    check(all("hunter2" not in (node.name + node.description + (text_of(node) or "")) for node in walk(window)),
          "the password shows somewhere in the tree")
    do_action(wait_for(dialog, "Cancel", "push button"), "Press")
    connections = wait_for(window, "Connections", "list")
    # The button is back, as a new object: a press through the one read before the dialog replaced
    # the tree does nothing. Actions run before their call returns, so the check can follow at once.
    try:
        remove.queryAction().doAction(0)
    except Exception:  # the old object is gone from the bus
        pass
    check(find(connections, "Analytics \u00b7 prod", "push button") is not None,
          "a press on a vanished node removed the connection\n%s" % dump(window))
    # The same press through the current object does remove it.
    do_action(wait_for(connections, "Remove Analytics \u00b7 prod", "push button"), "Press")
    check(poll(lambda: find(connections, "Analytics \u00b7 prod", "push button") is None, 5.0),
          "the connection stayed after pressing its current Remove button")


def add_sqlite_connection(window, sandbox):
    path = os.path.join(sandbox.root, "notes.sqlite")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE note (id INTEGER PRIMARY KEY, body TEXT)")
    dialog = open_dialog(window)
    do_action(wait_for(dialog, "SQLite", "radio button"), "Press")
    set_text(wait_for(dialog, "SQLite file path", "text"), path)
    set_text(wait_for(dialog, "Connection name", "text"), "Accessible notes")
    check(poll(lambda: text_of(find(dialog, "SQLite file path", "text")) == path, 5.0), "the file path was not set")
    do_action(wait_for(dialog, "Save connection", "push button"), "Press")
    connections = wait_for(window, "Connections", "list")
    wait_for(connections, "Accessible notes", "push button")
    check(find(window, DIALOG) is None, "the dialog is still open after saving")


def run_and_read_the_result(window, sandbox):
    set_text(wait_for(window, "SQL query", "text"), "SELECT 7 AS seven, 'x.y:z' AS label UNION ALL SELECT 8, 'w'")
    do_action(wait_for(window, "Run query", "push button"), "Press")
    results = wait_for(window, "Query results", "table")
    summary = text_of(results) or ""
    check(summary.startswith("2 rows \u00b7 "), "result summary %r" % summary)
    table = results.queryTable()
    check((table.nRows, table.nColumns) == (2, 2), "table of %d rows, %d columns" % (table.nRows, table.nColumns))
    headers = [table.getColumnHeader(c).name for c in range(table.nColumns)]
    check(headers == ["seven", "label"], "column headers %s" % headers)
    cells = [[table.getAccessibleAt(r, c).name for c in range(2)] for r in range(2)]
    check(cells == [["7", "x.y:z"], ["8", "w"]], "cells %s" % cells)


def every_row_of_a_long_result(window, sandbox):
    # Over 1000 rows from the sample's small tables; the result keeps the first 1000.
    set_text(wait_for(window, "SQL query", "text"),
             "SELECT a.album_id * 1000 + b.artist_id * 100 + c.customer_id * 10 + g.genre_id AS n "
             "FROM albums a, artists b, customers c, genres g ORDER BY n")
    do_action(wait_for(window, "Run query", "push button"), "Press")
    results = wait_for(window, "Query results", "table")
    check(poll(lambda: (text_of(results) or "").startswith("1000 rows"), 10.0), "summary %r" % text_of(results))
    table = results.queryTable()
    check((table.nRows, table.nColumns) == (1000, 1), "table of %d rows, %d columns" % (table.nRows, table.nColumns))
    cells = [table.getAccessibleAt(r, 0) for r in (0, 500, 998, 999)]
    check(all(cell is not None for cell in cells), "a cell out of view cannot be read")
    numbers = [int(cell.name) for cell in cells]
    check(numbers == sorted(numbers) and len(set(numbers)) == 4, "cells out of order: %s" % numbers)
    # After the one column header, the last row's cell is the table's 1001st child.
    index = cells[-1].getIndexInParent()
    check(index == 1000 and table.getRowAtIndex(index) == 999, "the last cell sits at index %d" % index)


def browse_read_structure_and_confirm(window, sandbox):
    # Browse a table from the schema tree and read its rows on the Data tab.
    do_action(wait_for(window, "artists", "table cell"), "Press")  # a tree item, as Qt 6.4 reports one
    do_action(wait_for(window, "Data", "page tab"), "Press")
    rows = wait_for(window, "Table rows", "table")
    check(poll(lambda: (text_of(rows) or "").startswith("main.artists"), 10.0), "the Data tab reads %r" % text_of(rows))
    check(rows.queryTable().getColumnHeader(0).name == "artist_id", "the table's first heading")
    # Its structure: the columns as a table with a heading per column.
    do_action(wait_for(window, "Structure", "page tab"), "Press")
    columns = wait_for(window, "Columns", "table")
    table = columns.queryTable()
    headers = [table.getColumnHeader(c).name for c in range(table.nColumns)]
    check(headers == ["Name", "Type", "Null", "Key", "Default"], "structure headings %s" % headers)
    check([table.getAccessibleAt(0, c).name for c in (0, 3)] == ["artist_id", "PK"],
          "the first column reads %s" % [table.getAccessibleAt(0, c).name for c in range(table.nColumns)])
    # A destructive statement asks in an alert that names it; Cancel keeps the rows, Run runs it.
    do_action(wait_for(window, "Query", "page tab"), "Press")
    statement = "DELETE FROM genres WHERE genre_id > 100"
    for answer in ("Cancel", "Run"):
        set_text(wait_for(window, "SQL query", "text"), statement)
        do_action(wait_for(window, "Run query", "push button"), "Press")
        alert = wait_for(window, "Run destructive statement?", "alert")
        check(any(statement in (node.description, text_of(node)) for node in walk(alert)),
              "the alert does not read the statement")
        do_action(wait_for(alert, answer, "push button"), "Press")
        check(poll(lambda: find(window, "Run destructive statement?", "alert") is None, 5.0), "the alert stayed")
    def status_line():
        return next((node.name for node in walk(window) if node.getRoleName() == "status bar"), "")
    check(poll(lambda: "0 rows affected" in status_line(), 10.0), "status after Run: %r" % status_line())


def menus_open_and_act_without_a_pointer(window, sandbox):
    do_action(wait_for(window, "SQL snippets", "push button"), "Press")
    snippets = wait_for(window, "SQL snippets", "popup menu")
    item = wait_for(snippets, "Catalog view", "menu item")
    do_action(item, "Press")
    editor = wait_for(window, "SQL query", "text")
    check(poll(lambda: (text_of(editor) or "").startswith("SELECT track, artist, album, genre"), 5.0),
          "the snippet did not reach the editor: %r" % text_of(editor))
    check(poll(lambda: find(window, "SQL snippets", "popup menu") is None, 5.0), "the snippets menu stayed open")

    do_action(wait_for(window, "Query results", "table"), "ShowMenu")
    menu = wait_for(window, "Result actions", "popup menu")
    items = [(child.name, "enabled" in states(child)) for child in children(menu)]
    check(items == [("Export CSV\u2026", True), ("Export all rows as CSV\u2026", True)], "result menu items %s" % items)


def export_csv_through_the_menu(window, sandbox):
    # With no portal on the bus the window's own save dialog asks; it is read and answered over
    # AT-SPI like the rest of the window.
    path = os.path.join(sandbox.root, "albums.csv")
    do_action(wait_for(window, "Query results", "table"), "ShowMenu")
    do_action(wait_for(wait_for(window, "Result actions", "popup menu"), "Export CSV\u2026", "menu item"), "Press")
    app = window.parent
    dialog = poll(lambda: find(app, "Export query results", "dialog"), 10.0)
    check(dialog is not None, "no save dialog")
    set_text(wait_for(dialog, "File name:", "text"), path)
    do_action(wait_for(dialog, "Export CSV", "push button"), "Press")
    check(poll(lambda: os.path.exists(path) and open(path, encoding="utf-8").read().count("\n") == 9, 10.0),
          "no export of the 8 rows and their header at %s" % path)
    with open(path, encoding="utf-8") as f:
        header = f.readline()
    check(header == '"album","artist","rating","release_date"\n', "the header line %r" % header)


def paths_stay_the_same(window, sandbox):
    def read():
        return [(node.getRoleName(), node.name, node.path) for node in walk(root_node(window))]
    first = read()
    check(len(first) >= 20, "only %d nodes in the tree" % len(first))
    # Focus and an edit rebuild the tree without changing its nodes: each keeps its object.
    editor = wait_for(window, "SQL query", "text")
    do_action(editor, "SetFocus")
    set_text(editor, "SELECT 'still here'")
    check(poll(lambda: "focused" in states(editor) and text_of(editor) == "SELECT 'still here'", 5.0),
          "the editor did not take focus and text")
    second = read()
    check(second == first, "paths changed:\n%s" % "\n".join("%s -> %s" % pair for pair in zip(first, second)
                                                             if pair[0] != pair[1]))


CASES = [
    {"name": "root and description", "run": root_and_description},
    {"name": "run a statement and read the result table", "run": run_and_read_the_result},
    {"name": "every row of a long result", "run": every_row_of_a_long_result},
    {"name": "browse, read the structure, decline and confirm", "run": browse_read_structure_and_confirm},
    {"name": "focus and status arrive as events", "run": focus_and_status_arrive_as_events},
    {"name": "dialog is the whole tree, password shows no text", "run": dialog_is_the_whole_tree},
    {"name": "add a SQLite connection through the dialog", "run": add_sqlite_connection},
    {"name": "menus open and act without a pointer", "run": menus_open_and_act_without_a_pointer},
    {"name": "export CSV through the result menu", "run": export_csv_through_the_menu},
    {"name": "paths stay the same across rebuilds", "run": paths_stay_the_same},
]


def main(binary):
    def run(case):
        sandbox = Sandbox()
        client = Client(binary, [], sandbox.env(extra=ATSPI_ENV), sandbox.root)
        window = None
        try:
            client.wait_first_frame()
            window = atspi_window(client.process.pid)
            case["run"](window, sandbox)
        except Exception as failure:  # AT-SPI errors too: keep what the screen showed
            folder = save_failure(case["name"], window)
            raise Failure("%s\nscreenshot and tree in %s\n%s" % (failure, folder, client.stderr()[-2000:]))
        finally:
            client.kill()
            sandbox.cleanup()

    return run_cases(CASES, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
