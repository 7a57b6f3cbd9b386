# Succeeds when the PNG named by the first argument shows the green bar of ffmpeg's testsrc2
# pattern: a block of pure green that neither the editor's colours nor its gradient contain.
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf

shot = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
pixels = shot.get_pixels()
stride, channels = shot.get_rowstride(), shot.get_n_channels()
green = 0
for y in range(0, shot.get_height(), 2):
    row = y * stride
    for x in range(0, shot.get_width(), 2):
        r, g, b = pixels[row + x * channels], pixels[row + x * channels + 1], pixels[row + x * channels + 2]
        if g > 150 and r < 70 and b < 70:
            green += 1
sys.exit(0 if green >= 200 else 1)
