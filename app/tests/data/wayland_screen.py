# What a picture of the Wayland test session's monitor shows, as one JSON object on standard
# output.
#
#   wayland_screen.py record PICTURE
#       where the window's Record (or Stop) button is: {"found": true, "x": .., "y": ..}, its
#       middle in the monitor's pixels.
#   wayland_screen.py stage PICTURE
#       the editor's stage, found by its magenta background: the recording's picture inside it
#       ([x, y, w, h]), how much of that picture is pure black (the stage shows black until the
#       video paints), and the pointer drawn over it (the black of its arrow: the top left
#       corner and the size of the black pixels' box).
import json
import sys

import gi
import numpy as np

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402


def load(path):
    pix = GdkPixbuf.Pixbuf.new_from_file(path)
    n, rows, w, h = pix.get_n_channels(), pix.get_rowstride(), pix.get_width(), pix.get_height()
    data = np.frombuffer(pix.get_pixels(), dtype=np.uint8)
    img = np.zeros((h, w, 3), dtype=np.int32)
    for y in range(h):
        img[y] = data[y * rows:y * rows + w * n].reshape(-1, n)[:, :3]
    return img


def record(img):
    red = (img[..., 0] > 170) & (img[..., 1] < 70) & (img[..., 2] < 70)
    # The button is the only red wide enough: rows with many red pixels, then its columns there.
    rows = np.nonzero(red.sum(axis=1) > 40)[0]
    if len(rows) == 0:
        return {"found": False}
    cols = np.nonzero(red[rows[0]:rows[-1] + 1].sum(axis=0) > len(rows) // 2)[0]
    if len(cols) == 0:
        return {"found": False}
    return {"found": True, "x": int((cols[0] + cols[-1]) // 2), "y": int((rows[0] + rows[-1]) // 2)}


def stage(img):
    magenta = (np.abs(img[..., 0] - 255) < 45) & (img[..., 1] < 45) & (np.abs(img[..., 2] - 255) < 45)
    if magenta.sum() < 1000:
        return {"found": False}
    cols = np.nonzero(magenta.sum(axis=0) > 20)[0]
    rows = np.nonzero(magenta.sum(axis=1) > 20)[0]
    sx0, sx1, sy0, sy1 = cols[0], cols[-1] + 1, rows[0], rows[-1] + 1
    inside = ~magenta[sy0:sy1, sx0:sx1]
    pc = np.nonzero(inside.mean(axis=0) > 0.5)[0]
    pr = np.nonzero(inside.mean(axis=1) > 0.5)[0]
    if len(pc) == 0 or len(pr) == 0:
        return {"found": False}
    x, y, w, h = int(sx0 + pc[0]), int(sy0 + pr[0]), int(pc[-1] - pc[0] + 1), int(pr[-1] - pr[0] + 1)
    picture = img[y:y + h, x:x + w]
    black = (picture < 16).all(axis=2)
    out = {"found": True, "picture": [x, y, w, h], "black_share": round(float(black.mean()), 4)}
    ys, xs = np.nonzero(black)
    if len(xs):
        out["pointer"] = [int(xs.min()), int(ys.min()), int(xs.max() - xs.min() + 1), int(ys.max() - ys.min() + 1)]
    return out


if __name__ == "__main__":
    what, path = sys.argv[1], sys.argv[2]
    print(json.dumps(record(load(path)) if what == "record" else stage(load(path))))
