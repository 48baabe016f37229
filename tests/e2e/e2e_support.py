"""Runs the real db-client binary for the end-to-end tests: a private HOME, XDG folders and
workspace folder per launch, readiness read from DB_CLIENT_FIRST_FRAME_FD (never a sleep), the
window closed the way a window manager closes it, and root-window screenshots with ImageMagick."""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import x11_window  # noqa: E402

WINDOW_TITLE = "Database Client"
APP_ID = "dev.dbclient.DatabaseClient"
FIRST_FRAME_TIMEOUT = 60.0
EXIT_TIMEOUT = 30.0


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def poll(predicate, timeout, interval=0.05):
    """Calls `predicate` until it returns something true or `timeout` seconds pass; returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


class Sandbox:
    """A temporary folder holding HOME, the XDG folders and a default workspace folder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="db-client-e2e-")
        self.home = self._dir("home")
        self.workspace = os.path.join(self.root, "workspace")

    def _dir(self, name, mode=0o755):
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=mode, exist_ok=True)
        return path

    def env(self, workspace=None, extra=None, display=True):
        env = {key: value for key, value in os.environ.items() if not key.startswith("DB_CLIENT_")}
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": self._dir("config"),
            "XDG_DATA_HOME": self._dir("data"),
            "XDG_CACHE_HOME": self._dir("cache"),
            "XDG_STATE_HOME": self._dir("state"),
            "XDG_RUNTIME_DIR": self._dir("runtime", 0o700),
            "LC_ALL": "C.UTF-8",
        })
        env = {key.encode(): value.encode() for key, value in env.items()}
        env[b"DB_CLIENT_WORKSPACE"] = os.fsencode(workspace if workspace is not None else self.workspace)
        if not display:
            for key in (b"DISPLAY", b"WAYLAND_DISPLAY", b"QT_QPA_PLATFORM"):
                env.pop(key, None)
        for key, value in (extra or {}).items():
            env[os.fsencode(key)] = os.fsencode(value)
        return env

    def cleanup(self):
        for folder, dirs, _ in os.walk(self.root):
            for name in dirs:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755)
        shutil.rmtree(self.root, ignore_errors=True)


class Client:
    """One db-client process with a pipe on DB_CLIENT_FIRST_FRAME_FD."""

    def __init__(self, binary, args, env, cwd):
        read_end, write_end = os.pipe()
        env = dict(env)
        env[b"DB_CLIENT_FIRST_FRAME_FD"] = str(write_end).encode()
        self.stderr_path = os.path.join(cwd, "stderr-%d.txt" % time.monotonic_ns())
        self._stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        self.process = subprocess.Popen([binary] + list(args), env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self._stderr, pass_fds=(write_end,))
        os.close(write_end)
        self._ready = os.fdopen(read_end, "rb", buffering=0)

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_first_frame(self, timeout=FIRST_FRAME_TIMEOUT):
        """Seconds from launch to the readiness line; fails when the program exits or stays silent."""
        deadline = self.started + timeout
        line = b""
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            readable, _, _ = select.select([self._ready], [], [], max(remaining, 0))
            if not readable:
                raise Failure("no first frame within %.0f s\n%s" % (timeout, self.stderr()))
            chunk = self._ready.read(64)
            if not chunk:
                status = self.process.wait()
                raise Failure("exited with %s before the first frame\n%s" % (status, self.stderr()))
            line += chunk
        check(line == b"first-frame\n", "unexpected readiness text %r" % line)
        return time.monotonic() - self.started

    def close_window(self, timeout=EXIT_TIMEOUT, title=WINDOW_TITLE):
        """Sends WM_DELETE_WINDOW to the window with `title` and returns the exit status."""
        asked = poll(lambda: x11_window.close_windows(title), 10.0)
        check(asked, "no window titled %r" % title)
        return self.wait(timeout)

    def wait(self, timeout=EXIT_TIMEOUT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("still running %.0f s after being asked to close\n%s" % (timeout, self.stderr()))

    def kill(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self._ready.close()
        self._stderr.close()


def screenshot_colours(path):
    """Takes a screenshot of the root window and returns its number of distinct colours."""
    subprocess.run(["import", "-window", "root", path], check=True, stdout=subprocess.DEVNULL)
    out = subprocess.run(["identify", "-format", "%k", path], check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def run_cases(cases, run):
    """Runs `run(case)` for every case, reporting each, and returns the process exit status."""
    failed = 0
    for case in cases:
        name = case["name"]
        try:
            run(case)
            print("ok   %s" % name)
        except Failure as failure:
            failed += 1
            print("FAIL %s: %s" % (name, failure))
        sys.stdout.flush()
    return 1 if failed else 0


# --- Accessibility (AT-SPI through pyatspi). The client must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1.

ATSPI_ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
ATSPI_TIMEOUT = 20.0


def atspi():
    import pyatspi  # Debian's python3-pyatspi; imported here so the other scripts do not need it
    return pyatspi


def atspi_window(pid, timeout=ATSPI_TIMEOUT):
    """The top-level window of the application with process id `pid`, once it shows on the bus."""
    def window():
        desktop = atspi().Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app.getChildAtIndex(0)
            except Exception:  # an application that left the bus meanwhile
                continue
        return None
    found = poll(window, timeout, 0.1)
    check(found is not None, "no accessible window for process %d within %.0f s" % (pid, timeout))
    return found


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def walk(node):
    """The node and all nodes below it, depth first."""
    yield node
    for child in children(node):
        if child is not None:
            yield from walk(child)


def find(root, name, role=None):
    """The first node below `root` with this name (and role name), or None."""
    for node in walk(root):
        if node.name == name and (role is None or node.getRoleName() == role):
            return node
    return None


def wait_for(root, name, role=None, timeout=ATSPI_TIMEOUT):
    found = poll(lambda: find(root, name, role), timeout, 0.1)
    check(found is not None, "no %s named %r within %.0f s\n%s" % (role or "node", name, timeout, dump(root)))
    return found


def states(node):
    pyatspi = atspi()
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def text_of(node):
    """The node's text through the text interface, None when it has none."""
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, text.characterCount)


def do_action(node, name):
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    check(name in names, "%r offers actions %s, not %r" % (node.name, names, name))
    action.doAction(names.index(name))


def set_text(node, text):
    check(node.queryEditableText().setTextContents(text), "setting the text of %r failed" % node.name)


def dump(root):
    """One line per node: depth, role, name, description, states and text."""
    lines = []

    def visit(node, depth):
        if node is None:
            return
        line = "%s%s %r" % ("  " * depth, node.getRoleName(), node.name)
        if node.description:
            line += " desc=%r" % node.description
        line += " [%s]" % " ".join(sorted(states(node)))
        text = text_of(node)
        if text:
            line += " text=%r" % text
        lines.append(line)
        for child in children(node):
            visit(child, depth + 1)
    try:
        visit(root, 0)
    except Exception as error:  # the tree changed or the client left while we read it
        lines.append("(tree read stopped: %s)" % error)
    return "\n".join(lines)


def save_failure(name, root=None):
    """Keeps a screenshot of the screen and the accessibility tree next to the test log; returns the folder."""
    folder = os.path.join(os.getcwd(), "e2e-failures", "".join(c if c.isalnum() else "-" for c in name))
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, "screen.png")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if root is not None:
        with open(os.path.join(folder, "tree.txt"), "w") as f:
            f.write(dump(root) + "\n")
    return folder


class Events:
    """Collects AT-SPI events of the given types as (type, role name, name) while waiting for one."""

    def __init__(self, *types):
        self.seen = []
        self._types = types
        for event_type in types:
            atspi().Registry.registerEventListener(self._on, event_type)

    def _on(self, event):
        try:
            self.seen.append((event.type, event.source.getRoleName(), event.source.name))
        except Exception:  # the source left before we looked
            self.seen.append((event.type, None, None))

    def wait(self, wanted, timeout=ATSPI_TIMEOUT):
        """Waits for an event matching `wanted(type, role, name)`; fails listing what came instead."""
        from gi.repository import GLib
        context = GLib.MainContext.default()

        def arrived():
            while context.iteration(False):
                pass
            return any(wanted(*event) for event in self.seen)
        check(poll(arrived, timeout, 0.02), "the event did not arrive within %.0f s; got %s" % (timeout, self.seen))

    def close(self):
        for event_type in self._types:
            atspi().Registry.deregisterEventListener(self._on, event_type)
