#!/usr/bin/python3
"""The real program driven through its automation endpoint on the sample database: the root and
its identities, a snippet run and its result summary, the tabs, the connection dialog as the whole
tree with a password that never leaves, a SQLite file added through the dialog, bad requests, and
launches without the endpoint. A failed case saves a screenshot and the tree beside the test log."""

import json
import os
import re
import sqlite3
import sys

from automation_client import Automation, save_failure
from e2e_support import Client, Failure, Sandbox, check

ROOT_DESCRIPTION = "Collaborative database connections and SQL workspace"
TRACKS_PER_GENRE = ("SELECT g.name AS genre, COUNT(*) AS tracks\nFROM tracks t\nJOIN genres g ON g.genre_id = "
                    "t.genre_id\nGROUP BY g.genre_id\nORDER BY tracks DESC;")
SUMMARY = re.compile(r"^(\d+) rows · \d+\.\d ms$")
SECRET = "e2e-Secret-7f3a"


def identity(text):
    """FNV-1a over the text's UTF-8 bytes and one 0xFF byte, as the node identities are made."""
    h = 0xcbf29ce484222325
    for byte in text.encode() + b"\xff":
        h = ((h ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return "0x%016x" % h


def top_level(nodes):
    return [node for node in nodes if node["depth"] == 0]


def run_sql(auto, sql):
    auto.act("db.editor.sql", "set_value", sql)
    check(auto.node(control="db.editor.sql").get("value") == sql, "the editor does not hold the new text")
    auto.act("db.query.run")
    auto.wait_idle()
    results = auto.node(name="Query results")
    match = SUMMARY.match(results.get("value", ""))
    check(match, "unexpected result summary %r" % results.get("value"))
    return int(match.group(1))


def root_and_identities(auto, sandbox):
    first = auto.tree()
    roots = top_level(first)
    check(len(roots) == 1, "expected one root, got %s" % [n["name"] for n in roots])
    root = first[0]
    check(root["role"] == "application" and root["name"] == "Database Client", "root is %s" % root)
    check(root.get("description") == ROOT_DESCRIPTION, "root description %r" % root.get("description"))
    check(root["bounds"]["width"] > 0 and root["bounds"]["height"] > 0, "root bounds %s" % root.get("bounds"))
    for control in ("db.new-connection", "db.query.run", "db.query.snippets", "db.editor.sql", "db.tab:data"):
        node = auto.node(control=control)
        check(node["identity"] == identity(control), "%s has identity %s" % (control, node["identity"]))
    for name in ("db.sidebar", "db.workspace", "db.tab-panel", "db.status"):
        check(any(n["identity"] == identity(name) for n in first), "no node with the identity of %s" % name)
    second = auto.tree()
    check(first == second, "two reads of an unchanged window differ")


def snippet_run(auto, sandbox):
    rows = run_sql(auto, TRACKS_PER_GENRE)
    check(rows > 0, "the snippet returned no rows")
    check(run_sql(auto, "SELECT 1 AS n UNION ALL SELECT 2 UNION ALL SELECT 3") == 3, "three rows expected")
    status = auto.status()
    check(status["pending"] is False, "work still pending after wait_idle: %s" % status)
    check(SUMMARY.match(status["status"] or "") or "3 rows" in (status["status"] or ""),
          "status %r does not show the result" % status["status"])
    check("disabled" not in auto.node(control="db.query.run").get("states", []), "Run stays disabled")


def tabs(auto, sandbox):
    before = {n["control"]: n["identity"] for n in auto.tree() if "control" in n}
    for tab, name in (("data", "Data"), ("structure", "Structure"), ("query", "Query")):
        auto.act("db.tab:" + tab)
        auto.wait_idle()
        nodes = auto.tree()
        panel = auto.find(nodes, identity=identity("db.tab-panel"))
        check(panel is not None and panel["name"] == name, "tab panel is %s after %s" % (panel, tab))
        for other in ("query", "data", "structure"):
            selected = "selected" in auto.find(nodes, control="db.tab:" + other).get("states", [])
            check(selected == (other == tab), "tab %s selected=%s after choosing %s" % (other, selected, tab))
        check(auto.find(nodes, control="db.query.run") is not None, "the panel lost its toolbar on %s" % name)
    after = {n["control"]: n["identity"] for n in auto.tree() if "control" in n}
    check(before == after, "control identities changed across tab switches")


def dialog(auto, sandbox):
    auto.act("db.new-connection")
    auto.wait_idle()
    nodes = auto.tree()
    check(len(top_level(nodes)) == 1 and nodes[0]["role"] == "dialog", "the dialog is not the whole tree: %s"
          % [(n["role"], n["name"]) for n in top_level(nodes)])
    check(nodes[0]["name"] == "New database connection" and "modal" in nodes[0].get("states", []),
          "dialog node %s" % nodes[0])
    check(auto.find(nodes, control="db.query.run") is None, "Run query is listed behind the dialog")
    engines = [n["name"] for n in nodes if n["role"] == "radio_button"]
    check(engines == ["PostgreSQL", "MySQL", "SQLite"], "engine options %s" % engines)
    auto.act("db.modal.engine:postgres")
    auto.act("db.modal.field:password", "set_value", SECRET)
    auto.wait_idle()
    auto.send_line(b'{"request":"tree"}')
    raw = auto.read_line()
    check(SECRET.encode() not in raw, "the password is in the tree reply")
    password = auto.node(control="db.modal.field:password")
    check("protected" in password.get("states", []) and "value" not in password, "password node %s" % password)
    auto.act("db.modal.cancel")
    auto.wait_idle()
    check(auto.tree()[0]["role"] == "application", "the window did not come back after Cancel")


def sqlite_file(auto, sandbox):
    path = os.path.join(sandbox.root, "notes.sqlite")
    with sqlite3.connect(path) as db:
        db.execute("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)")
        db.execute("INSERT INTO notes (body) VALUES ('one'), ('two')")
    auto.act("db.new-connection")
    auto.act("db.modal.engine:sqlite")
    auto.act("db.modal.field:name", "set_value", "E2E notes")
    auto.act("db.modal.field:file-path", "set_value", path)
    auto.act("db.modal.save")
    table = "db.table:main\0notes"
    auto.wait_for(lambda nodes: auto.find(nodes, control=table), "the notes table listed")
    button = auto.node(role="button", name="E2E notes")
    check("selected" in button.get("states", []), "the new connection is not the connected one: %s" % button)
    auto.act(table)
    auto.wait_idle()
    check("selected" in auto.node(control=table).get("states", []), "the browsed table is not selected")
    check(run_sql(auto, "SELECT body FROM notes") == 2, "two notes expected")


def bad_requests(auto, sandbox):
    other = Automation(auto.path)
    try:
        for request, error in ((b'{"request":"tree"', "malformed JSON"),
                               (b'{"request":"act","id":"db.no-such-control"}', "no control"),
                               (b'{"request":"act","id":"db.query.run","kind":"press"}', "unknown kind"),
                               (b'"tree"', "a request is a JSON object")):
            other.send_line(request)
            reply = json.loads(other.read_line())
            check(reply["ok"] is False and reply["error"].startswith(error), "%r answered %s" % (request, reply))
        other.sock.sendall(b"x" * (1024 * 1024 + 1))
        reply = json.loads(other.read_line())
        check(reply["error"] == "request longer than 1048576 bytes", "huge request answered %s" % reply)
        try:
            other.read_line(10)
            raise Failure("the connection stayed open after a huge request")
        except Failure as failure:
            check("closed" in str(failure), str(failure))
    finally:
        other.close()
    check(auto.tree()[0]["name"] == "Database Client", "the window stopped answering")


CASES = [root_and_identities, snippet_run, tabs, dialog, sqlite_file, bad_requests]


def endpoint_cases(binary, sandbox):
    client = Client(binary, ["--automation"], sandbox.env(), sandbox.root)
    auto = None
    failed = 0
    try:
        client.wait_first_frame()
        auto = Automation.open(client, sandbox)
        st = os.stat(auto.path)
        check(st.st_mode & 0o777 == 0o600, "socket mode %o" % (st.st_mode & 0o777))
        check(os.stat(os.path.dirname(auto.path)).st_mode & 0o777 == 0o700, "folder is not private")
        auto.wait_idle()
        for case in CASES:
            try:
                case(auto, sandbox)
                print("ok   %s" % case.__name__)
            except (Failure, OSError, ValueError, KeyError) as failure:
                failed += 1
                print("FAIL %s: %s\n     %s" % (case.__name__, failure, save_failure(case.__name__, auto)))
            sys.stdout.flush()
        path = auto.path
        auto.close()
        check(client.close_window() == 0, "closing failed\n%s" % client.stderr())
        check(not os.path.exists(path), "the socket outlived the window")
    except Failure as failure:
        failed += 1
        print("FAIL endpoint: %s\n     %s" % (failure, save_failure("endpoint", auto)))
    finally:
        client.kill()
    return failed


def launches_without_endpoint(binary, sandbox):
    """No flag: no socket. The variable without XDG_RUNTIME_DIR: the window runs and says why."""
    failed = 0
    for name, extra, drop_runtime in (("no flag", {}, False),
                                      ("variable without runtime folder", {"DB_CLIENT_AUTOMATION": "1"}, True)):
        env = sandbox.env(extra=extra)
        if drop_runtime:
            env.pop(b"XDG_RUNTIME_DIR")
        client = Client(binary, [], env, sandbox.root)
        try:
            client.wait_first_frame()
            check(not os.path.exists(Automation.socket_path(client, sandbox)), "a socket exists without the endpoint asked for")
            if drop_runtime:
                check("Automation endpoint not started: XDG_RUNTIME_DIR is not set" in client.stderr(),
                      "no clear problem reported:\n%s" % client.stderr())
            check(client.close_window() == 0, "closing failed\n%s" % client.stderr())
            print("ok   %s" % name)
        except Failure as failure:
            failed += 1
            print("FAIL %s: %s\n     %s" % (name, failure, save_failure(name, None)))
        finally:
            client.kill()
    return failed


def main():
    binary = sys.argv[1]
    sandbox = Sandbox()
    try:
        failed = endpoint_cases(binary, sandbox) + launches_without_endpoint(binary, sandbox)
    finally:
        sandbox.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
