#!/usr/bin/python3
"""Finds a top-level X11 window by its title and asks it to close, as a window manager does
(a WM_DELETE_WINDOW client message), or gives it real keyboard and pointer input through the XTEST
extension. Plain ctypes over libX11 and libXtst, so nothing beyond the X client libraries is
needed. Used by the end-to-end tests, the startup benchmark and the screenshot script.

    x11_window.py find TITLE     prints the window id, exit 1 when there is none
    x11_window.py close TITLE    sends WM_DELETE_WINDOW to every window with that title
"""

import ctypes
import ctypes.util
import sys

_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong


class _ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", _Window),
        ("message_type", _Atom),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    # XEvent is a union padded to 24 longs.
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


# A window can vanish between listing it and reading its title; Xlib's default handler would end
# the whole process on that BadWindow, so errors are ignored (the read then simply finds nothing).
@_ErrorHandler
def _ignore_error(display, event):
    return 0


_CLIENT_MESSAGE = 33
_NO_EVENT_MASK = 0
_ANY_PROPERTY_TYPE = 0


def _load():
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    lib.XDefaultRootWindow.restype = _Window
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XInternAtom.restype = _Atom
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XQueryTree.restype = ctypes.c_int
    lib.XQueryTree.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Window), ctypes.POINTER(_Window),
                               ctypes.POINTER(ctypes.POINTER(_Window)), ctypes.POINTER(ctypes.c_uint)]
    lib.XGetWindowProperty.restype = ctypes.c_int
    lib.XGetWindowProperty.argtypes = [ctypes.c_void_p, _Window, _Atom, ctypes.c_long, ctypes.c_long,
                                       ctypes.c_int, _Atom, ctypes.POINTER(_Atom), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_void_p)]
    lib.XFree.argtypes = [ctypes.c_void_p]
    uint_out = ctypes.POINTER(ctypes.c_uint)
    lib.XGetGeometry.restype = ctypes.c_int
    lib.XGetGeometry.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Window), ctypes.POINTER(ctypes.c_int),
                                 ctypes.POINTER(ctypes.c_int), uint_out, uint_out, uint_out, uint_out]
    lib.XSendEvent.restype = ctypes.c_int
    lib.XSendEvent.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XSetErrorHandler.restype = ctypes.c_void_p
    lib.XSetErrorHandler.argtypes = [_ErrorHandler]
    lib.XSetErrorHandler(_ignore_error)
    lib.XStringToKeysym.restype = ctypes.c_ulong
    lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
    lib.XKeysymToKeycode.restype = ctypes.c_ubyte
    lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XKeycodeToKeysym.restype = ctypes.c_ulong
    lib.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
    lib.XUnmapWindow.argtypes = [ctypes.c_void_p, _Window]
    lib.XSetInputFocus.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_ulong]
    lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, _Window, _Window, ctypes.c_int, ctypes.c_int,
                                          ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(_Window)]
    return lib


def _load_xtest():
    lib = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    lib.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    lib.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    lib.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    return lib


# Key names as X spells them, for the modifiers and keys of a combination such as "ctrl+Return".
_MODIFIER_KEYSYMS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}
_REVERT_TO_PARENT = 2


class Display:
    """One connection to the X server named by DISPLAY (or `name`)."""

    def __init__(self, name=None):
        self._x = _load()
        self._dpy = self._x.XOpenDisplay(name.encode() if name else None)
        if not self._dpy:
            raise RuntimeError("cannot open the X display %r" % (name,))

    def close(self):
        if self._dpy:
            self._x.XCloseDisplay(self._dpy)
            self._dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _atom(self, name):
        return self._x.XInternAtom(self._dpy, name.encode(), 0)

    def _children(self, window):
        root, parent = _Window(), _Window()
        children = ctypes.POINTER(_Window)()
        count = ctypes.c_uint()
        if not self._x.XQueryTree(self._dpy, window, ctypes.byref(root), ctypes.byref(parent),
                                  ctypes.byref(children), ctypes.byref(count)):
            return []
        found = [children[i] for i in range(count.value)]
        if children:
            self._x.XFree(children)
        return found

    def _property(self, window, name):
        actual_type, actual_format = _Atom(), ctypes.c_int()
        items, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self._x.XGetWindowProperty(self._dpy, window, self._atom(name), 0, 4096, 0, _ANY_PROPERTY_TYPE,
                                            ctypes.byref(actual_type), ctypes.byref(actual_format),
                                            ctypes.byref(items), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data:
            return None
        try:
            if actual_format.value != 8:
                return None
            return ctypes.string_at(data, items.value)
        finally:
            self._x.XFree(data)

    def title(self, window):
        title = self._property(window, "_NET_WM_NAME")
        if title is None:
            title = self._property(window, "WM_NAME")
        return None if title is None else title.decode("utf-8", "replace")

    def wm_class(self, window):
        """The (instance, class) pair of WM_CLASS, or None."""
        value = self._property(window, "WM_CLASS")
        if value is None:
            return None
        parts = value.decode("utf-8", "replace").split("\0")
        return (parts[0], parts[1]) if len(parts) >= 2 else None

    def size(self, window):
        root, x, y = _Window(), ctypes.c_int(), ctypes.c_int()
        width, height, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self._x.XGetGeometry(self._dpy, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                    ctypes.byref(width), ctypes.byref(height), ctypes.byref(border),
                                    ctypes.byref(depth)):
            return None
        return width.value, height.value

    def windows_titled(self, title):
        """Every window below the root, at any depth (a window manager may reparent), with that title."""
        found, pending = [], [self._x.XDefaultRootWindow(self._dpy)]
        while pending:
            window = pending.pop()
            for child in self._children(window):
                if self.title(child) == title:
                    found.append(child)
                pending.append(child)
        return found

    def focus(self, window):
        """Gives `window` the keyboard focus and moves the pointer into it, as a click would."""
        self._x.XSetInputFocus(self._dpy, window, _REVERT_TO_PARENT, 0)
        self._x.XSync(self._dpy, 0)

    def unmap(self, window):
        """Takes the window off the screen, as minimising it without a window manager does."""
        self._x.XUnmapWindow(self._dpy, window)
        self._x.XSync(self._dpy, 0)

    def click(self, window, x, y):
        """A primary-button click at (x, y) in the window's coordinates."""
        xtest = _load_xtest()
        rx, ry, child = ctypes.c_int(), ctypes.c_int(), _Window()
        self._x.XTranslateCoordinates(self._dpy, window, self._x.XDefaultRootWindow(self._dpy), x, y,
                                      ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))
        xtest.XTestFakeMotionEvent(self._dpy, -1, rx.value, ry.value, 0)
        xtest.XTestFakeButtonEvent(self._dpy, 1, 1, 0)
        xtest.XTestFakeButtonEvent(self._dpy, 1, 0, 0)
        self._x.XSync(self._dpy, 0)

    def _keycode(self, keysym):
        code = self._x.XKeysymToKeycode(self._dpy, keysym)
        if code == 0:
            raise RuntimeError("no key gives the keysym 0x%x" % keysym)
        return code

    def _press(self, codes):
        xtest = _load_xtest()
        for code in codes:
            xtest.XTestFakeKeyEvent(self._dpy, code, 1, 0)
        for code in reversed(codes):
            xtest.XTestFakeKeyEvent(self._dpy, code, 0, 0)
        self._x.XSync(self._dpy, 0)

    def key(self, combination):
        """Presses a combination such as "ctrl+Return", "Escape" or "shift+Tab" (X key names)."""
        names = combination.split("+")
        codes = [self._keycode(self._x.XStringToKeysym(_MODIFIER_KEYSYMS.get(n, n).encode())) for n in names]
        self._press(codes)

    def type_text(self, text):
        """Types printable ASCII text key by key, with Shift where the keyboard needs it."""
        shift = self._keycode(self._x.XStringToKeysym(b"Shift_L"))
        for char in text:
            keysym = self._x.XStringToKeysym(b"Return") if char == "\n" else ord(char)
            code = self._keycode(keysym)
            self._press([code] if self._x.XKeycodeToKeysym(self._dpy, code, 0) == keysym else [shift, code])

    def send_delete(self, window):
        event = _Event()
        message = event.xclient
        message.type = _CLIENT_MESSAGE
        message.window = window
        message.message_type = self._atom("WM_PROTOCOLS")
        message.format = 32
        message.data[0] = self._atom("WM_DELETE_WINDOW")
        message.data[1] = 0  # CurrentTime
        self._x.XSendEvent(self._dpy, window, 0, _NO_EVENT_MASK, ctypes.byref(event))
        self._x.XSync(self._dpy, 0)


def close_windows(title, display=None):
    """Asks every window with `title` to close; returns how many were asked."""
    with Display(display) as dpy:
        windows = dpy.windows_titled(title)
        for window in windows:
            dpy.send_delete(window)
        return len(windows)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("find", "close"):
        sys.stderr.write(__doc__)
        return 2
    try:
        if argv[1] == "close":
            return 0 if close_windows(argv[2]) else 1
        with Display() as dpy:
            windows = dpy.windows_titled(argv[2])
            for window in windows:
                print("0x%x" % window)
            return 0 if windows else 1
    except RuntimeError as error:
        sys.stderr.write("%s\n" % error)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
