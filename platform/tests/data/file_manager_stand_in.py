# A file manager on a test's private session bus: owns org.freedesktop.FileManager1 and writes
# each call it gets as one JSON line into the record file; with "refuse" it answers each with an
# error. Ends when the bus goes away.
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

record, ready = sys.argv[1], sys.argv[2]
refuse = len(sys.argv) > 3 and sys.argv[3] == "refuse"  # answer every call with an error


def on_call(connection, sender, path, interface, method, parameters, invocation):
    uris, startup_id = parameters.unpack()
    with open(record, "a", encoding="utf-8") as f:
        f.write(json.dumps({"method": method, "uris": uris, "startup_id": startup_id}) + "\n")
    if refuse:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "can't show that")
    else:
        invocation.return_value(None)


def on_acquired(connection, name):
    with open(ready, "w", encoding="utf-8") as f:
        f.write("ready\n")


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
bus.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)
Gio.bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE, on_acquired, None)
GLib.MainLoop().run()
