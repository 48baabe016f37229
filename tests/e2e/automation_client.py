"""A client of db-client's automation endpoint for the end-to-end tests: one JSON object per line
each way, every wait bounded, and on failure a screenshot and the tree saved next to the test log."""

import json
import os
import select
import socket
import subprocess
import time

from e2e_support import Failure, check, poll

REPLY_TIMEOUT = 30.0


class Automation:
    """A connection to the endpoint of one running client."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.buffer = b""

    @staticmethod
    def socket_path(client, sandbox):
        return os.path.join(sandbox.root, "runtime", "db-client", "automation-%d.sock" % client.process.pid)

    @classmethod
    def open(cls, client, sandbox, timeout=REPLY_TIMEOUT):
        """Connects to the endpoint of `client` once its socket exists."""
        path = cls.socket_path(client, sandbox)
        check(poll(lambda: os.path.exists(path), timeout), "no automation socket at %s\n%s" % (path, client.stderr()))
        return cls(path)

    def close(self):
        self.sock.close()

    def send_line(self, data):
        self.sock.sendall(data + b"\n")

    def read_line(self, timeout=REPLY_TIMEOUT):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            remaining = deadline - time.monotonic()
            readable, _, _ = select.select([self.sock], [], [], max(remaining, 0))
            if not readable:
                raise Failure("no reply within %.0f s" % timeout)
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise Failure("the endpoint closed the connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line

    def request(self, obj, timeout=REPLY_TIMEOUT):
        self.send_line(json.dumps(obj).encode())
        return json.loads(self.read_line(timeout))

    def expect_ok(self, obj, timeout=REPLY_TIMEOUT):
        reply = self.request(obj, timeout)
        check(reply.get("ok") is True, "%s failed: %s" % (obj, reply))
        return reply

    def tree(self):
        return self.expect_ok({"request": "tree"})["nodes"]

    def act(self, control, kind="activate", text=None):
        request = {"request": "act", "id": control, "kind": kind}
        if text is not None:
            request["text"] = text
        return self.expect_ok(request)

    def wait_idle(self, timeout=REPLY_TIMEOUT):
        return self.expect_ok({"request": "wait_idle"}, timeout)

    def status(self):
        return self.expect_ok({"request": "status"})

    def find(self, nodes=None, **fields):
        """The first node whose members equal `fields` (control=..., name=..., role=...), or None."""
        for node in nodes if nodes is not None else self.tree():
            if all(node.get(key) == value for key, value in fields.items()):
                return node
        return None

    def node(self, **fields):
        found = self.find(**fields)
        check(found is not None, "no node with %s in the tree" % fields)
        return found

    def wait_for(self, predicate, what, timeout=REPLY_TIMEOUT):
        """Waits for idle, then for `predicate(tree)` to hold, reading the tree after each idle."""
        deadline = time.monotonic() + timeout
        while True:
            self.wait_idle(max(deadline - time.monotonic(), 0.1))
            nodes = self.tree()
            value = predicate(nodes)
            if value:
                return value
            if time.monotonic() >= deadline:
                raise Failure("%s did not happen within %.0f s" % (what, timeout))
            time.sleep(0.05)


def artifacts_folder():
    folder = os.environ.get("DBC_E2E_ARTIFACTS") or os.getcwd()
    os.makedirs(folder, exist_ok=True)
    return folder


def save_failure(name, automation):
    """Saves a screenshot and the tree beside the test log; returns a line naming them."""
    base = os.path.join(artifacts_folder(), "e2e-%s" % "".join(c if c.isalnum() else "-" for c in name))
    saved = []
    try:
        subprocess.run(["import", "-window", "root", base + ".png"], check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        saved.append(base + ".png")
    except (OSError, subprocess.SubprocessError):
        pass
    if automation is not None:
        try:
            automation.buffer = b""
            nodes = automation.tree()
            with open(base + ".tree.json", "w", encoding="utf-8") as f:
                for node in nodes:
                    f.write(json.dumps(node, ensure_ascii=False) + "\n")
            saved.append(base + ".tree.json")
        except (OSError, Failure, ValueError):
            pass
    return "saved: %s" % (", ".join(saved) if saved else "nothing")
