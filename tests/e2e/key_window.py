#!/usr/bin/env python3
"""A window of the test on the X display that keeps the keyboard focus and
writes down every key pressed in it, one key name a line, as the engine's key
presses reach the window in the foreground.

usage: key_window.py <ready file> <key log>
The ready file gets a line once the window has the focus; the key log one line
per KeyPress. Ends on SIGTERM. The studio's windows may take the focus when
they are mapped or raised (there is no window manager), so the window takes it
back at once whenever it loses it, and counts how often in the ready file."""
import ctypes
import ctypes.util
import signal
import sys
import time

KEY_PRESS, FOCUS_OUT, MAP_NOTIFY = 2, 10, 19
KEY_PRESS_MASK, STRUCTURE_NOTIFY_MASK, FOCUS_CHANGE_MASK = 1 << 0, 1 << 17, 1 << 21
REVERT_TO_PARENT = 2

x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XLookupKeysym.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XLookupKeysym.restype = ctypes.c_ulong
x11.XKeysymToString.argtypes = [ctypes.c_ulong]
x11.XKeysymToString.restype = ctypes.c_char_p
x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

# A focus request can race a window of the studio being unmapped: such errors
# must not end the window, which only needs its next attempt to succeed.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda _d, _e: 0)
x11.XSetErrorHandler(ERROR_HANDLER)

running = True


def stop(_signal, _frame):
    global running
    running = False


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ready_path, log_path = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, stop)
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    window = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), 1500, 700, 300, 200, 0, 0, 0xffffff)
    x11.XStoreName(display, window, b"key-window")
    x11.XSelectInput(display, window, KEY_PRESS_MASK | STRUCTURE_NOTIFY_MASK | FOCUS_CHANGE_MASK)
    x11.XMapRaised(display, window)
    x11.XFlush(display)

    event = ctypes.create_string_buffer(192)
    mapped = False
    retaken = 0
    focus, revert = ctypes.c_ulong(), ctypes.c_int()
    with open(log_path, "a", encoding="utf-8") as log:
        while running:
            while x11.XPending(display):
                x11.XNextEvent(display, event)
                kind = ctypes.c_int.from_buffer(event).value
                if kind == MAP_NOTIFY:
                    mapped = True
                elif kind == KEY_PRESS:
                    name = x11.XKeysymToString(x11.XLookupKeysym(event, 0))
                    log.write((name or b"?").decode() + "\n")
                    log.flush()
            if mapped:
                x11.XGetInputFocus(display, ctypes.byref(focus), ctypes.byref(revert))
                if focus.value != window:
                    x11.XSetInputFocus(display, window, REVERT_TO_PARENT, 0)
                    x11.XSync(display, 0)
                    retaken += 1
                    with open(ready_path, "w", encoding="utf-8") as ready:
                        ready.write(f"focused {retaken}\n")
            time.sleep(0.02)


main()
