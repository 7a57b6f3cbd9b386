# Succeeds when the two PNGs named by the arguments differ inside the box given by the next four
# (x, y, width, height): at least a hundredth of its sampled pixels changed by more than a little.
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf

a = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
b = GdkPixbuf.Pixbuf.new_from_file(sys.argv[2])
x0, y0, w, h = (int(v) for v in sys.argv[3:7])
pa, pb = a.get_pixels(), b.get_pixels()
changed = total = 0
for y in range(y0, y0 + h, 2):
    for x in range(x0, x0 + w, 2):
        ia = y * a.get_rowstride() + x * a.get_n_channels()
        ib = y * b.get_rowstride() + x * b.get_n_channels()
        total += 1
        if any(abs(pa[ia + c] - pb[ib + c]) > 40 for c in range(3)):
            changed += 1
sys.exit(0 if total and changed * 100 >= total else 1)
