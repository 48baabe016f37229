#!/usr/bin/python3
"""Bad input never keeps the window from opening and never writes over what is there: a workspace
folder that cannot be written, damaged files in the workspace folder, an unknown flag and values
that are not UTF-8. Each launch must paint its first frame and close with status 0, and every file
that existed before must be byte for byte the same afterwards."""

import hashlib
import os
import struct
import sys
import zlib

from e2e_support import Client, Sandbox, check, run_cases

ACTOR = bytes.fromhex("00112233445566778899aabbccddeeff")


def log_header(actor):
    head = b"DBCWLOG1" + actor + bytes(16)
    return head + struct.pack("<I", zlib.crc32(head))


def unwritable_folder(sandbox):
    if os.geteuid() == 0:
        # Root ignores permission bits: a file standing where the folder should be cannot be made a folder.
        with open(sandbox.workspace, "wb") as f:
            f.write(b"not a workspace folder\n")
        return {}
    os.makedirs(sandbox.workspace)
    with open(os.path.join(sandbox.workspace, "notes.txt"), "wb") as f:
        f.write(b"kept as it is\n")
    os.chmod(sandbox.workspace, 0)
    return {}


def damaged_files(sandbox):
    os.makedirs(sandbox.workspace)
    files = {
        # Garbage under a log's name.
        "ffeeddccbbaa99887766554433221100.log": b"\x00\xffnot a log at all\n" * 8,
        # An intact header followed by a record whose checksum does not match, then more bytes.
        ACTOR.hex() + ".log": log_header(ACTOR) + struct.pack("<II", 5, 12345) + b"hello" + b"\x01" * 40,
        # A header cut short.
        "0f0e0d0c0b0a09080706050403020100.log": b"DBCWLOG1\x01\x02",
        # A snapshot that is only a magic.
        ACTOR.hex() + ".snapshot": b"DBCWSNP1" + b"\xee" * 60,
    }
    for name, data in files.items():
        with open(os.path.join(sandbox.workspace, name), "wb") as f:
            f.write(data)
    return {}


def non_utf8_folder(sandbox):
    sandbox.workspace = os.fsdecode(os.path.join(os.fsencode(sandbox.root), b"workspace-\xff\xfe"))
    return {}


def nothing(sandbox):
    return {}


CASES = [
    {"name": "unwritable workspace folder", "setup": unwritable_folder, "args": [], "env": {}},
    {"name": "unwritable workspace folder, empty workspace", "setup": unwritable_folder, "args": ["--empty"],
     "env": {}},
    {"name": "damaged files in the workspace folder", "setup": damaged_files, "args": [], "env": {}},
    {"name": "damaged files in the workspace folder, empty workspace", "setup": damaged_files,
     "args": ["--empty"], "env": {}},
    {"name": "unknown flag", "setup": nothing, "args": ["--no-such-flag", "extra"], "env": {}},
    {"name": "values that are not UTF-8", "setup": nothing, "args": [],
     "env": {"DB_CLIENT_TAB": b"\xff\xfe", "DB_CLIENT_TABLE": b"alb\xc3", "DB_CLIENT_THEME": b"\xffdark",
             "DB_CLIENT_ERROR": b"\x80"}},
    {"name": "workspace folder name that is not UTF-8", "setup": non_utf8_folder, "args": ["--empty"],
     "env": {}},
]


def fingerprint(path):
    """Every file at or below `path` with the SHA-256 of its bytes (folders made readable first)."""
    found = {}
    if os.path.isfile(path):
        with open(path, "rb") as f:
            found[path] = hashlib.sha256(f.read()).hexdigest()
        return found
    for folder, _, names in os.walk(path):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                found[full] = hashlib.sha256(f.read()).hexdigest()
    return found


def main(binary):
    def run(case):
        sandbox = Sandbox()
        client = None
        try:
            case["setup"](sandbox)
            locked = os.path.isdir(sandbox.workspace) and not os.stat(sandbox.workspace).st_mode & 0o777
            if locked:
                os.chmod(sandbox.workspace, 0o755)
            before = fingerprint(sandbox.workspace) if os.path.exists(sandbox.workspace) else {}
            if locked:
                os.chmod(sandbox.workspace, 0)
            client = Client(binary, case["args"], sandbox.env(extra=case["env"]), sandbox.root)
            client.wait_first_frame()
            status = client.close_window()
            check(status == 0, "exit status %d after the window was closed\n%s" % (status, client.stderr()))
            if locked:
                os.chmod(sandbox.workspace, 0o755)
            after = fingerprint(sandbox.workspace) if before else {}
            changed = sorted(os.path.basename(path) for path, digest in before.items() if after.get(path) != digest)
            check(not changed, "changed or removed: %s" % ", ".join(changed))
        finally:
            if client:
                client.kill()
            sandbox.cleanup()

    return run_cases(CASES, run)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
