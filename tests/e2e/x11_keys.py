"""Types on the X server's keyboard with the XTest extension, as a person would: key combinations
such as "ctrl+k", "Return", "Escape", and plain text."""

import ctypes
import ctypes.util

_MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}
# Characters whose keysym name is not the character itself.
_NAMED = {" ": "space", "*": "asterisk", ".": "period", "-": "minus", "_": "underscore", "/": "slash",
          ",": "comma", "'": "apostrophe", "=": "equal", "(": "parenleft", ")": "parenright"}
_SHIFTED = set("*_()ABCDEFGHIJKLMNOPQRSTUVWXYZ")


class Keyboard:
    def __init__(self, display=None):
        self._x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self._xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XStringToKeysym.restype = ctypes.c_ulong
        self._x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self._x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._x11.XFlush.argtypes = [ctypes.c_void_p]
        self._x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._display = self._x11.XOpenDisplay(display.encode() if display else None)
        if not self._display:
            raise RuntimeError("cannot open the X display")

    def close(self):
        if self._display:
            self._x11.XCloseDisplay(self._display)
            self._display = None

    def _code(self, name):
        keysym = self._x11.XStringToKeysym(name.encode())
        code = self._x11.XKeysymToKeycode(self._display, keysym)
        if code == 0:
            raise ValueError("no key for " + name)
        return code

    def _tap(self, names):
        codes = [self._code(n) for n in names]
        for code in codes:
            self._xtst.XTestFakeKeyEvent(self._display, code, 1, 0)
        for code in reversed(codes):
            self._xtst.XTestFakeKeyEvent(self._display, code, 0, 0)
        self._x11.XFlush(self._display)

    def press(self, combination):
        """Presses a combination such as "ctrl+k" or "Return"."""
        *mods, key = combination.split("+")
        self._tap([_MODIFIERS[m] for m in mods] + [key])

    def type(self, text):
        for ch in text:
            name = _NAMED.get(ch, ch)
            self._tap((["Shift_L"] if ch in _SHIFTED else []) + [name])
