#!/usr/bin/python3
"""The SQL editor of the real program driven by keyboard input from the X server: typed text runs
with Control+Enter and fills the grid, a destructive statement asks first and Escape keeps the
data, a long query is cancelled with Escape, and Control+Page Down / Page Up step through the
tabs. Results are read back through the automation endpoint. A failed case saves a screenshot
and the tree beside the test log."""

import re
import sys

from automation_client import Automation, save_failure
from e2e_support import WINDOW_TITLE, Client, Failure, Sandbox, check, poll, x11_window

SUMMARY = re.compile(r"^(\d+) rows · \d+\.\d ms$")
# Counts to a hundred million on the sample: long enough to be cancelled mid-way. A WITH statement
# may hide a change, so it is confirmed before it runs.
ENDLESS = ("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000000) "
           "SELECT count(*) FROM c")


def results(auto, nodes=None):
    """The result summary and the column header names of the "Query results" table, or None."""
    nodes = nodes if nodes is not None else auto.tree()
    for index, node in enumerate(nodes):
        if node.get("name") == "Query results":
            headers = [n["name"] for n in nodes[index + 1:] if n["depth"] == node["depth"] + 1
                       and n["role"] == "column_header"]
            return node.get("value"), headers
    return None


def type_into_editor(auto, display, window, sql):
    auto.act("db.editor.sql")  # focuses the editor, as a click would
    display.focus(window)
    display.key("ctrl+a")
    display.type_text(sql)
    auto.wait_for(lambda nodes: auto.find(nodes, control="db.editor.sql").get("value") == sql,
                  "the typed text to reach the editor")


def typed_query_runs(auto, display, window):
    sql = "SELECT name FROM artists ORDER BY name"
    type_into_editor(auto, display, window, sql)
    display.key("ctrl+Return")
    summary, headers = auto.wait_for(lambda nodes: (results(auto, nodes) or (None, []))[1] == ["name"]
                                     and results(auto, nodes), "the typed query's result")
    check(SUMMARY.match(summary), "unexpected summary %r" % summary)
    check(int(SUMMARY.match(summary).group(1)) > 0, "no artists")


def destructive_asks_first(auto, display, window):
    count = "SELECT count(*) AS albums FROM albums"
    type_into_editor(auto, display, window, count)
    display.key("ctrl+Return")
    auto.wait_for(lambda nodes: (results(auto, nodes) or (None, []))[1] == ["albums"], "the count")
    before = auto.status()["status"]

    type_into_editor(auto, display, window, "DELETE FROM albums")
    display.key("ctrl+Return")
    # The confirmation is the whole tree while it asks: its statement, Cancel (focused) and Run.
    nodes = auto.wait_for(lambda nodes: auto.find(nodes, role="alert") and nodes, "the confirmation")
    alert = auto.find(nodes, role="alert")
    check(alert.get("name") == "Run destructive statement?", "unexpected confirmation: %s" % alert)
    check(auto.find(nodes, name="Statement").get("value") == "DELETE FROM albums", "the statement is not shown")
    check("focused" in auto.find(nodes, control="db.confirm.cancel").get("states", []), "Cancel is not focused")
    check(auto.find(nodes, control="db.editor.sql") is None, "the editor is reachable behind the confirmation")
    display.key("Escape")  # declines the confirmation
    after = auto.wait_for(lambda nodes: auto.find(nodes, role="alert") is None and results(auto, nodes),
                          "the confirmation to close")
    check(after[1] == ["albums"], "the DELETE ran")

    type_into_editor(auto, display, window, count)
    display.key("ctrl+Return")
    auto.wait_for(lambda nodes: (results(auto, nodes) or (None, []))[1] == ["albums"], "the count again")
    check(auto.status()["status"].split("·")[0] == before.split("·")[0], "status changed: %r" % auto.status())
    albums = [n for n in auto.tree() if n["role"] == "cell"]
    check(albums and albums[0]["name"] != "0", "the albums were deleted: %s" % albums[:1])


def escape_cancels(auto, display, window):
    type_into_editor(auto, display, window, ENDLESS)
    display.key("ctrl+Return")
    display.type_text("x")  # never reaches the editor behind the confirmation
    display.key("ctrl+Return")  # confirms
    check(poll(lambda: auto.find(control="db.query.cancel"), 20.0), "no Cancel button while the query runs")
    check("disabled" in auto.node(control="db.query.run").get("states", []), "Run is enabled while running")
    display.focus(window)
    display.key("Escape")
    auto.wait_idle(60.0)
    # A count that ran to its end would have replaced the previous result.
    check(results(auto)[1] == ["albums"], "the query was not cancelled: %s" % (results(auto),))
    check(auto.find(control="db.query.cancel") is None, "Cancel stays after the query ended")
    check("disabled" not in auto.node(control="db.query.run").get("states", []), "Run stays disabled")


def control_page_keys_switch_tabs(auto, display, window):
    def selected_tab():
        tabs = [n for n in auto.tree() if n.get("role") == "tab" and "selected" in n.get("states", [])]
        return tabs[0]["name"] if tabs else None
    display.focus(window)
    for combination, tab in (("ctrl+Next", "Data"), ("ctrl+Next", "Structure"), ("ctrl+Next", "Query"),
                             ("ctrl+Prior", "Structure"), ("ctrl+Prior", "Data"), ("ctrl+Prior", "Query")):
        display.key(combination)
        auto.wait_idle()
        check(poll(lambda: selected_tab() == tab, 10.0), "after %s the %s tab is shown" % (combination, selected_tab()))


CASES = [typed_query_runs, destructive_asks_first, escape_cancels, control_page_keys_switch_tabs]


def main(binary):
    sandbox = Sandbox()
    client = Client(binary, ["--automation"], sandbox.env(), sandbox.root)
    auto = None
    failed = []
    try:
        client.wait_first_frame()
        auto = Automation.open(client, sandbox)
        with x11_window.Display() as display:
            windows = display.windows_titled(WINDOW_TITLE)
            check(len(windows) == 1, "expected one window, found %d" % len(windows))
            for case in CASES:
                try:
                    case(auto, display, windows[0])
                    print("ok   %s" % case.__name__)
                except Failure as error:
                    failed.append(case.__name__)
                    print("FAIL %s: %s\n     %s" % (case.__name__, error, save_failure(case.__name__, auto)))
        check(client.close_window() == 0, "the program did not exit cleanly")
    except Failure as error:
        failed.append(str(error))
        print("FAIL %s" % error)
    finally:
        if auto:
            auto.close()
        client.kill()
        sandbox.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
