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
