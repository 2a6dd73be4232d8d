#!/usr/bin/env python3
"""The studio's windows on the X display of a screenshot run (no window manager).

usage: studio_windows.py find <main|journal|simulation|follow-alerts>   prints "<id> <W>x<H>+<X>+<Y>"
       studio_windows.py raise <id>                       puts that window above the others
       studio_windows.py click <x> <y>                    a left click at that point of the screen
       studio_windows.py scroll <x> <y> <steps>           mouse-wheel steps there (positive: down)
       studio_windows.py title <id>                       prints that window's title
       studio_windows.py key <id> <key name>              gives that window the focus and presses the key"""
import ctypes
import ctypes.util
import re
import subprocess
import sys

# One line per top-level window of `xwininfo -root -children`:
#   0x20000e "Brindle": ("brindle" "Brindle")  900x660+20+20  +20+20
LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*)": \("([^"]*)" "[^"]*"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)')


def role_of(title):
    # Titles follow the studio language; the main window's is the product name,
    # followed in a screenshot tour by the state the page shows.
    if title == "Brindle" or title.startswith("Brindle · "):
        return "main"
    if "Journal" in title or "log" in title:
        return "journal"
    if "imulation" in title:
        return "simulation"
    if title.startswith(("Alertes follows", "Follow alerts")):
        return "follow-alerts"
    return None


def find(role):
    listing = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        match = LINE.match(line)
        if not match:
            continue
        window, title, klass, width, height, x, y = match.groups()
        if klass == "brindle" and int(width) > 100 and role_of(title) == role:
            print(f"{window} {width}x{height}+{x}+{y}")
            return 0
    return 1


def raise_window(window):
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XRaiseWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    x11.XRaiseWindow(display, int(window, 16))
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


def click(x, y):
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


def scroll(x, y, steps):
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    # X buttons 4 and 5 are the wheel's up and down.
    button = 5 if steps > 0 else 4
    for _ in range(abs(steps)):
        xtst.XTestFakeButtonEvent(display, button, 1, 0)
        xtst.XTestFakeButtonEvent(display, button, 0, 0)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


def title(window):
    listing = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True, check=True).stdout
    match = re.search(r'Window id: 0x[0-9a-f]+ "(.*)"$', listing, re.MULTILINE)
    if not match:
        return 1
    print(match.group(1))
    return 0


def key(window, name):
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    xtst = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst") or "libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if not code:
        sys.exit(f"no key {name}")
    x11.XSetInputFocus(display, int(window, 16), 2, 0)
    x11.XSync(display, 0)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XSync(display, 0)
    x11.XCloseDisplay(display)
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "find":
        return find(sys.argv[2])
    if len(sys.argv) == 3 and sys.argv[1] == "raise":
        return raise_window(sys.argv[2])
    if len(sys.argv) == 4 and sys.argv[1] == "click":
        return click(int(sys.argv[2]), int(sys.argv[3]))
    if len(sys.argv) == 5 and sys.argv[1] == "scroll":
        return scroll(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
    if len(sys.argv) == 3 and sys.argv[1] == "title":
        return title(sys.argv[2])
    if len(sys.argv) == 4 and sys.argv[1] == "key":
        return key(sys.argv[2], sys.argv[3])
    sys.exit(__doc__)


sys.exit(main())
