#!/usr/bin/python3
"""A stand-in for the desktop's file-chooser portal on a private session bus, for tests.

usage: fake_portal.py MODES LOG

MODES is one mode or several joined by "|", used one per call (the last one for every call after);
a mode says how SaveFile is answered:
  path:P     response 0 with the file URI of P
  dir:D      response 0 with the file URI of D/export-N.csv, N counting the calls from 1
  uri:U      response 0 with U as the only URI
  cancel     response 1;  escape  response 2 (what a real dialog sends for Escape)
  nouris     response 0 without "uris";  wrongtype  response 0 with "uris" an integer
  error      the call itself fails with org.freedesktop.DBus.Error.AccessDenied
  never      no response at all;  leave  the portal leaves the bus instead of answering
The Response is sent before the method's reply, so a client that subscribes only after the call
returns misses it. Each call's title and options go to LOG as one JSON line. Prints "ready" once
the portal's name is owned."""

import json
import sys
import urllib.parse

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

DESKTOP = "org.freedesktop.portal.Desktop"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request")
    def Close(self):
        self.remove_from_connection()


class AccessDenied(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.AccessDenied"


class FileChooser(dbus.service.Object):
    def __init__(self, bus, modes, log, loop):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus, self.modes, self.log, self.loop = bus, modes, log, loop
        self.requests = []
        self.calls = 0

    def next_mode(self):
        return self.modes.pop(0) if len(self.modes) > 1 else self.modes[0]

    @dbus.service.method("org.freedesktop.portal.FileChooser", in_signature="ssa{sv}", out_signature="o",
                         sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        token = str(options.get("handle_token", "t"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        with open(self.log, "a") as f:
            json.dump({
                "parent": str(parent),
                "title": str(title),
                "accept_label": str(options.get("accept_label", "")),
                "current_name": str(options.get("current_name", "")),
                "modal": bool(options.get("modal", False)),
                "filters": [[str(name), [[int(k), str(p)] for k, p in patterns]]
                            for name, patterns in options.get("filters", [])],
            }, f)
            f.write("\n")
        self.calls += 1
        mode = self.next_mode()
        if mode.startswith("dir:"):
            mode = "path:%s/export-%d.csv" % (mode[len("dir:"):], self.calls)
        if mode == "error":
            raise AccessDenied("not allowed here")
        request = Request(self.bus, path)
        self.requests.append(request)
        self.answer(request, mode)
        return dbus.ObjectPath(path)

    def answer(self, request, mode):
        empty = dbus.Dictionary({}, signature="sv")
        if mode.startswith("path:"):
            uri = "file://" + urllib.parse.quote(mode[len("path:"):])
            request.Response(dbus.UInt32(0), dbus.Dictionary({"uris": dbus.Array([uri], signature="s")}, signature="sv"))
        elif mode.startswith("uri:"):
            uri = mode[len("uri:"):]
            request.Response(dbus.UInt32(0), dbus.Dictionary({"uris": dbus.Array([uri], signature="s")}, signature="sv"))
        elif mode == "cancel":
            request.Response(dbus.UInt32(1), empty)
        elif mode == "escape":
            request.Response(dbus.UInt32(2), empty)
        elif mode == "nouris":
            request.Response(dbus.UInt32(0), empty)
        elif mode == "wrongtype":
            request.Response(dbus.UInt32(0), dbus.Dictionary({"uris": dbus.Int32(5)}, signature="sv"))
        elif mode == "leave":
            GLib.idle_add(self.loop.quit)


def main():
    modes, log = sys.argv[1].split("|"), sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    name = dbus.service.BusName(DESKTOP, bus, do_not_queue=True)
    chooser = FileChooser(bus, modes, log, loop)
    print("ready", flush=True)
    loop.run()
    del chooser, name


if __name__ == "__main__":
    main()
