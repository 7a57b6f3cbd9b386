#!/usr/bin/python3
"""What a person does on the test's headless GNOME session, one command a line on standard input,
each answered with one line ("ok ..." or "error ..."):

  answer share|cancel   waits for the portal's "Screen Share" dialog and, as a person would,
                        picks the first monitor and presses Share, or presses Cancel
  dialog-gone           waits until no such dialog is open
  pointer X Y           moves the pointer to (X, Y) on the monitor, through mutter's remote desktop
  click X Y             moves the pointer there and presses and releases the left button
  window R G B          shows a window filling the monitor in that colour (0..255 each)
  scene MOVE HOLD        shows a window in which a block moves for MOVE seconds and then holds
                        still for HOLD seconds, over and over (the benchmark's scene)
  stop-sharing          ends every screen-cast session of the portal's GNOME backend, as the
                        desktop does when the person stops sharing the screen (the compositor
                        then ends the stream)
  tree                  prints the accessible tree of the portal's dialogs, to see what changed
  shot PATH             writes what the monitor shows (no pointer) to PATH as PNG, through a
                        screen cast of mutter's own
"""
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Atspi, Gio, GLib, Gtk  # noqa: E402

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(name, path, interface, method, args=None, reply=None):
    return bus.call_sync(name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 30000, None)


def wait(what, probe, limit=120.0):
    until = time.monotonic() + limit
    pause = 0.02
    while time.monotonic() < until:
        found = probe()
        if found:
            return found
        time.sleep(pause)
        pause = min(pause * 1.5, 0.25)
    raise RuntimeError(f"no {what} after {limit:.0f} s")


def walk(node, depth=0):
    yield node, depth
    try:
        count = node.get_child_count()
    except GLib.Error:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except GLib.Error:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def portal_dialogs():
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            name = app.get_name() or ""
        except GLib.Error:
            continue
        if "portal" not in name:
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is not None:
                found.append(window)
    return found


def find(root, role, name=None):
    """The first node of the role whose name is `name` or ends with it (GTK names a button by
    its mnemonic and then its label: "_Share Share")."""
    for node, _ in walk(root):
        try:
            if node.get_role() != role:
                continue
            label = node.get_name() or ""
            if name is None or label == name or label.split(" ")[-1] == name:
                return node
        except GLib.Error:
            continue
    return None


def share_dialog():
    for window in portal_dialogs():
        if find(window, Atspi.Role.PUSH_BUTTON, "Share") is not None:
            return window
    return None


def press(node):
    action = node.get_action_iface()
    for i in range(action.get_n_actions()):
        if action.get_action_name(i) in ("click", "activate", "press"):
            action.do_action(i)
            return
    action.do_action(0)


def answer(how):
    dialog = wait("screen share dialog", share_dialog)
    if how == "share":
        # Picking the first monitor is what makes Share pressable; remembering the choice is
        # what spares the next recording the dialog.
        def first_item():
            for node, _ in walk(dialog):
                try:
                    if node.get_role() == Atspi.Role.LIST_ITEM:
                        return node
                except GLib.Error:
                    continue
            return None
        item = wait("monitor row", first_item)
        listing = item.get_parent()
        selection = listing.get_selection_iface() if listing is not None else None
        if selection is not None:
            selection.select_child(item.get_index_in_parent())
        else:
            press(item)
        remember = find(dialog, Atspi.Role.CHECK_BOX, "Remember this selection")
        if remember is not None and not remember.get_state_set().contains(Atspi.StateType.CHECKED):
            press(remember)
        button = find(dialog, Atspi.Role.PUSH_BUTTON, "Share")
        wait("Share pressable", lambda: button.get_state_set().contains(Atspi.StateType.SENSITIVE))
        press(button)
    else:
        press(wait("Cancel", lambda: find(dialog, Atspi.Role.PUSH_BUTTON, "Cancel")))
    return "ok"


def tree():
    lines = []
    for window in portal_dialogs():
        for node, depth in walk(window):
            try:
                lines.append("  " * depth + f"{node.get_role_name()} '{node.get_name()}'")
            except GLib.Error:
                pass
    return "ok " + " | ".join(lines)


class Pointer:
    """A remote desktop session of mutter's, linked to a screen cast of the monitor, so that
    absolute positions are the monitor's own pixels."""

    def __init__(self):
        self.session = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                            "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)").unpack()[0]
        session_id = call("org.gnome.Mutter.RemoteDesktop", self.session, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.gnome.Mutter.RemoteDesktop.Session", "SessionId")),
                          "(v)").unpack()[0]
        cast = call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                    "CreateSession", GLib.Variant("(a{sv})", ({"remote-desktop-session-id":
                                                              GLib.Variant("s", session_id)},)), "(o)").unpack()[0]
        connector = self.connector()
        self.stream = call("org.gnome.Mutter.ScreenCast", cast, "org.gnome.Mutter.ScreenCast.Session",
                           "RecordMonitor", GLib.Variant("(sa{sv})", (connector, {})), "(o)").unpack()[0]
        call("org.gnome.Mutter.RemoteDesktop", self.session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")

    @staticmethod
    def connector():
        state = call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                     "org.gnome.Mutter.DisplayConfig", "GetCurrentState", None, "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})").unpack()
        return state[1][0][0][0]

    def move(self, x, y):
        # The stream starts asynchronously; a motion before it runs is refused, so try until taken.
        def moved():
            try:
                call("org.gnome.Mutter.RemoteDesktop", self.session, "org.gnome.Mutter.RemoteDesktop.Session",
                     "NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (self.stream, x, y)))
                return True
            except GLib.Error:
                return False
        wait("pointer motion accepted", moved)
        return "ok"

    def click(self, x, y):
        self.move(x, y)
        for pressed in (True, False):
            call("org.gnome.Mutter.RemoteDesktop", self.session, "org.gnome.Mutter.RemoteDesktop.Session",
                 "NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, pressed)))
        return "ok"


def shot(path):
    """One picture of the monitor from a screen cast of mutter's own (the pointer left out), read
    by GStreamer's PipeWire source."""
    cast = call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                "CreateSession", GLib.Variant("(a{sv})", ({},)), "(o)").unpack()[0]
    try:
        stream = call("org.gnome.Mutter.ScreenCast", cast, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                      GLib.Variant("(sa{sv})", (Pointer.connector(), {"cursor-mode": GLib.Variant("u", 0)})),
                      "(o)").unpack()[0]
        nodes = []
        subscription = bus.signal_subscribe("org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.ScreenCast.Stream",
                                            "PipeWireStreamAdded", stream, None, Gio.DBusSignalFlags.NONE,
                                            lambda *args: nodes.append(args[5].unpack()[0]))
        call("org.gnome.Mutter.ScreenCast", cast, "org.gnome.Mutter.ScreenCast.Session", "Start")
        node = wait("screen cast stream", lambda: nodes and nodes[0])
        bus.signal_unsubscribe(subscription)
        taken = subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", f"path={node}", "num-buffers=1", "!",
                                "videoconvert", "!", "pngenc", "!", "filesink", f"location={path}"],
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        if taken.returncode != 0:
            raise RuntimeError("gst-launch: " + taken.stderr.decode(errors="replace").strip())
    finally:
        call("org.gnome.Mutter.ScreenCast", cast, "org.gnome.Mutter.ScreenCast.Session", "Stop")
    return "ok"


def stop_sharing():
    backend = "org.freedesktop.impl.portal.desktop.gnome"

    def sessions(path):
        found = call(backend, path, "org.freedesktop.DBus.Introspectable", "Introspect", None, "(s)").unpack()[0]
        node = ET.fromstring(found)
        if any(i.get("name") == "org.freedesktop.impl.portal.Session" for i in node.findall("interface")):
            yield path
        for child in node.findall("node"):
            yield from sessions(path.rstrip("/") + "/" + child.get("name"))
    closed = list(sessions("/org/freedesktop/portal/desktop/session"))
    if not closed:
        raise RuntimeError("no screen is being shared")
    for path in closed:
        call(backend, path, "org.freedesktop.impl.portal.Session", "Close")
    return "ok"


BTN_LEFT = 0x110  # the kernel's code of the left button
pointer = None
windows = []


def show_window(r, g, b):
    done = threading.Event()

    def make():
        window = Gtk.Window(title="colour")
        css = Gtk.CssProvider()
        css.load_from_data(f"window.colour {{ background: rgb({r},{g},{b}); }}".encode())
        Gtk.StyleContext.add_provider_for_display(window.get_display(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
        window.add_css_class("colour")
        window.set_decorated(False)
        window.fullscreen()
        window.connect("map", lambda *_: GLib.timeout_add(0, lambda: done.set()))
        window.present()
        windows.append(window)
        return False
    failure = []

    def guarded():
        try:
            make()
        except Exception as e:  # told to the test rather than lost in the main loop
            failure.append(e)
            done.set()
        return False
    GLib.idle_add(guarded)
    wait("window shown", done.is_set)
    if failure:
        raise failure[0]
    return "ok"


def show_scene(move, hold):
    done = threading.Event()

    def make():
        window = Gtk.Window(title="scene")
        css = Gtk.CssProvider()
        css.load_from_data(b"window.scene { background: rgb(236,236,230); } box.block { background: rgb(30,90,200); }")
        Gtk.StyleContext.add_provider_for_display(window.get_display(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)
        window.add_css_class("scene")
        window.set_decorated(False)
        fixed = Gtk.Fixed()
        block = Gtk.Box()
        block.add_css_class("block")
        block.set_size_request(480, 320)
        fixed.put(block, 0, 0)
        window.set_child(fixed)
        window.fullscreen()
        start = time.monotonic()

        def tick(_widget, _clock):
            t = (time.monotonic() - start) % (move + hold)
            if t < move:
                fixed.move(block, int(1400 * t / move), int(700 * abs(((2 * t / move) % 2) - 1)))
            return True
        window.add_tick_callback(tick)
        window.connect("map", lambda *_: GLib.timeout_add(0, lambda: done.set()))
        window.present()
        windows.append(window)
    GLib.idle_add(lambda: (make(), False)[1])
    wait("scene shown", done.is_set)
    return "ok"


def serve():
    global pointer
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "answer":
                reply = answer(words[1])
            elif words[0] == "dialog-gone":
                wait("dialog gone", lambda: share_dialog() is None)
                reply = "ok"
            elif words[0] == "pointer":
                if pointer is None:
                    pointer = Pointer()
                reply = pointer.move(float(words[1]), float(words[2]))
            elif words[0] == "click":
                if pointer is None:
                    pointer = Pointer()
                reply = pointer.click(float(words[1]), float(words[2]))
            elif words[0] == "window":
                reply = show_window(*(int(w) for w in words[1:4]))
            elif words[0] == "scene":
                reply = show_scene(float(words[1]), float(words[2]))
            elif words[0] == "shot":
                reply = shot(words[1])
            elif words[0] == "stop-sharing":
                reply = stop_sharing()
            elif words[0] == "tree":
                reply = tree()
            else:
                reply = "error unknown command " + words[0]
        except Exception as e:  # the test reads the reason
            reply = "error " + str(e).replace("\n", " ")
        print(reply, flush=True)
    GLib.idle_add(loop.quit)


Gtk.init()
loop = GLib.MainLoop()
threading.Thread(target=serve, daemon=True).start()
loop.run()
