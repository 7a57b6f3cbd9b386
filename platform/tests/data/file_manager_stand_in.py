# A file manager's FileManager1 interface on the session bus, for tests: every ShowItems call
# appends its URIs, one per line, to the file named by the first argument. It prints "ready"
# once the name is owned.
import sys
from gi.repository import Gio, GLib

XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="uris" direction="in"/>
      <arg type="s" name="startup_id" direction="in"/>
    </method>
  </interface>
</node>
"""
out = sys.argv[1]
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]


def call(connection, sender, path, interface, method, params, invocation):
    uris, _ = params.unpack()
    with open(out, "a") as f:
        for u in uris:
            f.write(u + "\n")
    invocation.return_value(None)


def acquired(connection, name):
    print("ready", flush=True)


def bus_acquired(connection, name):
    connection.register_object("/org/freedesktop/FileManager1", info, call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, bus_acquired,
                 acquired, None)
GLib.MainLoop().run()
