# The test picture of the preview-against-export tests, and what a picture of it shows.
#
#   stage_frames.py still OUT.png
#       writes the still part of the test picture (1920 x 1080): the frame counter's band on
#       top (left black: the test video draws the counter's bits over it), eight colour
#       patches across the middle, a checkerboard below, grey between.
#   stage_frames.py read PICTURE
#       finds the output frame by its magenta background (a picture of the display, or an
#       exported frame) and the recording's picture inside it, and prints one JSON object:
#       the counter it shows, the mean colour of each patch, the luma's mean and spread inside
#       the blurred area and over the bare checkerboard, and whether the solid area shows.
#
# Every place is a fraction of the recording's picture, so the two pictures are read alike
# whatever their sizes.
import json
import sys

import gi
import numpy as np

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib

W, H = 1920, 1080
COUNTER = (0.0, 0.12)  # the band's top and bottom
BITS = 10
PATCHES = (0.2, 0.55)
PATCH_COLOURS = [(200, 40, 40), (40, 180, 60), (50, 60, 200), (220, 200, 50),
                 (60, 190, 200), (170, 70, 160), (128, 128, 128), (230, 230, 230)]
CHECKER = (0.6, 0.95)
SQUARE = 90  # pixels of the still: a twelfth of its height
GREY = (100, 100, 100)
BLUR_AREA = (0.55, 0.62, 0.35, 0.3)  # x, y, w, h of the blurred hidden area
SOLID_AREA = (0.05, 0.62, 0.25, 0.3)
BARE = (0.33, 0.64, 0.2, 0.26)  # checkerboard that nothing covers


def still(path):
    img = np.zeros((H, W, 3), dtype=np.uint8)
    img[:, :] = GREY
    img[int(COUNTER[0] * H):int(COUNTER[1] * H), :] = 0
    top, bottom = int(PATCHES[0] * H), int(PATCHES[1] * H)
    for k, colour in enumerate(PATCH_COLOURS):
        img[top:bottom, k * W // 8:(k + 1) * W // 8] = colour
    top, bottom = int(CHECKER[0] * H), int(CHECKER[1] * H)
    ys, xs = np.mgrid[top:bottom, 0:W]
    img[top:bottom] = np.where((((xs // SQUARE) + (ys // SQUARE)) % 2)[..., None] == 0, 235, 20).astype(np.uint8)
    pix = GdkPixbuf.Pixbuf.new_from_bytes(
        GLib.Bytes.new(img.tobytes()), GdkPixbuf.Colorspace.RGB, False, 8, W, H, W * 3)
    pix.savev(path, "png", [], [])


def load(path):
    pix = GdkPixbuf.Pixbuf.new_from_file(path)
    n = pix.get_n_channels()
    data = np.frombuffer(pix.get_pixels(), dtype=np.uint8)
    rows = pix.get_rowstride()
    img = np.zeros((pix.get_height(), pix.get_width(), 3), dtype=np.float64)
    for y in range(pix.get_height()):
        img[y] = data[y * rows:y * rows + pix.get_width() * n].reshape(-1, n)[:, :3]
    return img


def boxes(img):
    magenta = (np.abs(img[..., 0] - 255) < 45) & (img[..., 1] < 45) & (np.abs(img[..., 2] - 255) < 45)
    if magenta.sum() < 1000:  # no output frame: a picture taken while the window repaints
        return None
    # The frame's rows and columns are those where magenta is common; a stray pixel elsewhere
    # does not widen it.
    cols = np.nonzero(magenta.sum(axis=0) > 20)[0]
    rows = np.nonzero(magenta.sum(axis=1) > 20)[0]
    sx0, sx1, sy0, sy1 = cols[0], cols[-1] + 1, rows[0], rows[-1] + 1
    inside = ~magenta[sy0:sy1, sx0:sx1]
    # The picture: the columns and rows inside the frame that are mostly not magenta.
    pc = np.nonzero(inside.mean(axis=0) > 0.5)[0]
    pr = np.nonzero(inside.mean(axis=1) > 0.5)[0]
    if len(pc) == 0 or len(pr) == 0:
        return None
    return (sx0 + pc[0], sy0 + pr[0], pc[-1] - pc[0] + 1, pr[-1] - pr[0] + 1)


def luma(rgb):
    return 0.2126 * rgb[..., 0] + 0.7152 * rgb[..., 1] + 0.0722 * rgb[..., 2]


def region(img, box, area, inset=0.1, steps=(48, 24)):
    x, y, w, h = box
    ax, ay, aw, ah = area
    fx = ax + aw * (inset + (1 - 2 * inset) * (np.arange(steps[0]) + 0.5) / steps[0])
    fy = ay + ah * (inset + (1 - 2 * inset) * (np.arange(steps[1]) + 0.5) / steps[1])
    px = np.clip((x + fx * w).astype(int), 0, img.shape[1] - 1)
    py = np.clip((y + fy * h).astype(int), 0, img.shape[0] - 1)
    return img[np.ix_(py, px)]


def read(path):
    img = load(path)
    box = boxes(img)
    if box is None:
        return {"found": False}
    x, y, w, h = box
    counter = 0
    for b in range(BITS):
        cell = region(img, box, (b / BITS, COUNTER[0], 1 / BITS, COUNTER[1] - COUNTER[0]), 0.3, (4, 4))
        if luma(cell).mean() > 128:
            counter |= 1 << b
    patches = []
    for k in range(8):
        cell = region(img, box, (k / 8, PATCHES[0], 1 / 8, PATCHES[1] - PATCHES[0]), 0.3, (8, 8))
        patches.append([round(float(v), 1) for v in cell.reshape(-1, 3).mean(axis=0)])
    blurred = luma(region(img, box, BLUR_AREA))
    bare = luma(region(img, box, BARE))
    solid = luma(region(img, box, SOLID_AREA, 0.2, (8, 8)))
    return {
        "found": True,
        "picture": [int(x), int(y), int(w), int(h)],
        "counter": counter,
        "patches": patches,
        "blur_mean": round(float(blurred.mean()), 2),
        "blur_spread": round(float(blurred.std()), 2),
        "bare_spread": round(float(bare.std()), 2),
        "solid": bool(solid.std() < 6 and abs(solid.mean() - luma(np.array([24.0, 24.0, 27.0]))) < 12),
    }


if __name__ == "__main__":
    if sys.argv[1] == "still":
        still(sys.argv[2])
    else:
        print(json.dumps(read(sys.argv[2])))
