#!/usr/bin/python3
"""Make repair-evaluation frames apart from the trainer's synthesis: other photographs, picture
content that trips fills (bright grilles, window rows, text, bars, saturated feathers and flowers,
small figures on a flat dune, strands of hair), film grain of its own, and marks drawn here or cut
from the real scans' annotated outlines, opaque flat tones of both polarities up to 100 px among
them. Written in the layout frames.py writes, so quenby-repaireval and score.py take them as they
are:

    independent.py --out DIR --seed N [--size 640] [--frames 30] [--data DIR]

Photographs: the held-out split of <data>/clean as the trainer's synthesis chooses it (none of
its photographs is trained on), and the photographs of Debian's lomiri-wallpapers-16.04 and two
of plasma-workspace-wallpapers that training does not use (read where apt installs them; each
package's copyright file gives the licence). Marks: outlines of dust, dirt and hair from
<data>/artifacts/scans-annotations (real 35 mm scans, MIT; training does not read them), and
strokes, blobs and specks drawn here.

    <stem>.png          the damaged frame, 8-bit RGB
    <stem>.clean.png    the same frame without its marks (exact ground truth: same grain, blur, noise)
    <stem>.truth.npz    coverage, category (index into the manifest's categories + 1), true
                        (coverage >= 0.5), hole (true grown by 1 px, 4-connected) and content
                        (index into the manifest's contents + 1: what picture lies under a pixel)
    <stem>.true.png, <stem>.hole.png   the true mask and the hole as 8-bit gray
"""

import argparse
import glob
import json
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))

CATEGORIES = ["flat-dark", "flat-bright", "hair-dark", "hair-bright", "scratch", "speck"]
CONTENTS = ["photo", "grille", "windows", "text", "bars", "feathers", "flowers", "figures", "hair"]
COVERAGE_TRUE = 0.5
LOMIRI = "/usr/share/backgrounds"
LOMIRI_PHOTOS = ["Bridge_by_Sander_Klootwijk", "Dragonfly_by_Bolly", "Picture_0B_by_freespace",
                 "Picture_1A_by_freespace", "Wine_by_Jakkub_Mede", "aitzgorri_by_Aitzol_Berasategi",
                 "free_by_Peter_Nerlich", "friends_by_Aitzol_Berasategi", "greentock_by_Peter_Nerlich",
                 "life_by_Aitzol_Berasategi", "picosdeeuropa_by_Aitzol_Berasategi",
                 "seeding_by_Clements_Engelhardt", "sunset_by_Aitzol_Berasategi"]
# Plasma's photographs that tools/train/synth.py leaves out of its wallpapers.
PLASMA_PHOTOS = ["Kite", "Volna"]
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def data_folder(given):
    """The shared data folder: --data, else shared/data beside the checkout (a worktree sits one
    level further out). A folder without the held-out photographs or the scans' outlines is refused:
    without them the same seed would quietly make other frames."""
    tries = [given] if given else [os.path.join(REPO, "..", "shared", "data"),
                                   os.path.join(REPO, "..", "..", "shared", "data")]
    for d in tries:
        d = os.path.abspath(d)
        if glob.glob(os.path.join(d, "clean", "*.png")) and \
                glob.glob(os.path.join(d, "artifacts", "scans-annotations", "Scan (*).json")):
            return d
    sys.exit(f"independent.py: no shared data folder with clean/*.png and artifacts/scans-annotations "
             f"(tried {', '.join(os.path.abspath(d) for d in tries)}); give --data DIR")


def held_out_clean(data):
    """The held-out photographs of <data>/clean, as the trainer's split names them."""
    sys.path.insert(0, os.path.join(REPO, "tools", "train"))
    import synth  # noqa: E402  (only its split of names; nothing of its synthesis is used)
    names = [os.path.basename(p) for p in glob.glob(os.path.join(data, "clean", "*.png"))]
    _, val = synth._split(names, synth.SPLIT_SEED, "clean")
    return [os.path.join(data, "clean", n) for n in val]


def debian_photos():
    out = [os.path.join(LOMIRI, n + ".jpg") for n in LOMIRI_PHOTOS]
    for name in PLASMA_PHOTOS:
        files = glob.glob(os.path.join("/usr/share/wallpapers", name, "contents", "images", "*"))
        if files:
            out.append(max(files, key=lambda p: os.path.getsize(p)))
    missing = [p for p in out if not os.path.exists(p)]
    if missing or len(out) < len(LOMIRI_PHOTOS) + len(PLASMA_PHOTOS):
        # A missing photograph would shift every frame's choice of photograph.
        sys.exit("independent.py: photographs missing (install lomiri-wallpapers-16.04 and "
                 f"plasma-workspace-wallpapers): {', '.join(missing) or ', '.join(PLASMA_PHOTOS)}")
    return out


def outlines(data):
    """Real mark outlines of the annotated scans by kind: lists of (N x 2) float point arrays."""
    kinds = {"Dust": "blob", "Dirt": "blob", "Short hair": "hair", "Long hair": "hair"}
    out = {"blob": [], "hair": []}
    for path in sorted(glob.glob(os.path.join(data, "artifacts", "scans-annotations", "Scan (*).json"))):
        with open(path) as fh:
            doc = json.load(fh)
        for entry in doc.values():
            kind = kinds.get(entry.get("label", {}).get("name"))
            pts = np.array([[p["x"], p["y"]] for p in entry.get("points", [])], np.float64)
            if kind and len(pts) >= 3 and np.ptp(pts, axis=0).max() >= 6:
                out[kind].append(pts - pts.min(axis=0))
    return out


# ---- the picture ------------------------------------------------------------------------------

def photo_crop(rng, path, size):
    im = Image.open(path).convert("RGB")
    w, h = im.size
    # Large wallpapers are shrunk to a scan's detail per pixel; small photographs kept or enlarged.
    lo = size / min(w, h)
    scale = rng.uniform(max(lo, 0.3), max(lo * 1.05, 0.6)) if min(w, h) > 1600 else max(lo, rng.uniform(1.0, 1.4))
    im = im.resize((max(size, round(w * scale)), max(size, round(h * scale))), Image.LANCZOS)
    x0 = rng.integers(0, im.size[0] - size + 1)
    y0 = rng.integers(0, im.size[1] - size + 1)
    return np.asarray(im.crop((x0, y0, x0 + size, y0 + size)), np.float64) / 255.0


def supersampled(draw_fn, w, h, k=4):
    """A coverage plane (0..1) of w x h from a 1-bit drawing at k times the size."""
    big = Image.new("L", (w * k, h * k), 0)
    draw_fn(ImageDraw.Draw(big), k)
    a = np.asarray(big, np.float64) / 255.0
    return a.reshape(h, k, w, k).mean(axis=(1, 3))


def paint(img, alpha, colour):
    colour = np.asarray(colour, np.float64).reshape(1, 1, -1)
    return img * (1 - alpha[..., None]) + colour * alpha[..., None]


def extents(rng, w, h, size):
    """A content patch's width and height drawn from [w0, w1) and [h0, h1), as for a 640 px frame:
    smaller frames take them in proportion, so every kind fits with its margin."""
    rw, rh = int(rng.integers(*w)), int(rng.integers(*h))
    if size >= 640:
        return rw, rh
    return round(rw * size / 640), round(rh * size / 640)


def region(rng, size, rw, rh):
    x0 = int(rng.integers(8, size - rw - 8))
    y0 = int(rng.integers(8, size - rh - 8))
    return x0, y0


def add_grille(rng, img, size):
    rw, rh = extents(rng, (160, 300), (100, 200), size)
    x0, y0 = region(rng, size, rw, rh)
    period = rng.uniform(6, 14)
    bar = period * rng.uniform(0.35, 0.6)
    vertical = rng.random() < 0.5
    yy, xx = np.mgrid[0:rh, 0:rw].astype(np.float64)
    t = (xx if vertical else yy) + rng.uniform(-0.08, 0.08) * (yy if vertical else xx)
    phase = np.mod(t, period)
    # Chrome: each bar bright with a specular ridge, the gaps dark.
    inside = np.clip(np.minimum(phase, bar - phase) + 0.5, 0, 1)
    ridge = np.clip(1 - np.abs(phase - bar / 2) / (bar / 2 + 1e-6), 0, 1)
    tone = 0.08 + inside * (0.72 + 0.2 * ridge)
    tint = np.array([1.0, 1.0, 1.03]) * rng.uniform(0.95, 1.0)
    patch = np.clip(tone[..., None] * tint, 0, 1)
    edge = np.minimum.reduce([xx, yy, rw - 1 - xx, rh - 1 - yy])
    a = np.clip(edge / 3.0, 0, 1)
    img[y0:y0 + rh, x0:x0 + rw] = paint(img[y0:y0 + rh, x0:x0 + rw], a, 0) + patch * a[..., None]
    return (x0, y0, rw, rh)


def add_windows(rng, img, size):
    rw, rh = extents(rng, (180, 320), (120, 220), size)
    x0, y0 = region(rng, size, rw, rh)
    facade = rng.uniform(0.15, 0.4) * np.array([1.0, rng.uniform(0.85, 1.0), rng.uniform(0.7, 0.95)])
    patch = np.ones((rh, rw, 3)) * facade
    ww, wh = int(rng.integers(5, 12)), int(rng.integers(6, 14))
    gx, gy = ww + int(rng.integers(3, 9)), wh + int(rng.integers(4, 10))
    cov = supersampled(lambda d, k: [d.rectangle([(x * k, y * k), ((x + ww) * k - 1, (y + wh) * k - 1)], fill=255)
                                     for y in range(2, rh - wh, gy) for x in range(2, rw - ww, gx)], rw, rh)
    lit = rng.uniform(0.75, 1.0) * np.array([1.0, rng.uniform(0.9, 1.0), rng.uniform(0.7, 0.95)])
    patch = paint(patch, cov, lit)
    img[y0:y0 + rh, x0:x0 + rw] = patch
    return (x0, y0, rw, rh)


def add_text(rng, img, size):
    rw, rh = extents(rng, (200, 360), (60, 140), size)
    x0, y0 = region(rng, size, rw, rh)
    bright = rng.random() < 0.5
    ground = rng.uniform(0.05, 0.25) if bright else rng.uniform(0.75, 0.95)
    ink = rng.uniform(0.85, 1.0) if bright else rng.uniform(0.02, 0.15)
    px = int(rng.integers(11, 26))
    px = px if size >= 640 else max(8, round(px * size / 640))
    font = ImageFont.truetype(FONT, px * 4)
    words = ["EXIT 24", "HOTEL", "CAFE BAR", "NO PARKING", "1958", "STATION", "OPEN", "MAIN ST"]

    def draw(d, k):
        y = 2 * k
        while y < (rh - px) * k:
            d.text((2 * k, y), "  ".join(rng.choice(words, 3)), font=font, fill=255)
            y += int(px * 1.4 * k)
    cov = supersampled(draw, rw, rh)
    patch = paint(np.ones((rh, rw, 3)) * ground, cov, [ink] * 3)
    img[y0:y0 + rh, x0:x0 + rw] = patch
    return (x0, y0, rw, rh)


def add_bars(rng, img, size):
    rw, rh = extents(rng, (120, 260), (120, 260), size)
    x0, y0 = region(rng, size, rw, rh)
    patch = img[y0:y0 + rh, x0:x0 + rw].copy()
    for _ in range(int(rng.integers(3, 8))):
        width = rng.uniform(3, 12)
        c = rng.uniform(0, rw)
        bright = rng.random() < 0.6
        tone = rng.uniform(0.85, 1.0) if bright else rng.uniform(0.0, 0.12)
        cov = supersampled(lambda d, k: d.rectangle([(c * k, 0), ((c + width) * k, rh * k)], fill=255), rw, rh)
        patch = paint(patch, cov, [tone] * 3)
    img[y0:y0 + rh, x0:x0 + rw] = patch
    return (x0, y0, rw, rh)


def curve(rng, x, y, length, step=2.0, bend=0.15, heading=None):
    a = rng.uniform(0, 2 * math.pi) if heading is None else heading
    pts = [(x, y)]
    for _ in range(max(2, int(length / step))):
        a += rng.normal(0, bend)
        x += step * math.cos(a)
        y += step * math.sin(a)
        pts.append((x, y))
    return pts


def add_feathers(rng, img, size):
    """Saturated feathers: vanes of fine barbs, bright and darker shades of one hue, off a shaft."""
    rw, rh = extents(rng, (160, 300), (140, 260), size)
    x0, y0 = region(rng, size, rw, rh)
    hue = [np.array([0.98, 0.82, 0.05]), np.array([0.95, 0.55, 0.02]), np.array([0.1, 0.45, 0.95]),
           np.array([0.9, 0.1, 0.15])][int(rng.integers(4))]
    yy, xx = np.mgrid[0:rh, 0:rw].astype(np.float64)
    patch = np.ones((rh, rw, 3)) * hue * 0.8
    for _ in range(int(rng.integers(2, 4))):
        # One feather: a shaft along a gentle curve, barbs leaving it at 30-50 degrees.
        a = rng.uniform(0, math.pi)
        sx, sy = rng.uniform(0, rw), rng.uniform(0, rh)
        spacing = rng.uniform(1.6, 3.2)
        angle = rng.uniform(0.5, 0.9)
        u = (xx - sx) * math.cos(a) + (yy - sy) * math.sin(a)
        v = -(xx - sx) * math.sin(a) + (yy - sy) * math.cos(a)
        phase = (u - np.abs(v) * math.tan(angle) + 0.002 * v * v) / spacing
        barb = 0.5 + 0.5 * np.cos(2 * math.pi * phase)
        vane = np.clip(1.2 - np.abs(v) / rng.uniform(40, 90), 0, 1)
        shade = 0.55 + 0.45 * barb
        mixed = np.clip(hue * shade[..., None] + (1 - hue) * 0.15 * barb[..., None], 0, 1)
        patch = paint(patch, vane, 0) + mixed * vane[..., None]
        shaft = np.clip(1.5 - np.abs(v), 0, 1)
        patch = paint(patch, shaft * 0.8, np.clip(hue * 0.4 + 0.5, 0, 1))
    edge = np.minimum.reduce([xx, yy, rw - 1 - xx, rh - 1 - yy])
    a = np.clip(edge / 4.0, 0, 1)
    img[y0:y0 + rh, x0:x0 + rw] = paint(img[y0:y0 + rh, x0:x0 + rw], a, 0) + patch * a[..., None]
    return (x0, y0, rw, rh)


def add_flowers(rng, img, size):
    rw, rh = extents(rng, (180, 320), (140, 260), size)
    x0, y0 = region(rng, size, rw, rh)
    yy, xx = np.mgrid[0:rh, 0:rw].astype(np.float64)
    leaf = np.array([0.08, 0.3, 0.08]) * (0.7 + 0.3 * np.sin(xx / 9 + np.cos(yy / 13))[..., None])
    patch = leaf.copy()
    for _ in range(int(rng.integers(14, 30))):
        cx, cy, r = rng.uniform(10, rw - 10), rng.uniform(10, rh - 10), rng.uniform(8, 22)

        def petals(d, k, cx=cx, cy=cy, r=r):
            for j in range(int(rng.integers(5, 9))):
                a = j * 2 * math.pi / 7 + rng.uniform(-0.2, 0.2)
                px, py = cx + r * 0.6 * math.cos(a), cy + r * 0.6 * math.sin(a)
                d.ellipse([((px - r * 0.45) * k, (py - r * 0.45) * k), ((px + r * 0.45) * k, (py + r * 0.45) * k)],
                          fill=255)
        patch = paint(patch, supersampled(petals, rw, rh), [0.97, 0.96, 0.92])
        core = supersampled(lambda d, k: d.ellipse([((cx - r * 0.25) * k, (cy - r * 0.25) * k),
                                                    ((cx + r * 0.25) * k, (cy + r * 0.25) * k)], fill=255), rw, rh)
        patch = paint(patch, core, [0.95, 0.8, 0.1])
    img[y0:y0 + rh, x0:x0 + rw] = patch
    return (x0, y0, rw, rh)


def add_figures(rng, img, size):
    """A flat sand dune with a few small walking figures and their shadows."""
    rw, rh = extents(rng, (220, 380), (150, 260), size)
    x0, y0 = region(rng, size, rw, rh)
    yy, xx = np.mgrid[0:rh, 0:rw].astype(np.float64)
    sand = np.array([0.86, 0.72, 0.52]) * (0.92 + 0.08 * (yy / rh))[..., None]
    sand = sand + 0.02 * np.sin(xx / 37 + yy / 23)[..., None]
    patch = sand

    for _ in range(int(rng.integers(2, 5))):
        fx, fy, hgt = rng.uniform(20, rw - 20), rng.uniform(20, rh - 20), rng.uniform(6, 14)

        def shadow(d, k, fx=fx, fy=fy, hgt=hgt):
            d.polygon([(fx * k, fy * k), ((fx + hgt * 1.3) * k, (fy + hgt * 0.35) * k),
                       ((fx + hgt * 1.35) * k, (fy + hgt * 0.55) * k), ((fx - 0.5) * k, (fy + 1) * k)], fill=255)

        def person(d, k, fx=fx, fy=fy, hgt=hgt):
            hw = max(1.0, hgt * 0.14)
            d.ellipse([((fx - hw) * k, (fy - hgt) * k), ((fx + hw) * k, (fy - hgt + 2 * hw) * k)], fill=255)
            d.rectangle([((fx - hw * 1.2) * k, (fy - hgt + 2 * hw) * k), ((fx + hw * 1.2) * k, (fy - hgt * 0.4) * k)],
                        fill=255)
            d.line([(fx * k, (fy - hgt * 0.4) * k), ((fx - hw) * k, fy * k)], fill=255, width=max(1, int(hw * k)))
            d.line([(fx * k, (fy - hgt * 0.4) * k), ((fx + hw) * k, fy * k)], fill=255, width=max(1, int(hw * k)))
        patch = paint(patch, supersampled(shadow, rw, rh) * 0.45, [0.35, 0.28, 0.2])
        patch = paint(patch, supersampled(person, rw, rh), rng.uniform(0.05, 0.3) * np.array([1.0, 0.9, 0.8]))
    edge = np.minimum.reduce([xx, yy, rw - 1 - xx, rh - 1 - yy])
    a = np.clip(edge / 12.0, 0, 1)
    img[y0:y0 + rh, x0:x0 + rw] = paint(img[y0:y0 + rh, x0:x0 + rw], a, 0) + patch * a[..., None]
    return (x0, y0, rw, rh)


def add_hair(rng, img, size):
    """Strands of a person's hair over skin and a darker mass of hair."""
    rw, rh = extents(rng, (160, 300), (140, 240), size)
    x0, y0 = region(rng, size, rw, rh)
    skin = np.array([0.86, 0.66, 0.55]) * rng.uniform(0.8, 1.05)
    hair = rng.choice([np.array([0.12, 0.08, 0.05]), np.array([0.45, 0.3, 0.15]), np.array([0.85, 0.72, 0.45])])
    patch = np.ones((rh, rw, 3)) * skin
    heading = rng.uniform(0, 2 * math.pi)

    def strands(d, k):
        for _ in range(int(rng.integers(150, 400))):
            sx, sy = rng.uniform(-20, rw), rng.uniform(-20, rh)
            pts = curve(rng, sx, sy, rng.uniform(40, 200), 2.0, 0.04, heading=heading + rng.normal(0, 0.15))
            d.line([(px * k, py * k) for px, py in pts], fill=255, width=max(1, int(rng.uniform(0.5, 1.6) * k)))
    cov = supersampled(strands, rw, rh)
    patch = paint(patch, np.clip(cov * 1.2, 0, 1), hair)
    img[y0:y0 + rh, x0:x0 + rw] = patch
    return (x0, y0, rw, rh)


CONTENT_MAKERS = {"grille": add_grille, "windows": add_windows, "text": add_text, "bars": add_bars,
                  "feathers": add_feathers, "flowers": add_flowers, "figures": add_figures, "hair": add_hair}


def film_grain(rng, img):
    """Film grain: blurred noise, strongest in the mid-tones, mostly shared by the channels."""
    h, w, _ = img.shape
    amp = rng.uniform(0.008, 0.025)
    size = rng.uniform(0.5, 1.0)
    luma = ndimage.gaussian_filter(rng.standard_normal((h, w)), size)
    chroma = ndimage.gaussian_filter(rng.standard_normal((h, w, 3)), (size, size, 0))
    norm = 1.0 / max(1e-6, luma.std())
    y = img @ np.array([0.299, 0.587, 0.114])
    weight = 0.4 + 2.4 * y * (1 - y)
    g = (0.8 * luma[..., None] + 0.35 * chroma) * norm * amp * weight[..., None]
    return np.clip(img + g, 0, 1)


# ---- the marks --------------------------------------------------------------------------------

def polygon_cov(pts, scale, w, h, ox, oy, k=4):
    p = [((x * scale + ox) * k, (y * scale + oy) * k) for x, y in pts]
    return supersampled(lambda d, kk: d.polygon(p, fill=255), w, h, k)


def mark(rng, kind, size, shapes, near):
    """One mark's coverage plane (0..1), tone and category over a size x size frame. `near` is a
    box (x0, y0, w, h) the mark should fall on, or None."""
    if near is not None and rng.random() < 0.8:
        bx, by, bw, bh = near
        cx, cy = rng.uniform(bx, bx + bw), rng.uniform(by, by + bh)
    else:
        cx, cy = rng.uniform(20, size - 20), rng.uniform(20, size - 20)
    dark = rng.random() < 0.5
    if kind == "flat":
        target = math.exp(rng.uniform(math.log(4), math.log(100)))
        if shapes["blob"] and rng.random() < 0.7:
            pts = shapes["blob"][rng.integers(len(shapes["blob"]))]
            scale = target / max(1.0, np.ptp(pts, axis=0).max())
            ext = np.ptp(pts, axis=0) * scale
            cov = polygon_cov(pts, scale, size, size, cx - ext[0] / 2, cy - ext[1] / 2)
        else:
            r = target / 2
            cov = supersampled(lambda d, k: d.ellipse([((cx - r) * k, (cy - r * rng.uniform(0.5, 1)) * k),
                                                       ((cx + r) * k, (cy + r) * k)], fill=255), size, size)
        tone = rng.uniform(0.0, 0.1) if dark else rng.uniform(0.9, 1.0)
        return cov * rng.uniform(0.75, 1.0), tone, "flat-dark" if dark else "flat-bright"
    if kind == "hair":
        if shapes["hair"] and rng.random() < 0.5:
            pts = shapes["hair"][rng.integers(len(shapes["hair"]))]
            ext0 = np.ptp(pts, axis=0).max()
            scale = rng.uniform(0.4, 1.0) * min(1.0, 250.0 / ext0)
            ext = np.ptp(pts, axis=0) * scale
            cov = polygon_cov(pts, scale, size, size, cx - ext[0] / 2, cy - ext[1] / 2)
        else:
            pts = curve(rng, cx, cy, rng.uniform(30, 260), 2.0, 0.12)
            width = rng.uniform(1.0, 3.2)
            cov = supersampled(lambda d, k: d.line([(x * k, y * k) for x, y in pts], fill=255,
                                                   width=max(1, int(round(width * k)))), size, size)
        tone = rng.uniform(0.0, 0.15) if dark else rng.uniform(0.85, 1.0)
        return cov * rng.uniform(0.7, 1.0), tone, "hair-dark" if dark else "hair-bright"
    if kind == "scratch":
        length = rng.uniform(40, 320)
        a = rng.uniform(0, math.pi)
        width = rng.uniform(1.0, 2.6)
        x1, y1 = cx + length * math.cos(a), cy + length * math.sin(a)
        cov = supersampled(lambda d, k: d.line([(cx * k, cy * k), (x1 * k, y1 * k)], fill=255,
                                               width=max(1, int(round(width * k)))), size, size)
        tone = rng.uniform(0.88, 1.0) if rng.random() < 0.75 else rng.uniform(0.0, 0.1)
        return cov * rng.uniform(0.55, 1.0), tone, "scratch"
    # specks: a small cluster of dots
    def dots(d, k):
        for _ in range(int(rng.integers(3, 16))):
            x, y, r = cx + rng.normal(0, 12), cy + rng.normal(0, 12), rng.uniform(0.8, 2.6)
            d.ellipse([((x - r) * k, (y - r) * k), ((x + r) * k, (y + r) * k)], fill=255)
    cov = supersampled(dots, size, size)
    tone = rng.uniform(0.0, 0.1) if dark else rng.uniform(0.9, 1.0)
    return cov * rng.uniform(0.8, 1.0), tone, "speck"


def make_frame(rng, photo, size, shapes, contents):
    img = photo_crop(rng, photo, size)
    boxes = []
    content = np.zeros((size, size), np.uint8)
    for name in contents:
        box = CONTENT_MAKERS[name](rng, img, size)
        bx, by, bw, bh = box
        content[by:by + bh, bx:bx + bw] = CONTENTS.index(name) + 1
        boxes.append(box)
    content[content == 0] = CONTENTS.index("photo") + 1
    film = film_grain(rng, np.clip(img, 0, 1))

    coverage = np.zeros((size, size))
    owner = np.full((size, size), -1, np.int32)
    damaged = film.copy()
    cats = []
    kinds = rng.choice(["flat", "flat", "hair", "scratch", "speck"], int(rng.integers(6, 13)))
    for kind in kinds:
        near = boxes[rng.integers(len(boxes))] if boxes else None
        cov, tone, cat = mark(rng, kind, size, shapes, near)
        if cov.max() < 0.3:
            continue
        # Dust is grey with a faint cast of its own; it hides the film beneath it.
        colour = np.clip(tone + rng.normal(0, 0.02, 3), 0, 1)
        damaged = paint(damaged, cov, colour)
        stronger = cov > coverage
        owner[stronger & (cov > 0.05)] = len(cats)
        coverage = np.maximum(coverage, cov)
        cats.append(cat)

    # The scanner: a little blur and sensor noise over film and dust alike, then 8 bits.
    blur = rng.uniform(0.3, 0.7)
    noise = rng.normal(0, rng.uniform(0.002, 0.006), (size, size, 3))

    def scan(x):
        return (np.clip(ndimage.gaussian_filter(x, (blur, blur, 0)) + noise, 0, 1) * 255 + 0.5).astype(np.uint8)
    coverage = ndimage.gaussian_filter(coverage, blur)
    return scan(damaged), scan(film), coverage.astype(np.float32), owner, cats, content


def category_plane(owner, cats, hole):
    lut = np.array([0] + [CATEGORIES.index(c) + 1 for c in cats], np.uint8)
    owned = lut[owner + 1]
    if not (owned > 0).any():
        return np.zeros(hole.shape, np.uint8)
    _, (iy, ix) = ndimage.distance_transform_edt(owned == 0, return_indices=True)
    return np.where(hole, owned[iy, ix], 0).astype(np.uint8)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", required=True, type=int)
    ap.add_argument("--size", type=int, default=640)
    ap.add_argument("--frames", type=int, default=30)
    ap.add_argument("--data", help="the shared data folder (default: shared/data beside the checkout)")
    args = ap.parse_args()
    if not 256 <= args.size <= 2048:
        sys.exit("independent.py: --size must be 256 to 2048")
    data = data_folder(args.data)
    photos = held_out_clean(data) + debian_photos()
    shapes = outlines(data)
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng([args.seed, 58])
    order = rng.permutation(len(photos))
    kinds = list(CONTENT_MAKERS)
    cross = ndimage.generate_binary_structure(2, 1)
    frames = []
    for i in range(args.frames):
        photo = photos[order[i % len(photos)]]
        # Every content kind comes round in turn, a second one on every other frame.
        contents = [kinds[i % len(kinds)]] + ([kinds[(i * 3 + 1) % len(kinds)]] if i % 2 else [])
        frng = np.random.default_rng([args.seed, 58, i])
        damaged, clean, coverage, owner, cats, content = make_frame(frng, photo, args.size, shapes, contents)
        stem = f"independent-{i:04d}"
        path = os.path.join(args.out, stem)
        true = coverage >= COVERAGE_TRUE
        hole = ndimage.binary_dilation(true, structure=cross)
        Image.fromarray(damaged).save(path + ".png")
        Image.fromarray(clean).save(path + ".clean.png")
        Image.fromarray(true.astype(np.uint8) * 255).save(path + ".true.png")
        Image.fromarray(hole.astype(np.uint8) * 255).save(path + ".hole.png")
        np.savez_compressed(path + ".truth.npz", coverage=coverage, category=category_plane(owner, cats, hole),
                            true=true, hole=hole, content=np.where(hole, content, 0).astype(np.uint8))
        frames.append({"image": stem + ".png", "photo": os.path.basename(photo), "contents": contents,
                       "marks": len(cats)})
        if sys.stderr.isatty():
            print(f"\rindependent.py: frame {i + 1} of {args.frames}", end="", file=sys.stderr, flush=True)
    print(f"\rindependent.py: {len(frames)} frames in {args.out}", file=sys.stderr)
    manifest = {"version": 1, "seed": args.seed, "size": args.size, "split": "independent", "frames": frames,
                "sources": {"photos": [os.path.relpath(p, data) if p.startswith(data + os.sep) else p for p in photos],
                            "outlines": {k: len(v) for k, v in sorted(shapes.items())}},
                "repair": {"categories": CATEGORIES, "contents": CONTENTS, "coverage_true": COVERAGE_TRUE,
                           "hole_grow": 1}}
    tmp = os.path.join(args.out, "manifest.json.tmp")
    with open(tmp, "w") as fh:
        json.dump(manifest, fh, indent=1)
    os.replace(tmp, os.path.join(args.out, "manifest.json"))


if __name__ == "__main__":
    main()
