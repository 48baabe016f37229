#!/usr/bin/python3
"""The real program connected to the PostgreSQL test server (scripts/test-servers) through the
connection dialog, driven by its automation endpoint: a relation whose name holds a dot and a colon
forms one "db.table:" identifier that browses it, and "Run query" is disabled while a statement
runs. A failed case saves a screenshot and the tree beside the test log."""

import os
import subprocess
import sys
import uuid

from automation_client import Automation, save_failure
from e2e_support import Client, Failure, Sandbox, check

ODD_NAME = "odd.name:v1"


def settings():
    keys = ("HOST", "PORT", "USER", "PASSWORD", "ADMIN_USER", "ADMIN_PASSWORD")
    missing = [k for k in keys if not os.environ.get("DBC_TEST_PG_" + k)]
    if missing:
        raise Failure("DBC_TEST_PG_%s not set: run under scripts/test-servers" % ", DBC_TEST_PG_".join(missing))
    return {k.lower(): os.environ["DBC_TEST_PG_" + k] for k in keys}


def psql(server, database, sql, admin=False):
    user, password = (server["admin_user"], server["admin_password"]) if admin else (server["user"], server["password"])
    env = dict(os.environ, PGPASSWORD=password)
    done = subprocess.run(["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", server["host"], "-p", server["port"],
                           "-U", user, "-d", database, "-c", sql], env=env, capture_output=True, text=True, timeout=60)
    check(done.returncode == 0, "psql failed: %s" % done.stderr)


def connect_through_dialog(auto, server, database):
    auto.act("db.new-connection")
    auto.act("db.modal.engine:postgres")
    for field, value in (("name", "E2E server"), ("host", server["host"]), ("port", server["port"]),
                         ("database", database), ("user", server["user"]), ("password", server["password"])):
        auto.act("db.modal.field:" + field, "set_value", value)
    auto.send_line(b'{"request":"tree"}')
    check(server["password"].encode() not in auto.read_line(), "the password is in the tree reply")
    auto.act("db.modal.save")


def odd_relation(auto, server):
    table = "db.table:public\0" + ODD_NAME
    auto.wait_for(lambda nodes: auto.find(nodes, control=table), "the relation listed")
    matching = [n for n in auto.tree() if ODD_NAME in n.get("control", "")]
    check([n["control"] for n in matching] == [table], "controls naming the relation: %s" % matching)
    check(matching[0]["name"] == ODD_NAME and matching[0].get("description") == "Table", "node %s" % matching[0])
    auto.act(table)
    auto.wait_idle()
    check("selected" in auto.node(control=table).get("states", []), "the browsed relation is not selected")
    status = auto.status()["status"] or ""
    check("Failed" not in status and "error" not in status.lower(), "browsing failed: %s" % status)


def run_disabled_while_running(auto, server):
    auto.act("db.tab:query")
    auto.act("db.editor.sql", "set_value", "SELECT pg_sleep(1.5) AS slept")
    auto.act("db.query.run")
    states = auto.node(control="db.query.run").get("states", [])
    check("disabled" in states, "Run query is not disabled while the statement runs: %s" % states)
    check(auto.status()["pending"] is True, "no work pending while the statement runs")
    busy = auto.node(role="button", name="E2E server")
    check("busy" in busy.get("states", []), "the connection is not busy while the statement runs: %s" % busy)
    auto.wait_idle()
    check("disabled" not in auto.node(control="db.query.run").get("states", []), "Run query stays disabled")
    check(auto.node(name="Query results").get("value", "").startswith("1 rows"), "no result after the sleep")


def main():
    binary = sys.argv[1]
    try:
        server = settings()
    except Failure as failure:
        print("FAIL settings: %s" % failure)
        return 1
    database = "e2e_" + uuid.uuid4().hex[:12]
    psql(server, "postgres", 'CREATE DATABASE %s OWNER "%s"' % (database, server["user"]), admin=True)
    sandbox = Sandbox()
    client = Client(binary, ["--automation"], sandbox.env(), sandbox.root)
    auto = None
    failed = 0
    try:
        psql(server, database, 'CREATE TABLE public."%s" (id integer PRIMARY KEY, label text);'
             'INSERT INTO public."%s" VALUES (1, \'one\'), (2, \'two\');' % (ODD_NAME, ODD_NAME))
        client.wait_first_frame()
        auto = Automation.open(client, sandbox)
        connect_through_dialog(auto, server, database)
        for case in (odd_relation, run_disabled_while_running):
            try:
                case(auto, server)
                print("ok   %s" % case.__name__)
            except (Failure, OSError, ValueError, KeyError) as failure:
                failed += 1
                print("FAIL %s: %s\n     %s" % (case.__name__, failure, save_failure(case.__name__, auto)))
            sys.stdout.flush()
        auto.close()
        check(client.close_window() == 0, "closing failed\n%s" % client.stderr())
    except Failure as failure:
        failed += 1
        print("FAIL postgres: %s\n     %s" % (failure, save_failure("postgres", auto)))
    finally:
        client.kill()
        sandbox.cleanup()
        psql(server, "postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % database, admin=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
