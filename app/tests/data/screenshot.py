# Writes what the X display shows to the PNG file named by the first argument.
import sys
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk

root = Gdk.get_default_root_window()
shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
if shot is None:
    sys.exit("no picture of the display")
shot.savev(sys.argv[1], "png", [], [])
