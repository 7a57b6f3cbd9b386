# Succeeds when the PNG named by the first argument shows a block of the colour given by the next
# three arguments (red, green, blue): at least 200 sampled pixels within a little of it.
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf

shot = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
want = [int(v) for v in sys.argv[2:5]]
pixels = shot.get_pixels()
stride, channels = shot.get_rowstride(), shot.get_n_channels()
near = 0
for y in range(0, shot.get_height(), 2):
    row = y * stride
    for x in range(0, shot.get_width(), 2):
        at = row + x * channels
        if all(abs(pixels[at + c] - want[c]) < 50 for c in range(3)):
            near += 1
sys.exit(0 if near >= 200 else 1)
