# Succeeds when the pixel of the PNG named by the first argument at the next two (x, y) has
# the colour of the next three (red, green, blue), each within 30.
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf

p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
x, y, *colour = (int(v) for v in sys.argv[2:7])
i = y * p.get_rowstride() + x * p.get_n_channels()
sys.exit(0 if all(abs(p.get_pixels()[i + c] - colour[c]) <= 30 for c in range(3)) else 1)
