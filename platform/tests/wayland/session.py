#!/usr/bin/python3
"""A headless GNOME session of a test's own, run under dbus-run-session.

The caller makes a private XDG_RUNTIME_DIR and runs this under `dbus-run-session`. It brings up
mutter (headless, Wayland only, one virtual monitor), PipeWire with WirePlumber and the desktop
portal with GNOME's backend, each once the one before it answers, then prints the session's
environment as NAME=value lines and a line "ready". It ends the session when its standard input
closes or it is told to stop.
"""
import os
import signal
import subprocess
import sys
import time

from gi.repository import Gio, GLib

RUNTIME = os.environ["XDG_RUNTIME_DIR"]
LOGS = os.environ.get("SESSION_LOGS", RUNTIME)
SIZE = os.environ.get("SESSION_MONITOR", "1920x1080")
children = []


def log(name):
    return open(os.path.join(LOGS, name + ".log"), "wb")


def spawn(name, argv, env=None):
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log(name), stderr=subprocess.STDOUT,
                         env=env or os.environ, start_new_session=False)
    children.append((name, p))
    return p


def wait_for(what, condition, limit=120.0):
    """Waits for a condition; the limit only keeps a broken session from hanging a test run."""
    until = time.monotonic() + limit
    pause = 0.02
    while time.monotonic() < until:
        for name, p in children:
            if p.poll() is not None:
                fail(f"{name} ended ({p.returncode}) while waiting for {what}")
        if condition():
            return
        time.sleep(pause)
        pause = min(pause * 1.5, 0.25)
    fail(f"no {what} after {limit:.0f} s")


def fail(message):
    sys.stderr.write(f"session: {message}\n")
    stop()
    sys.exit(1)


bus = None


def has_owner(name):
    try:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                              Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]
    except GLib.Error:
        return False


def cursor_modes():
    try:
        reply = bus.call_sync("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.freedesktop.portal.ScreenCast", "AvailableCursorModes")),
                              GLib.VariantType("(v)"), Gio.DBusCallFlags.NO_AUTO_START, 5000, None)
        return reply.unpack()[0]
    except GLib.Error:
        return 0


def stop(*_):
    for name, p in reversed(children):
        if p.poll() is None:
            p.terminate()
    for name, p in reversed(children):
        try:
            p.wait(timeout=20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def main():
    global bus
    signal.signal(signal.SIGTERM, lambda *_: (stop(), sys.exit(0)))
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    env = dict(os.environ)
    for k in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER"):
        env.pop(k, None)
    env.update(XDG_CURRENT_DESKTOP="GNOME", XDG_SESSION_TYPE="wayland", XDG_SESSION_DESKTOP="gnome",
               GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="0", GTK_A11Y="atspi")
    os.environ.update({k: env[k] for k in ("XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "GSETTINGS_BACKEND")})

    spawn("mutter", ["mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", SIZE], env)
    socket = os.path.join(RUNTIME, "wayland-0")
    wait_for("Wayland socket", lambda: os.path.exists(socket))
    wait_for("screen cast service", lambda: has_owner("org.gnome.Mutter.ScreenCast"))
    env["WAYLAND_DISPLAY"] = "wayland-0"
    os.environ["WAYLAND_DISPLAY"] = "wayland-0"
    # Services that D-Bus starts from now on (the portal's backend, the permission store, the
    # accessibility bus) must find the compositor.
    subprocess.run(["dbus-update-activation-environment", "WAYLAND_DISPLAY=wayland-0", "XDG_CURRENT_DESKTOP=GNOME",
                    "XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=" + RUNTIME, "GSETTINGS_BACKEND=memory",
                    "GTK_A11Y=atspi"], check=True)

    spawn("pipewire", ["pipewire"], env)
    wait_for("PipeWire socket", lambda: os.path.exists(os.path.join(RUNTIME, "pipewire-0")))
    spawn("wireplumber", ["wireplumber"], env)
    if os.environ.get("SESSION_PULSE") == "1":
        spawn("pipewire-pulse", ["pipewire-pulse"], env)
        wait_for("PulseAudio socket", lambda: os.path.exists(os.path.join(RUNTIME, "pulse", "native")))

    # A portal that something started before the compositor was up chose its backends without
    # it; this one replaces any such.
    spawn("portal", ["/usr/libexec/xdg-desktop-portal", "--replace"], env)
    wait_for("screen cast portal", lambda: cursor_modes() != 0)

    for k in ("XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
              "XDG_CURRENT_DESKTOP"):
        print(f"{k}={os.environ[k]}")
    print(f"CURSOR_MODES={cursor_modes()}")
    print("ready", flush=True)
    try:
        sys.stdin.read()
    finally:
        stop()


if __name__ == "__main__":
    main()
