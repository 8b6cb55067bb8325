"""Synthetic damaged film frames for training and validating the detection networks.

A frame is a crop of a clean photograph, resampled to a random scale, with film grain,
optional thin picture content that must stay unmarked (hard negatives), and artifact
overlays composited on top in the frame's polarity (dark dust on positives, bright dust on
inverted negatives). The label is the overlay coverage. Everything is driven by one
numpy Generator so a frame is reproducible from its seed.

The module is shared by the detector trainer, its validation script and (later) the
verifier trainer, which needs the per-instance bookkeeping in Frame.instances.
"""

import glob
import math
import os
from dataclasses import dataclass, field

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont
from scipy import ndimage

DATA_DIR = os.environ.get("QUENBY_DATA", os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "data"))

CATEGORIES = ["dirt", "dots", "hair", "hair-short", "lint", "scratches", "smut", "spots", "sprinkles", "stain"]

# Held-out share of photographs and overlays, and the seed that fixes which ones.
# Training never sees the held-out files; validation uses only them.
SPLIT_SEED = 20261221
VAL_FRACTION = 0.15

# How often each category is drawn, and the range of its overall size in frame pixels
# (the long side of the placed overlay). Sizes follow the annotated real scans at the
# detector's working scale (about 0.7 of a 3,500 dpi 35 mm scan): dust mostly 2-12 px,
# short hairs 15-70 px, long hairs 60-300 px, dirt clumps 8-40 px.
CATEGORY_WEIGHT = {
    "dots": 0.36, "spots": 0.08, "hair": 0.12, "hair-short": 0.16, "lint": 0.07,
    "scratches": 0.03, "smut": 0.10, "dirt": 0.03, "sprinkles": 0.02, "stain": 0.03,
}
# (min, max) of the placed long side in pixels; sampled log-uniformly.
CATEGORY_SIZE = {
    "dots": (1.5, 32.0), "spots": (40.0, 160.0), "hair": (50.0, 320.0), "hair-short": (14.0, 80.0),
    "lint": (25.0, 140.0), "scratches": (60.0, 260.0), "smut": (8.0, 60.0), "dirt": (80.0, 260.0),
    "sprinkles": (60.0, 200.0), "stain": (30.0, 160.0),
}
# Smallest allowed scale of the source overlay: below it thin strokes fall under a pixel.
CATEGORY_MIN_SCALE = {"hair": 0.45, "hair-short": 0.45, "lint": 0.2, "scratches": 0.5,
                      "dirt": 0.5, "sprinkles": 0.5, "spots": 0.5}
CATEGORY_MAX_SCALE = {"hair": 1.3, "hair-short": 1.3, "scratches": 1.2, "dirt": 1.4,
                      "sprinkles": 1.2, "spots": 1.5}

HARD_NEGATIVE_WEIGHT = 2.0
HARD_NEGATIVES = ["branches", "hair_strands", "eyelashes", "stars", "text", "speculars", "catchlights", "wires"]

FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def _split(names, seed, tag):
    """Deterministic held-out subset of a sorted name list."""
    names = sorted(names)
    rng = np.random.default_rng([seed, sum(tag.encode())])
    order = rng.permutation(len(names))
    nval = max(1, int(round(len(names) * VAL_FRACTION)))
    val = set(names[i] for i in order[:nval])
    return [n for n in names if n not in val], sorted(val)


class Library:
    """Clean photographs and artifact alphas of one split, held in memory."""

    def __init__(self, split, data_dir=DATA_DIR, seed=SPLIT_SEED):
        assert split in ("train", "val")
        self.split = split
        data_dir = os.path.abspath(data_dir)
        photos = [os.path.basename(p) for p in glob.glob(os.path.join(data_dir, "clean", "*.png"))]
        if not photos:
            raise SystemExit(f"no photographs under {data_dir}/clean")
        tr, va = _split(photos, seed, "clean")
        self.photo_names = tr if split == "train" else va
        self.photos = [np.asarray(Image.open(os.path.join(data_dir, "clean", n)).convert("RGB"))
                       for n in self.photo_names]
        self.artifacts = {}
        self.artifact_names = {}
        for cat in CATEGORIES:
            files = [os.path.basename(p) for p in glob.glob(os.path.join(data_dir, "artifacts", cat, "*.png"))]
            tr, va = _split(files, seed, cat)
            chosen = tr if split == "train" else va
            self.artifact_names[cat] = chosen
            alphas = []
            for n in chosen:
                a = np.asarray(Image.open(os.path.join(data_dir, "artifacts", cat, n)))[..., 3]
                ys, xs = np.nonzero(a > 8)
                if len(xs) == 0:
                    continue
                alphas.append(np.ascontiguousarray(a[ys.min():ys.max() + 1, xs.min():xs.max() + 1]))
            self.artifacts[cat] = alphas
        self.fonts = sorted(glob.glob(os.path.join(FONT_DIR, "DejaVu*.ttf")))


@dataclass
class Instance:
    category: str
    bbox: tuple          # x0, y0, x1, y1 (exclusive) in frame pixels
    visible: bool        # at least one of its marks stands out (see _marks)


@dataclass
class Frame:
    image: np.ndarray     # H x W x 3 float32, 0..1, quantised to 8 bits
    label: np.ndarray     # H x W float32 coverage 0..1
    weight: np.ndarray    # H x W float32 loss weight (0 = ignore)
    owner: np.ndarray     # H x W int16: index into instances of the strongest overlay, -1 none
    instances: list = field(default_factory=list)
    polarity: str = "dark"
    hard_negative: np.ndarray = None   # H x W bool, thin picture content drawn in
    marks: np.ndarray = None           # H x W int32: mark id * 8 + size class, 0 none, -1 hidden


@dataclass
class FrameSpec:
    """What a frame should contain; the defaults are the training mixture."""
    size: int = 256
    artifacts: str = "mixed"          # "mixed", "none"
    hard_negatives: float = 0.5       # chance of drawing thin picture content
    scanner_lines: float = 0.08
    pad_edges: float = 0.12           # chance of a black region past the right/bottom edge
    flat_background: float = 0.12     # chance of a smooth, nearly flat picture (sky, blank film)
    # Training only: places in the photographs where the detector marked picture content
    # (rows of photo index, centre x, centre y, scale; see mine.py), and the share of
    # photograph crops taken around one of them. None leaves the frame stream untouched.
    mined: np.ndarray = None
    mined_share: float = 0.0


# ---------------------------------------------------------------------------
# Picture and grain

def _photo_crop(rng, lib, size, spot=None):
    if spot is not None:
        # around a mined place, at about the scale it was found at
        img = lib.photos[int(spot[0])]
        h, w = img.shape[:2]
        scale = max(spot[3] * math.exp(rng.normal(0, 0.15)), size / min(h, w) * 1.01)
        src = size / scale
        x0 = float(np.clip(spot[1] - src * rng.uniform(0.2, 0.8), 0, w - src))
        y0 = float(np.clip(spot[2] - src * rng.uniform(0.2, 0.8), 0, h - src))
    else:
        img = lib.photos[rng.integers(len(lib.photos))]
        h, w = img.shape[:2]
        # Scans are detected at about 3,600 px on the long edge, so picture detail is usually
        # softer per pixel than in these photographs: mostly enlarge, sometimes shrink.
        scale = math.exp(rng.uniform(math.log(0.7), math.log(3.0)))
        scale = max(scale, size / min(h, w) * 1.01)
        src = size / scale
        x0 = rng.uniform(0, w - src)
        y0 = rng.uniform(0, h - src)
    pil = Image.fromarray(img)
    crop = pil.resize((size, size), Image.BICUBIC, box=(x0, y0, x0 + src, y0 + src))
    out = np.asarray(crop, dtype=np.float32) / 255.0
    k = rng.integers(4)
    if k:
        out = np.rot90(out, k)
    if rng.random() < 0.5:
        out = out[:, ::-1]
    return np.ascontiguousarray(out)


def _smooth_field(rng, size, sigma, channels=1):
    f = rng.standard_normal((size // 8 + 4, size // 8 + 4, channels)).astype(np.float32)
    f = ndimage.gaussian_filter(f, (sigma / 8, sigma / 8, 0))
    f = ndimage.zoom(f, (size / (size // 8 + 4), size / (size // 8 + 4), 1), order=1)[:size, :size]
    f -= f.mean()
    s = f.std()
    return f / s if s > 0 else f


def _flat_picture(rng, size):
    base = rng.uniform(0.05, 0.95, 3).astype(np.float32)
    if rng.random() < 0.3:
        base[:] = base[0]
    img = np.broadcast_to(base, (size, size, 3)).copy()
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float32) / size
    ang = rng.uniform(0, 2 * np.pi)
    grad = (np.cos(ang) * xx + np.sin(ang) * yy)[..., None] * rng.uniform(-0.3, 0.3)
    img += grad + 0.04 * _smooth_field(rng, size, rng.uniform(20, 80), 3)
    return np.clip(img, 0, 1)


def _tone(rng, img):
    """Exposure, contrast and colour variations, and black-and-white film."""
    if rng.random() < 0.15:
        y = img @ np.array([0.299, 0.587, 0.114], np.float32)
        img = np.repeat(y[..., None], 3, axis=2)
    g = math.exp(rng.normal(0, 0.25))
    img = np.clip(img, 0, 1) ** g
    c = rng.uniform(0.75, 1.15)
    m = img.mean()
    img = (img - m) * c + m
    if rng.random() < 0.3:
        img = img * rng.uniform(0.85, 1.15, 3).astype(np.float32)
    return np.clip(img, 0, 1).astype(np.float32)


def _grain(rng, img):
    """Film grain: filtered noise, colour or monochrome, strongest in the mid-tones."""
    h, w = img.shape[:2]
    strength = math.exp(rng.uniform(math.log(0.006), math.log(0.07)))
    sigma = rng.uniform(0.4, 1.6)
    mono_mix = 1.0 if rng.random() < 0.35 else rng.uniform(0.0, 0.9)
    noise = rng.standard_normal((h, w, 4)).astype(np.float32)
    noise = ndimage.gaussian_filter(noise, (sigma, sigma, 0))
    noise /= noise.reshape(-1, 4).std(axis=0) + 1e-6
    n = mono_mix * noise[..., :1] + (1 - mono_mix) * noise[..., 1:]
    n /= math.sqrt(mono_mix ** 2 + (1 - mono_mix) ** 2)
    lum = img.mean(axis=2, keepdims=True)
    shape = 0.35 + 2.6 * lum * (1 - lum)
    return img + strength * shape * n, strength


# ---------------------------------------------------------------------------
# Hard negatives: thin picture content, drawn into the picture before the grain.

def _ss_canvas(size, ss):
    im = Image.new("L", (size * ss, size * ss), 0)
    return im, ImageDraw.Draw(im)


def _from_canvas(im, size):
    return np.asarray(im.resize((size, size), Image.BOX), dtype=np.float32) / 255.0


def _bezier(rng, p0, p3, bend):
    d = np.array(p3, float) - np.array(p0, float)
    nrm = np.array([-d[1], d[0]]) / (np.linalg.norm(d) + 1e-6)
    p1 = np.array(p0) + d / 3 + nrm * rng.normal(0, bend)
    p2 = np.array(p0) + 2 * d / 3 + nrm * rng.normal(0, bend)
    t = np.linspace(0, 1, 24)[:, None]
    pts = ((1 - t) ** 3) * p0 + 3 * ((1 - t) ** 2) * t * p1 + 3 * (1 - t) * t ** 2 * p2 + t ** 3 * np.array(p3)
    return [tuple(p) for p in pts]


def _paint(img, m, colour):
    m = m[..., None]
    return img * (1 - m) + np.asarray(colour, np.float32) * m


def _local_colour(rng, img, dark):
    base = img.reshape(-1, 3).mean(axis=0)
    if dark:
        return base * rng.uniform(0.05, 0.55)
    return base + (1 - base) * rng.uniform(0.35, 0.95)


def _neg_branches(rng, img, size):
    ss = 3
    if rng.random() < 0.6:   # against a bright sky
        sky = _flat_picture(rng, size) * 0.3 + rng.uniform(0.55, 0.95)
        img = np.clip(sky, 0, 1)
    im, dr = _ss_canvas(size, ss)

    def branch(p, ang, length, width, depth):
        if depth > 5 or length < 4 or width < 0.4:
            return
        q = (p[0] + math.cos(ang) * length, p[1] + math.sin(ang) * length)
        pts = _bezier(rng, p, q, length * 0.12)
        dr.line([(x * ss, y * ss) for x, y in pts], fill=255, width=max(1, int(round(width * ss))))
        for _ in range(rng.integers(1, 4)):
            t = rng.uniform(0.3, 1.0)
            i = min(len(pts) - 1, int(t * (len(pts) - 1)))
            branch(pts[i], ang + rng.normal(0, 0.7), length * rng.uniform(0.4, 0.8), width * rng.uniform(0.55, 0.85), depth + 1)

    # branches grow in from outside the frame or from a trunk, never float free
    for _ in range(rng.integers(1, 4)):
        side = rng.integers(4)
        t = rng.uniform(0, size)
        p, ang = [((t, -2.0), math.pi / 2), ((t, size + 2.0), -math.pi / 2),
                  ((-2.0, t), 0.0), ((size + 2.0, t), math.pi)][side]
        branch(p, ang + rng.normal(0, 0.5), rng.uniform(0.4, 0.9) * size, rng.uniform(1.5, 5.0), 0)
    m = _from_canvas(im, size)
    return _paint(img, m, _local_colour(rng, img, dark=rng.random() < 0.85)), m


def _neg_hair_strands(rng, img, size):
    ss = 3
    im, dr = _ss_canvas(size, ss)
    dark = rng.random() < 0.6
    n = rng.integers(8, 40)
    c = np.array([rng.uniform(0, size), rng.uniform(0, size)])
    ang = rng.uniform(0, 2 * np.pi)
    d = np.array([math.cos(ang), math.sin(ang)])
    nrm = np.array([-d[1], d[0]])
    L = rng.uniform(0.4, 1.2) * size
    spread = rng.uniform(10, 80)
    for _ in range(n):
        off = nrm * rng.normal(0, spread) + d * rng.normal(0, 10)
        p0 = c + off - d * L / 2
        p3 = c + off + d * L / 2 + nrm * rng.normal(0, 20)
        pts = _bezier(rng, p0, p3, rng.uniform(5, 40))
        dr.line([(x * ss, y * ss) for x, y in pts], fill=int(rng.uniform(120, 255)),
                width=max(1, int(round(rng.uniform(0.5, 2.2) * ss))))
    m = _from_canvas(im, size)
    return _paint(img, m, _local_colour(rng, img, dark)), m


def _neg_eyelashes(rng, img, size):
    ss = 4
    im, dr = _ss_canvas(size, ss)
    for _ in range(rng.integers(1, 3)):
        cx, cy = rng.uniform(0.2, 0.8) * size, rng.uniform(0.2, 0.8) * size
        rx, ry = rng.uniform(12, 50), rng.uniform(5, 20)
        a0 = rng.uniform(0, 2 * np.pi)
        up = 1 if rng.random() < 0.5 else -1
        for k in range(rng.integers(8, 25)):
            t = math.pi * (0.1 + 0.8 * k / 24)
            x = cx + rx * math.cos(t) * math.cos(a0) - up * ry * math.sin(t) * math.sin(a0)
            y = cy + rx * math.cos(t) * math.sin(a0) + up * ry * math.sin(t) * math.cos(a0)
            out = math.atan2(y - cy, x - cx) + rng.normal(0, 0.2)
            ln = rng.uniform(5, 22)
            q = (x + ln * math.cos(out), y + ln * math.sin(out))
            pts = _bezier(rng, (x, y), q, ln * 0.15)
            dr.line([(px * ss, py * ss) for px, py in pts], fill=255, width=max(1, int(round(rng.uniform(0.6, 1.6) * ss))))
        # the lid line itself
        pts = [(cx + rx * math.cos(t) * math.cos(a0) - up * ry * math.sin(t) * math.sin(a0),
                cy + rx * math.cos(t) * math.sin(a0) + up * ry * math.sin(t) * math.cos(a0))
               for t in np.linspace(0, math.pi, 20)]
        dr.line([(px * ss, py * ss) for px, py in pts], fill=255, width=int(rng.uniform(1, 3) * ss))
    m = _from_canvas(im, size)
    return _paint(img, m, _local_colour(rng, img, dark=True)), m


def _neg_stars(rng, img, size):
    sky = _flat_picture(rng, size) * 0.15 + rng.uniform(0.0, 0.12)
    if rng.random() < 0.5:   # night sky over part of the frame
        yy = np.mgrid[0:size, 0:size][0]
        cut = rng.uniform(0.3, 0.9) * size
        soft = np.clip((cut - yy) / 6.0, 0, 1)[..., None]
        img = img * (1 - soft) + sky * soft
    else:
        img = sky
    img = np.clip(img, 0, 1)
    m = np.zeros((size, size), np.float32)
    n = rng.integers(5, 80)
    ys, xs = rng.uniform(0, size, n), rng.uniform(0, size, n)
    peak = np.exp(rng.uniform(math.log(0.15), 0, n))
    yy, xx = np.mgrid[0:size, 0:size]
    for y, x, p in zip(ys, xs, peak):
        s = rng.uniform(0.45, 1.3)
        r = int(4 * s + 2)
        y0, y1, x0, x1 = max(0, int(y) - r), min(size, int(y) + r + 1), max(0, int(x) - r), min(size, int(x) + r + 1)
        if y0 >= y1 or x0 >= x1:
            continue
        g = p * np.exp(-((yy[y0:y1, x0:x1] - y) ** 2 + (xx[y0:y1, x0:x1] - x) ** 2) / (2 * s * s))
        m[y0:y1, x0:x1] = np.maximum(m[y0:y1, x0:x1], g)
    tint = np.array([1.0, rng.uniform(0.9, 1.0), rng.uniform(0.85, 1.05)], np.float32)
    return _paint(img, m, tint), (m > 0.1).astype(np.float32)


def _neg_text(rng, img, size, lib):
    ss = 2
    im, dr = _ss_canvas(size, ss)
    font = ImageFont.truetype(lib.fonts[rng.integers(len(lib.fonts))], int(rng.uniform(7, 34) * ss))
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.,:-/ "
    for _ in range(rng.integers(1, 6)):
        s = "".join(letters[i] for i in rng.integers(len(letters), size=rng.integers(3, 18)))
        dr.text((rng.uniform(-0.2, 0.9) * size * ss, rng.uniform(0, 0.95) * size * ss), s, fill=255, font=font)
    if rng.random() < 0.4:
        im = im.rotate(rng.uniform(-30, 30), resample=Image.BILINEAR)
    m = _from_canvas(im, size)
    dark = rng.random() < 0.6
    if rng.random() < 0.5:   # a sign or page behind the text
        bg = np.clip(_local_colour(rng, img, not dark), 0, 1)
        box = ndimage.grey_dilation(m, size=9) > 0.05
        box = ndimage.gaussian_filter(box.astype(np.float32), 1.0)
        img = _paint(img, box, bg)
    return _paint(img, m, _local_colour(rng, img, dark)), m


def _neg_speculars(rng, img, size):
    m = np.zeros((size, size), np.float32)
    yy, xx = np.mgrid[0:size, 0:size]
    for _ in range(rng.integers(1, 12)):
        y, x = rng.uniform(0, size), rng.uniform(0, size)
        sx, sy = rng.uniform(0.6, 5.0), rng.uniform(0.6, 5.0)
        th = rng.uniform(0, np.pi)
        r = int(4 * max(sx, sy) + 2)
        y0, y1, x0, x1 = max(0, int(y) - r), min(size, int(y) + r + 1), max(0, int(x) - r), min(size, int(x) + r + 1)
        if y0 >= y1 or x0 >= x1:
            continue
        dy, dx = yy[y0:y1, x0:x1] - y, xx[y0:y1, x0:x1] - x
        u = dx * math.cos(th) + dy * math.sin(th)
        v = -dx * math.sin(th) + dy * math.cos(th)
        g = np.exp(-(u / sx) ** 2 / 2 - (v / sy) ** 2 / 2)
        g = np.clip(g * rng.uniform(1.0, 2.5), 0, 1)
        # a shiny object around the highlight: a darker, smooth shading
        halo = np.exp(-(u / (sx * 6)) ** 2 / 2 - (v / (sy * 6)) ** 2 / 2) * rng.uniform(0, 0.5)
        img[y0:y1, x0:x1] *= (1 - halo[..., None] * 0.6)
        m[y0:y1, x0:x1] = np.maximum(m[y0:y1, x0:x1], g)
    return _paint(img, m, np.array([1.0, 1.0, rng.uniform(0.9, 1.0)], np.float32)), (m > 0.1).astype(np.float32)


def _neg_catchlights(rng, img, size):
    m = np.zeros((size, size), np.float32)
    yy, xx = np.mgrid[0:size, 0:size]
    for _ in range(rng.integers(1, 3)):
        y, x = rng.uniform(0.15, 0.85) * size, rng.uniform(0.15, 0.85) * size
        ri = rng.uniform(4, 22)
        d = np.hypot(yy - y, xx - x)
        # sclera, iris, pupil, then the catchlight
        sclera = np.clip((ri * rng.uniform(1.8, 2.6) - np.hypot((yy - y) * 1.9, xx - x)) / 1.5, 0, 1)
        img = _paint(img, sclera, np.array([0.85, 0.8, 0.78], np.float32) * rng.uniform(0.6, 1.0))
        iris = np.clip((ri - d) / 1.2, 0, 1)
        img = _paint(img, iris, rng.uniform(0.05, 0.4, 3).astype(np.float32))
        pupil = np.clip((ri * 0.45 - d) / 1.0, 0, 1)
        img = _paint(img, pupil, np.array([0.02, 0.02, 0.02], np.float32))
        for _ in range(rng.integers(1, 3)):
            a, rr = rng.uniform(0, 2 * np.pi), rng.uniform(0, 0.6) * ri
            cy, cx = y + rr * math.sin(a), x + rr * math.cos(a)
            s = rng.uniform(0.5, max(0.6, ri * 0.18))
            g = np.clip(np.exp(-((yy - cy) ** 2 + (xx - cx) ** 2) / (2 * s * s)) * 1.6, 0, 1)
            m = np.maximum(m, g)
    return _paint(img, m, np.array([0.97, 0.97, 0.97], np.float32)), (m > 0.1).astype(np.float32)


def _neg_wires(rng, img, size):
    ss = 3
    im, dr = _ss_canvas(size, ss)
    for _ in range(rng.integers(1, 5)):
        a = rng.uniform(0, np.pi)
        c = np.array([rng.uniform(0, size), rng.uniform(0, size)])
        d = np.array([math.cos(a), math.sin(a)]) * size * 1.5
        pts = _bezier(rng, tuple(c - d), tuple(c + d), rng.uniform(0, 30))
        dr.line([(x * ss, y * ss) for x, y in pts], fill=255, width=max(1, int(round(rng.uniform(0.6, 2.5) * ss))))
    m = _from_canvas(im, size)
    return _paint(img, m, _local_colour(rng, img, dark=rng.random() < 0.7)), m


def _hard_negative(rng, img, size, lib):
    kind = HARD_NEGATIVES[rng.integers(len(HARD_NEGATIVES))]
    fn = {"branches": _neg_branches, "hair_strands": _neg_hair_strands, "eyelashes": _neg_eyelashes,
          "stars": _neg_stars, "speculars": _neg_speculars, "catchlights": _neg_catchlights,
          "wires": _neg_wires}.get(kind)
    if kind == "text":
        img, m = _neg_text(rng, img, size, lib)
    else:
        img, m = fn(rng, img, size)
    if rng.random() < 0.5:   # picture content goes through the lens like everything else
        s = rng.uniform(0.3, 0.9)
        img = ndimage.gaussian_filter(img, (s, s, 0))
    return np.clip(img, 0, 1).astype(np.float32), m > 0.15


# ---------------------------------------------------------------------------
# Damage

def _place_overlay(rng, lib, cat, size):
    alphas = lib.artifacts[cat]
    a = alphas[rng.integers(len(alphas))]
    lo, hi = CATEGORY_SIZE[cat]
    target = math.exp(rng.uniform(math.log(lo), math.log(hi)))
    scale = target / max(a.shape)
    scale = min(max(scale, CATEGORY_MIN_SCALE.get(cat, 0.0)), CATEGORY_MAX_SCALE.get(cat, 4.0))
    pil = Image.fromarray(a)
    # elongate or squash a little so shapes do not repeat exactly
    sx = scale * math.exp(rng.normal(0, 0.12))
    sy = scale * math.exp(rng.normal(0, 0.12))
    w, h = max(1, int(round(a.shape[1] * sx))), max(1, int(round(a.shape[0] * sy)))
    if cat == "dots" and max(w, h) <= 4:
        # specks of a few pixels: draw them directly, the downscaled blob is too soft
        pil = Image.fromarray(a).resize((w * 4, h * 4), Image.BOX)
        pil = pil.rotate(rng.uniform(0, 360), resample=Image.BILINEAR, expand=True)
        pil = pil.resize((max(1, pil.width // 4), max(1, pil.height // 4)), Image.BOX)
    else:
        pil = pil.resize((w, h), Image.BILINEAR if (w < a.shape[1]) else Image.BICUBIC)
        pil = pil.rotate(rng.uniform(0, 360), resample=Image.BILINEAR, expand=True)
    if rng.random() < 0.5:
        pil = pil.transpose(Image.FLIP_LEFT_RIGHT)
    alpha = np.asarray(pil, dtype=np.float32) / 255.0
    if cat == "dots" or cat == "smut":
        # solid particles: firm up the soft rim of the source mask
        alpha = np.clip(alpha * rng.uniform(1.0, 1.5), 0, 1)
    return alpha


def _stamp(canvas, owner_alpha, alpha, x, y):
    """Paste alpha into canvas at (x, y) by max; returns the window or None."""
    H, W = canvas.shape
    h, w = alpha.shape
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(W, x + w), min(H, y + h)
    if x0 >= x1 or y0 >= y1:
        return None
    sub = alpha[y0 - y:y1 - y, x0 - x:x1 - x]
    return (slice(y0, y1), slice(x0, x1)), sub


def _scanner_line(rng, size):
    m = np.zeros((size, size), np.float32)
    width = rng.uniform(0.8, 3.0)
    pos = rng.uniform(0, size)
    coord = np.arange(size) + 0.5
    prof = np.clip(width / 2 + 0.5 - np.abs(coord - pos), 0, 1)
    m[:] = prof[:, None]
    # a line need not run the whole tile: it may start or stop inside
    if rng.random() < 0.3:
        a, b = sorted(rng.uniform(0, size, 2))
        m[:, :int(a)] = 0
        m[:, int(b):] = 0
    if rng.random() < 0.5:
        m = m.T
    return np.ascontiguousarray(m)


def make_frame(rng, lib, spec=FrameSpec()):
    size = spec.size
    if rng.random() < spec.flat_background:
        img = _flat_picture(rng, size)
    else:
        spot = None
        if spec.mined is not None and len(spec.mined) and rng.random() < spec.mined_share:
            spot = spec.mined[rng.integers(len(spec.mined))]
        img = _tone(rng, _photo_crop(rng, lib, size, spot))

    hard = np.zeros((size, size), bool)
    if rng.random() < spec.hard_negatives:
        for _ in range(1 if rng.random() < 0.7 else 2):
            img, m = _hard_negative(rng, img, size, lib)
            hard |= m

    img, grain = _grain(rng, img)
    img = np.clip(img, 0, 1)
    # the same picture without damage, through the same scanner: what the marks are judged against
    clean = img.copy()

    label = np.zeros((size, size), np.float32)
    owner = np.full((size, size), -1, np.int16)
    instances = []
    polarity = "dark" if rng.random() < 0.55 else "bright"
    if spec.artifacts != "none" and rng.random() < 0.85:
        # Overlays per megapixel: the annotated scans hold about 90 particles per megapixel
        # at the working scale; the cloud categories bring hundreds of specks each.
        density = math.exp(rng.uniform(math.log(30), math.log(300)))
        n = rng.poisson(density * size * size / 1e6) + 1
        cats = list(CATEGORY_WEIGHT)
        p = np.array([CATEGORY_WEIGHT[c] for c in cats])
        p /= p.sum()
        for _ in range(n):
            cat = cats[rng.choice(len(cats), p=p)]
            alpha = _place_overlay(rng, lib, cat, size)
            h, w = alpha.shape
            x = int(rng.integers(-w // 2, size - w // 2 + 1))
            y = int(rng.integers(-h // 2, size - h // 2 + 1))
            st = _stamp(label, None, alpha, x, y)
            if st is None:
                continue
            win, sub = st
            opacity = rng.uniform(0.45, 1.0) if cat != "stain" else rng.uniform(0.3, 0.8)
            # defocus of the particle itself
            blur = rng.uniform(0.0, 0.8)
            soft = ndimage.gaussian_filter(sub, blur) if blur > 0.25 else sub
            under = img[win].copy()
            if polarity == "dark":
                colour = rng.uniform(0.0, 0.18) * rng.uniform(0.85, 1.15, 3)
            else:
                colour = 1.0 - rng.uniform(0.0, 0.15) * rng.uniform(0.85, 1.15, 3)
            a3 = (soft * opacity)[..., None]
            img[win] = under * (1 - a3) + colour.astype(np.float32) * a3
            idx = len(instances)
            stronger = sub > label[win]
            label[win] = np.maximum(label[win], sub)
            ow = owner[win]
            ow[stronger & (sub > 0.02)] = idx
            ys, xs = np.nonzero(sub > 0.02)
            bx0, by0 = win[1].start, win[0].start
            bbox = (bx0 + int(xs.min()), by0 + int(ys.min()), bx0 + int(xs.max()) + 1, by0 + int(ys.max()) + 1) if len(xs) else (0, 0, 0, 0)
            instances.append(Instance(cat, bbox, False))
        if rng.random() < spec.scanner_lines:
            m = _scanner_line(rng, size)
            shift = rng.uniform(0.04, 0.25) * (1 if rng.random() < 0.5 else -1)
            img = img + shift * m[..., None] * rng.uniform(0.8, 1.2, 3).astype(np.float32)
            stronger = m > label
            label = np.maximum(label, m)
            owner[stronger & (m > 0.02)] = len(instances)
            instances.append(Instance("scanner-line", (0, 0, size, size), False))

    # optics of the scanner, its noise, and the 8-bit file
    s = rng.uniform(0.0, 0.6)
    if s > 0.2:
        img = ndimage.gaussian_filter(img, (s, s, 0))
        if instances:
            clean = ndimage.gaussian_filter(clean, (s, s, 0))
    noise = rng.normal(0, rng.uniform(0.0, 0.006), img.shape).astype(np.float32)
    img = np.round(np.clip(img + noise, 0, 1) * 255.0) / 255.0
    if instances:
        clean = np.round(np.clip(clean + noise, 0, 1) * 255.0) / 255.0

    weight = np.ones((size, size), np.float32)
    weight[hard] = HARD_NEGATIVE_WEIGHT

    if rng.random() < spec.pad_edges:
        # the engine feeds black beyond the picture's right and bottom edges
        if rng.random() < 0.6:
            c = int(rng.integers(size // 8, size))
            img[:, c:] = 0
            label[:, c:] = 0
            owner[:, c:] = -1
            hard[:, c:] = False
            weight[:, c:] = 1.0
        if rng.random() < 0.6:
            r = int(rng.integers(size // 8, size))
            img[r:] = 0
            label[r:] = 0
            owner[r:] = -1
            hard[r:] = False
            weight[r:] = 1.0

    marks = np.zeros((size, size), np.int32)
    if instances:
        marks, hidden = _marks(label, owner, instances, img, clean)
        # marks that do not stand out teach nothing: ignore their pixels
        weight[hidden] = 0.0
    return Frame(img.astype(np.float32), label, weight, owner, instances, polarity, hard, marks)


# A mark stands out when the median change it makes to the finished frame over its core is at
# least VISIBLE_MIN and at least VISIBLE_SPREAD times the spread of the picture around it
# (grain and fine texture: the robust spread of the damage-free frame less its blur at
# TEXTURE_SIGMA, in a ring of RING px around the mark). Hair, short hairs and lint are one
# mark each; every other overlay gives one mark per connected part of its core (coverage of
# at least 0.5). Size class by the mark's long side: 1 under 3 px, 2 3-20 px, 3 over 20 px,
# 4 a long hair (the hair category).
VISIBLE_MIN = 0.035
VISIBLE_SPREAD = 3.0
TEXTURE_SIGMA = 2.5
RING = 4
FIBRES = ("hair", "hair-short", "lint")
HIDDEN = -1
_debug_marks = None   # a list to collect each mark's figures in, for looking at the rule


def _marks(label, owner, instances, img, clean):
    """The mark map (id * 8 + class, 0 none, HIDDEN for marks that do not stand out) and the
    pixels to leave out of the loss (hidden marks with their soft rims); sets each instance's
    `visible`."""
    size_y, size_x = label.shape
    marks = np.zeros(label.shape, np.int32)
    hidden = np.zeros(label.shape, bool)
    delta = np.abs(img - clean).mean(axis=2)
    lum = clean.mean(axis=2)
    hp = lum - ndimage.gaussian_filter(lum, TEXTURE_SIGMA)
    core = label >= 0.5
    near = ndimage.binary_dilation(label > 0.05)
    next_id = 1
    pad = RING + 4
    for i, inst in enumerate(instances):
        mine = core & (owner == i)
        if not mine.any():
            continue
        if inst.category in FIBRES:
            # a fibre is one mark even where its thinnest stretches fall under 0.5
            lab = mine.astype(np.int32)
        else:
            lab, _ = ndimage.label(mine, structure=np.ones((3, 3)))
        for j, sl in enumerate(ndimage.find_objects(lab), 1):
            y0, y1 = max(0, sl[0].start - pad), min(size_y, sl[0].stop + pad)
            x0, x1 = max(0, sl[1].start - pad), min(size_x, sl[1].stop + pad)
            win = (slice(y0, y1), slice(x0, x1))
            comp = lab[win] == j
            signal = float(np.median(delta[win][comp]))
            ring = ndimage.binary_dilation(comp, iterations=RING) & ~near[win]
            if ring.sum() < 8:
                # packed among other damage: judge against the grain of a wider ring
                ring = ndimage.binary_dilation(comp, iterations=RING + 4) & ~comp
            v = hp[win][ring]
            spread = 1.4826 * float(np.median(np.abs(v - np.median(v)))) if len(v) else 0.0
            ext = max(sl[0].stop - sl[0].start, sl[1].stop - sl[1].start)
            if _debug_marks is not None:
                _debug_marks.append((signal, spread, ext, inst.category, win, comp))
            if signal >= VISIBLE_MIN and signal >= VISIBLE_SPREAD * spread:
                c = 4 if inst.category == "hair" else 1 if ext < 3 else 2 if ext <= 20 else 3
                marks[win][comp] = next_id * 8 + c
                next_id += 1
                inst.visible = True
            else:
                marks[win][comp] = HIDDEN
                rim = ndimage.binary_dilation(comp, iterations=2) & (owner[win] == i) & (label[win] > 0.02)
                hidden[win] |= rim | comp
    return marks, hidden


def frame_seed(*parts):
    return np.random.default_rng(list(parts))
