# Prints the text on the display's clipboard, as another program pasting it would get it.
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, Gdk

text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
print("none" if text is None else "text:" + text, end="")
