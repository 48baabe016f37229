#!/usr/bin/python3
"""`cmake --install` puts the program, its desktop entry and its icon where desktops look for
them, and the three agree: the entry starts the installed program, names the installed icon and
the window class of the application id, which is the entry's own file name."""

import configparser
import os
import shutil
import subprocess
import sys
import tempfile

from e2e_support import APP_ID, check, run_cases


def main(cmake, build_dir):
    prefix = tempfile.mkdtemp(prefix="db-client-install-")

    def installed(*parts):
        return os.path.join(prefix, *parts)

    def run(case):
        case["check"]()

    def install():
        result = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
        check(result.returncode == 0, "cmake --install failed:\n%s%s" % (result.stdout, result.stderr))

    def program():
        path = installed("bin", "db-client")
        check(os.path.isfile(path) and os.access(path, os.X_OK), "no executable %s" % path)

    def icon():
        path = installed("share", "icons", "hicolor", "scalable", "apps", APP_ID + ".svg")
        check(os.path.isfile(path), "no icon %s" % path)
        with open(path, "rb") as f:
            head = f.read(512)
        check(b"<svg" in head and b'viewBox="0 0 128 128"' in head, "the icon is not a 128-unit SVG")

    def entry():
        path = installed("share", "applications", APP_ID + ".desktop")
        check(os.path.isfile(path), "no desktop entry %s" % path)
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(path, encoding="utf-8")
        fields = parser["Desktop Entry"]
        expected = {"Type": "Application", "Name": "Database Client", "Icon": APP_ID, "StartupWMClass": APP_ID,
                    "Categories": "Development;Database;",
                    "Comment": "Collaborative database connections and SQL workspace"}
        for key, value in expected.items():
            check(fields.get(key) == value, "%s is %r, expected %r" % (key, fields.get(key), value))
        command = fields.get("Exec", "").split()
        check(command and os.path.isfile(installed("bin", command[0])),
              "Exec %r does not name an installed program" % fields.get("Exec"))

    cases = [{"name": "install", "check": install}, {"name": "program", "check": program},
             {"name": "icon", "check": icon}, {"name": "desktop entry", "check": entry}]
    try:
        return run_cases(cases, run)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
