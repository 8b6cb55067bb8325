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
# Training frames without film grain: digital photographs and prints, where damage does not
# stand out by breaking the grain.
GRAINLESS_SHARE = 0.2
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


# More photographs for training only (the held-out split stays the one of clean/, so the
# figures compare with earlier sittings'). Each source: a name, where its files are, how often
# a crop comes from it, and the range of enlargement of its crops. The wallpapers are the
# photographs (not the drawings and renders) of two Debian packages, read where apt installs
# them (tools/train/train.sh installs the packages); GPL-2+, see each package's copyright file.
WALLPAPERS = "/usr/share/wallpapers"
MATE_NATURE = "/usr/share/backgrounds/mate/nature"
PLASMA_PHOTOS = ["BytheWater", "ColdRipple", "ColorfulCups", "DarkestHour", "EveningGlow", "FallenLeaf", "Grey",
                 "OneStandsOut", "Path", "summer_1am"]
MATE_PHOTOS = ["Aqua", "Blinds", "Dune", "FreshFlower", "Garden", "GreenMeadow", "LadyBird", "RainDrops", "Storm",
               "TwoWings", "Wood", "YellowFlower"]
EXTRA_SOURCES = ("bsds500", "wallpapers")
SOURCE_SHARE = {"clean": 0.25, "bsds500": 0.45, "wallpapers": 0.30}
# Enlargement of crops by source: the wallpapers are 2560 px and more, as sharp per pixel as a
# scan at the detector's working size or sharper, so they are shrunk as often as enlarged.
SOURCE_SCALE = {"clean": (0.7, 3.0), "bsds500": (0.7, 2.5), "wallpapers": (0.35, 1.6)}


def _largest(folder):
    """The largest picture of a wallpaper folder (contents/images/WxH.ext)."""
    files = glob.glob(os.path.join(folder, "contents", "images", "*"))

    def area(p):
        try:
            w, h = os.path.splitext(os.path.basename(p))[0].split("x")
            return int(w) * int(h)
        except ValueError:
            return 0
    return max(files, key=area) if files else None


def extra_photo_files(data_dir=DATA_DIR):
    """(source, path) of the training-only photographs that are present on this machine."""
    out = [("bsds500", p) for p in sorted(glob.glob(os.path.join(data_dir, "clean-bsds500", "*.jpg")))]
    for name in PLASMA_PHOTOS:
        p = _largest(os.path.join(WALLPAPERS, name))
        if p:
            out.append(("wallpapers", p))
    for name in MATE_PHOTOS:
        p = os.path.join(MATE_NATURE, name + ".jpg")
        if os.path.exists(p):
            out.append(("wallpapers", p))
    return out


class Library:
    """Clean photographs and artifact alphas of one split, held in memory. `extra` adds the
    training-only photographs (bsds500, wallpapers) to the training split."""

    def __init__(self, split, data_dir=DATA_DIR, seed=SPLIT_SEED, extra=None):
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
        self.sources = ["clean"] * len(self.photos)
        if split == "train" and extra:
            for src, p in extra_photo_files(data_dir):
                self.photo_names.append(src + ":" + os.path.basename(os.path.dirname(os.path.dirname(os.path.dirname(p))))
                                        if src == "wallpapers" and "/contents/" in p else src + ":" + os.path.basename(p))
                self.photos.append(np.asarray(Image.open(p).convert("RGB")))
                self.sources.append(src)
        self.by_source = {}
        for i, src in enumerate(self.sources):
            self.by_source.setdefault(src, []).append(i)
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

    def pick_photo(self, rng):
        """A photograph index by source share (the training recipe); the sources present."""
        srcs = [k for k in SOURCE_SHARE if k in self.by_source]
        p = np.array([SOURCE_SHARE[k] for k in srcs])
        src = srcs[rng.choice(len(srcs), p=p / p.sum())]
        idx = self.by_source[src]
        return idx[rng.integers(len(idx))]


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
    mark_categories: dict = None       # mark id: the category of the overlay it belongs to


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
    # 1: the frames of the first sittings, which the validation, calibration and evaluation
    # frames keep so their figures compare across sittings; 2: the training frames of the
    # third round (more photographs and kinds of thin content, damage at the contrast and
    # sizes of real damage, cracks and long scratches, both polarities in one frame).
    recipe: int = 1
    # Training only: how much more often than the recipe's table each overlay category is
    # drawn ({"spots": 3.0}); None draws by the table, as the evaluation frames do.
    boost: dict = None
    # Training only: chance of a string of beads or a fine chain (`_neg_beads`) drawn into the
    # picture besides the thin content above; 0 draws none and leaves the frame stream as it was.
    beads: float = 0.0
    # Training only (0 / None leave the frame stream as it was, so the evaluation's frames never
    # move with them): the hard negatives' shares over the recipe's table; the chance that the
    # film grain lies over the damage rather than under it (damage on the negative, printed, or a
    # scan's noise over the dust); the chance of a JPEG file (quality 50 to 95), as most old
    # photographs and many scans reach us; the chance that a speck is one of the smallest (1.6 to
    # 4.5 px across); the chance that each overlay takes either tone on its own.
    negative_share: dict = None
    grain_over: float = 0.0
    jpeg: float = 0.0
    small_specks: float = 0.0
    mixed_tones: float = 0.0
    # Training only: the chance that damage and scanner are both perfectly sharp (a digital
    # photograph, a print on a flatbed), and that a photograph is taken near its own size (0.8x
    # to 1.25x) rather than enlarged as a film scan's detail is.
    crisp: float = 0.0
    native_scale: float = 0.0
    # Training only: (min, max) placed sizes of overlay categories over the recipe's table
    # ({"dots": [2, 80]}: large opaque blotches as well as dust).
    sizes: dict = None
    # Training only: how far a mark other than a line must stand out of the grain around it to be
    # taught (times the ring's spread; None: VISIBLE_SPREAD). Lower teaches the faint specks of
    # dust clouds that a person still sees on a grainy frame.
    visible_spread: float = None


def training_spec(size, hard_negatives=0.5, mined=None, mined_share=0.0, boost=None, beads=0.0, **more):
    return FrameSpec(size=size, hard_negatives=hard_negatives, mined=mined, mined_share=mined_share, recipe=2,
                     boost=boost, beads=beads, **more)


# ---------------------------------------------------------------------------
# Picture and grain

def _photo_crop(rng, lib, size, spot=None, recipe=1, native=0.0):
    if spot is None and recipe >= 2:
        i = lib.pick_photo(rng)
        img = lib.photos[i]
        h, w = img.shape[:2]
        lo, hi = SOURCE_SCALE[lib.sources[i]]
        if native and rng.random() < native:
            lo, hi = 0.8, 1.25
        scale = math.exp(rng.uniform(math.log(lo), math.log(hi)))
        scale = max(scale, size / min(h, w) * 1.01)
        src = size / scale
        x0 = rng.uniform(0, w - src)
        y0 = rng.uniform(0, h - src)
    elif spot is not None:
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


def _vary(rng, img):
    """More pictures out of the same photographs, so the network learns what picture content
    is rather than where in these photographs it sits: the colour channels in another order,
    the hue turned, now and then the picture as its own negative."""
    if rng.random() < 0.3:
        img = img[..., rng.permutation(3)]
    if rng.random() < 0.2:
        y = img.mean(axis=2, keepdims=True)
        a = rng.uniform(0, 2 * np.pi)
        u, v = img[..., :1] - y, img[..., 2:] - y
        img = np.concatenate([y + math.cos(a) * u - math.sin(a) * v, img[..., 1:2], y + math.sin(a) * u + math.cos(a) * v], 2)
    if rng.random() < 0.1:
        img = 1.0 - img
    return np.ascontiguousarray(np.clip(img, 0, 1), dtype=np.float32)


def _grain(rng, img):
    """Film grain: filtered noise, colour or monochrome, strongest in the mid-tones."""
    n, strength = _grain_field(rng, img.shape[:2])
    return _apply_grain(img, n, strength), strength


def _apply_grain(img, n, strength):
    lum = img.mean(axis=2, keepdims=True)
    shape = 0.35 + 2.6 * lum * (1 - lum)
    return img + strength * shape * n


def _grain_field(rng, shape):
    h, w = shape
    strength = math.exp(rng.uniform(math.log(0.006), math.log(0.07)))
    sigma = rng.uniform(0.4, 1.6)
    mono_mix = 1.0 if rng.random() < 0.35 else rng.uniform(0.0, 0.9)
    noise = rng.standard_normal((h, w, 4)).astype(np.float32)
    noise = ndimage.gaussian_filter(noise, (sigma, sigma, 0))
    noise /= noise.reshape(-1, 4).std(axis=0) + 1e-6
    n = mono_mix * noise[..., :1] + (1 - mono_mix) * noise[..., 1:]
    n /= math.sqrt(mono_mix ** 2 + (1 - mono_mix) ** 2)
    return n, strength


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


def _neg_hair_strands(rng, img, size, recipe=1):
    ss = 3
    im, dr = _ss_canvas(size, ss)
    dark = rng.random() < 0.6
    # a lock: strands lie side by side. Strands far apart are each a lone curve with free ends,
    # a hair on the film by every look, and taught the network to leave such hairs alone.
    n = rng.integers(12, 50) if recipe >= 2 else rng.integers(8, 40)
    c = np.array([rng.uniform(0, size), rng.uniform(0, size)])
    ang = rng.uniform(0, 2 * np.pi)
    d = np.array([math.cos(ang), math.sin(ang)])
    nrm = np.array([-d[1], d[0]])
    L = rng.uniform(0.4, 1.2) * size
    spread = rng.uniform(3, 22) if recipe >= 2 else rng.uniform(10, 80)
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


def _neg_speculars(rng, img, size, recipe=1):
    m = np.zeros((size, size), np.float32)
    yy, xx = np.mgrid[0:size, 0:size]
    for _ in range(rng.integers(1, 12)):
        y, x = rng.uniform(0, size), rng.uniform(0, size)
        lo = 0.9 if recipe >= 2 else 0.6
        sx, sy = rng.uniform(lo, 5.0), rng.uniform(lo, 5.0)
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
        # a shiny object around the highlight: a darker, smooth shading. Always there: a bright
        # disc on a matte surface is a speck of dust.
        halo = np.exp(-(u / (sx * 6)) ** 2 / 2 - (v / (sy * 6)) ** 2 / 2) * (
            rng.uniform(0.25, 0.6) if recipe >= 2 else rng.uniform(0, 0.5))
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


def _blob(yy, xx, y, x, rx, ry, th, soft=0.8):
    """Soft-edged ellipse coverage on a window of coordinates."""
    dy, dx = yy - y, xx - x
    u = dx * math.cos(th) + dy * math.sin(th)
    v = -dx * math.sin(th) + dy * math.cos(th)
    r = np.sqrt((u / max(rx, 0.3)) ** 2 + (v / max(ry, 0.3)) ** 2)
    return np.clip((1 - r) * min(rx, ry) / soft + 0.5, 0, 1)


def _neg_flowers(rng, img, size):
    """Small white (or pale) flowers in a meadow: petals round a yellow heart, in clusters,
    the kind of bright spot a detector takes for dust."""
    m = np.zeros((size, size), np.float32)
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float32)
    if rng.random() < 0.6:   # a green meadow behind them
        g = _flat_picture(rng, size) * 0.25
        g = g * np.array([0.6, 1.0, 0.5], np.float32) + np.array([0.08, 0.25, 0.06], np.float32) * rng.uniform(0.6, 1.6)
        img = np.clip(g + 0.08 * _smooth_field(rng, size, rng.uniform(3, 10), 1), 0, 1).astype(np.float32)
    n_clusters = rng.integers(1, 5)
    petal = np.array([1.0, 1.0, 1.0], np.float32) * rng.uniform(0.85, 1.0) - np.array([0, 0, rng.uniform(0, 0.12)], np.float32)
    if rng.random() < 0.25:   # pale pink, lilac or yellow
        petal = np.clip(petal - rng.uniform(0, 0.3, 3).astype(np.float32), 0, 1)
    for _ in range(n_clusters):
        cy, cx = rng.uniform(0, size, 2)
        spread = rng.uniform(5, 60)
        for _ in range(rng.integers(1, 25)):
            y, x = cy + rng.normal(0, spread), cx + rng.normal(0, spread)
            r = math.exp(rng.uniform(math.log(1.5), math.log(12)))
            k = int(r * 1.3 + 3)
            y0, y1, x0, x1 = max(0, int(y) - k), min(size, int(y) + k + 1), max(0, int(x) - k), min(size, int(x) + k + 1)
            if y0 >= y1 or x0 >= x1:
                continue
            wy, wx = yy[y0:y1, x0:x1], xx[y0:y1, x0:x1]
            tilt = rng.uniform(0.45, 1.0)   # seen from the side the flower is an ellipse
            th = rng.uniform(0, np.pi)
            cov = np.zeros(wy.shape, np.float32)
            npet = rng.integers(5, 13)
            a0 = rng.uniform(0, 2 * np.pi)
            for j in range(npet):
                a = a0 + 2 * np.pi * j / npet
                px, py = r * 0.55 * math.cos(a), r * 0.55 * math.sin(a) * tilt
                ex, ey = px * math.cos(th) - py * math.sin(th), px * math.sin(th) + py * math.cos(th)
                cov = np.maximum(cov, _blob(wy, wx, y + ey, x + ex, r * 0.5, r * 0.2 * (0.6 + 0.4 * tilt), a + th))
            sub = img[y0:y1, x0:x1]
            shade = rng.uniform(0.75, 1.0)
            sub[:] = sub * (1 - cov[..., None]) + petal * shade * cov[..., None]
            heart = _blob(wy, wx, y, x, r * 0.28, r * 0.28 * tilt, th)
            hc = np.array([0.95, rng.uniform(0.65, 0.9), rng.uniform(0.0, 0.3)], np.float32)
            sub[:] = sub * (1 - heart[..., None]) + hc * heart[..., None]
            m[y0:y1, x0:x1] = np.maximum(m[y0:y1, x0:x1], cov)
    return img, m


def _neg_droplets(rng, img, size):
    """Water drops on leaves or glass: a round lens, darker rim on one side, a bright
    highlight on the other."""
    m = np.zeros((size, size), np.float32)
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float32)
    light = rng.uniform(0, 2 * np.pi)
    for _ in range(rng.integers(2, 40)):
        y, x = rng.uniform(0, size, 2)
        r = math.exp(rng.uniform(math.log(1.5), math.log(20)))
        e = rng.uniform(0.7, 1.0)
        k = int(r + 3)
        y0, y1, x0, x1 = max(0, int(y) - k), min(size, int(y) + k + 1), max(0, int(x) - k), min(size, int(x) + k + 1)
        if y0 >= y1 or x0 >= x1:
            continue
        wy, wx = yy[y0:y1, x0:x1], xx[y0:y1, x0:x1]
        th = rng.uniform(0, np.pi)
        drop = _blob(wy, wx, y, x, r, r * e, th)
        sub = img[y0:y1, x0:x1]
        # the lens shows the surroundings turned over: darker to the light, lighter away from it
        d = ((wx - x) * math.cos(light) + (wy - y) * math.sin(light)) / max(r, 1)
        sub[:] = sub * (1 - drop[..., None] * (0.35 + 0.3 * np.clip(d, -1, 1)[..., None]))
        hy, hx = y - 0.45 * r * math.sin(light), x - 0.45 * r * math.cos(light)
        hs = max(0.5, r * rng.uniform(0.1, 0.3))
        hl = np.clip(np.exp(-((wy - hy) ** 2 + (wx - hx) ** 2) / (2 * hs * hs)) * 1.5, 0, 1) * drop
        sub[:] = sub * (1 - hl[..., None]) + rng.uniform(0.85, 1.0) * hl[..., None]
        m[y0:y1, x0:x1] = np.maximum(m[y0:y1, x0:x1], np.maximum(hl, drop * 0.5))
    return img, m


def _neg_clothing(rng, img, size):
    """White clothing, gloves and collars: bright cloth with creases and a thin lit edge
    against something darker."""
    ss = 3
    im, dr = _ss_canvas(size, ss)
    c = np.array([rng.uniform(0.2, 0.8) * size, rng.uniform(0.2, 0.8) * size])
    pts = []
    n = rng.integers(5, 10)
    R = rng.uniform(0.15, 0.6) * size
    for j in range(n):
        a = 2 * np.pi * j / n + rng.normal(0, 0.2)
        rr = R * rng.uniform(0.4, 1.2)
        pts.append(((c[0] + rr * math.cos(a)) * ss, (c[1] + rr * math.sin(a)) * ss))
    dr.polygon(pts, fill=255)
    cloth = _from_canvas(im, size)
    base = rng.uniform(0.8, 0.98) - np.array([0, 0, rng.uniform(0, 0.08)], np.float32)
    if rng.random() < 0.6:   # a dark coat or background round it
        img = img * rng.uniform(0.15, 0.5)
    shade = 1 - 0.25 * np.clip(_smooth_field(rng, size, rng.uniform(8, 30), 1)[..., 0], -1, 1)
    im2, dr2 = _ss_canvas(size, ss)
    for _ in range(rng.integers(2, 10)):   # creases
        p0 = c + rng.normal(0, R * 0.5, 2)
        p3 = p0 + rng.normal(0, R * 0.6, 2)
        dr2.line([(x * ss, y * ss) for x, y in _bezier(rng, p0, p3, R * 0.1)], fill=int(rng.uniform(80, 255)),
                 width=max(1, int(rng.uniform(0.7, 2.5) * ss)))
    crease = _from_canvas(im2, size) * rng.uniform(0.15, 0.45)
    colour = np.clip(base * shade[..., None] * (1 - crease[..., None]), 0, 1)
    img = img * (1 - cloth[..., None]) + colour * cloth[..., None]
    # a thin lit rim along part of the outline
    edge = np.clip(cloth - ndimage.grey_erosion(cloth, size=3), 0, 1) * (rng.random() < 0.6)
    img = np.clip(img + edge[..., None] * rng.uniform(0.0, 0.2), 0, 1)
    return img, np.maximum(cloth, edge)


def _neg_mesh(rng, img, size):
    """Wire mesh, basketwork, netting and fences: a regular grid of thin strands."""
    ss = 3
    im, dr = _ss_canvas(size, ss)
    pitch = rng.uniform(3, 16)
    width = rng.uniform(0.6, min(3.0, pitch * 0.4))
    a = rng.uniform(0, np.pi)
    skew = rng.uniform(np.pi / 4, np.pi / 2) * (1 if rng.random() < 0.5 else -1)
    wav = rng.uniform(0, 2.5)
    L = size * 1.5
    for ang in (a, a + skew):
        d = np.array([math.cos(ang), math.sin(ang)])
        nrm = np.array([-d[1], d[0]])
        for k in range(-int(L / pitch), int(L / pitch) + 1):
            o = np.array([size / 2, size / 2]) + nrm * k * pitch
            t = np.linspace(-L / 2, L / 2, 60)
            pts = [tuple(((o + d * tt + nrm * wav * math.sin(tt / pitch * np.pi)) * ss)) for tt in t]
            dr.line(pts, fill=255, width=max(1, int(round(width * ss))))
    m = _from_canvas(im, size)
    # the mesh covers a region, not always the whole frame
    if rng.random() < 0.6:
        reg = ndimage.gaussian_filter((_smooth_field(rng, size, rng.uniform(40, 120), 1)[..., 0] > rng.uniform(-0.5, 0.5))
                                      .astype(np.float32), 2.0)
        m = m * reg
    dark = rng.random() < 0.5
    colour = _local_colour(rng, img, dark)
    if rng.random() < 0.5:   # a backdrop of the other tone shows through
        img = _paint(img, np.ones_like(m) * (m.max() > 0) * 0.7, _local_colour(rng, img, not dark))
    return _paint(img, m, colour), m


def _neg_grass(rng, img, size):
    """Grass, reeds and straw: many tapering blades growing up the frame, some catching the light."""
    ss = 3
    im, dr = _ss_canvas(size, ss)
    base = np.array([rng.uniform(0.1, 0.35), rng.uniform(0.25, 0.55), rng.uniform(0.05, 0.2)], np.float32)
    if rng.random() < 0.3:   # straw, or black-and-white film
        base = np.repeat(base.mean(), 3).astype(np.float32) * rng.uniform(0.7, 1.5)
        if rng.random() < 0.5:
            base = base * np.array([1.2, 1.05, 0.6], np.float32)
    img = np.clip(img * 0.3 + base * (1 + 0.3 * _smooth_field(rng, size, rng.uniform(4, 20), 1)), 0, 1).astype(np.float32)
    lean = rng.normal(0, 0.3)
    # a field of blades: a sparse one leaves lone tapering curves, which a short hair is too
    for _ in range(rng.integers(150, 420)):
        x = rng.uniform(-10, size + 10)
        y = rng.uniform(size * 0.2, size + 20)
        ln = rng.uniform(8, 90)
        ang = -np.pi / 2 + lean + rng.normal(0, 0.3)
        q = (x + ln * math.cos(ang), y + ln * math.sin(ang))
        pts = _bezier(rng, (x, y), q, ln * 0.15)
        w0, fill = rng.uniform(1.0, 3.5), int(rng.uniform(60, 255))
        for j in range(len(pts) - 1):   # tapering to the tip
            wj = w0 * (1 - j / len(pts)) + 0.4
            dr.line([(pts[j][0] * ss, pts[j][1] * ss), (pts[j + 1][0] * ss, pts[j + 1][1] * ss)], fill=fill,
                    width=max(1, int(round(wj * ss))))
    m = _from_canvas(im, size)
    bright = base + (1 - base) * rng.uniform(0.15, 0.7)
    return _paint(img, m, bright), m


def _neg_hair_lock(rng, img, size):
    """A lock of light hair by a ribbon or bow: bright strands in a bundle with a knot of cloth."""
    img, m = _neg_hair_strands(rng, img, size, recipe=2)
    if rng.random() < 0.6:
        yy, xx = np.mgrid[0:size, 0:size].astype(np.float32)
        y, x = rng.uniform(0.2, 0.8, 2) * size
        r = rng.uniform(6, 25)
        bow = np.maximum(_blob(yy, xx, y, x - r * 0.7, r, r * 0.5, 0.3), _blob(yy, xx, y, x + r * 0.7, r, r * 0.5, -0.3))
        img = _paint(img, bow, np.clip(rng.uniform(0.5, 1.0, 3), 0, 1).astype(np.float32))
        m = np.maximum(m, bow)
    return img, m


def _bead_centres(pts, gap):
    """Points every `gap` px of arc length along a polyline."""
    pts = np.asarray(pts, float)
    seg = np.hypot(*np.diff(pts, axis=0).T)
    s = np.concatenate([[0.0], np.cumsum(seg)])
    t = np.arange(0.0, s[-1], gap)
    return np.stack([np.interp(t, s, pts[:, 0]), np.interp(t, s, pts[:, 1])], axis=1)


def _neg_beads(rng, img, size):
    """Strings of pearls and beads, and fine chains of links: thin bright picture content a
    detector takes for a hair. What tells them from one is what a photograph of a round,
    shiny thing shows and a hair on the film does not: each bead is shaded as a ball (a lit
    side, a darker rim, a highlight), the string is beaded at a regular pitch, and the picture's
    grain and the lens lie over them. Drawn before the grain, so they are part of the clean
    picture the marks are judged against."""
    yy, xx = np.mgrid[0:size, 0:size].astype(np.float32)
    m = np.zeros((size, size), np.float32)
    r_ = rng.random()
    if r_ < 0.35:   # a dark dress or background
        img = img * rng.uniform(0.12, 0.5)
    elif r_ < 0.6:   # skin
        skin = np.array([0.85, 0.62, 0.5], np.float32) * rng.uniform(0.5, 1.1)
        img = np.clip(img * 0.25 + skin * (0.75 + 0.2 * _smooth_field(rng, size, rng.uniform(10, 40), 1)), 0, 1)
    img = img.astype(np.float32)
    la = rng.uniform(0, 2 * np.pi)
    lz = rng.uniform(0.4, 0.9)
    light = np.array([math.cos(la) * math.sqrt(1 - lz * lz), math.sin(la) * math.sqrt(1 - lz * lz), lz])
    dark = rng.random() < 0.2
    if dark:
        base = _local_colour(rng, img, dark=True)
    else:
        base = np.array([1.0, rng.uniform(0.93, 1.0), rng.uniform(0.82, 1.0)], np.float32) * rng.uniform(0.7, 1.0)
    chain = rng.random() < 0.3
    p0 = np.array([rng.uniform(0, size), rng.uniform(0, size)])
    ang = rng.uniform(0, 2 * np.pi)
    L = rng.uniform(0.3, 1.4) * size
    d = np.array([math.cos(ang), math.sin(ang)])
    nrm = np.array([-d[1], d[0]])
    r0 = rng.uniform(0.5, 1.4) if chain else math.exp(rng.uniform(math.log(0.9), math.log(4.0)))
    pitch = r0 * (rng.uniform(1.5, 2.3) if chain else rng.uniform(1.9, 2.6))
    bend = rng.normal(0, L * 0.25)
    for k in range(rng.integers(1, 4)):   # one strand or a necklace of two or three
        off = nrm * k * r0 * rng.uniform(2.6, 5.0)
        pts = _bezier(rng, tuple(p0 + off - d * L / 2), tuple(p0 + off + d * L / 2), abs(bend) + 1)
        for cx, cy in _bead_centres(pts, pitch):
            r = r0 * rng.uniform(0.9, 1.1)
            k_ = int(r + 3)
            y0, y1, x0, x1 = max(0, int(cy) - k_), min(size, int(cy) + k_ + 1), max(0, int(cx) - k_), min(size, int(cx) + k_ + 1)
            if y0 >= y1 or x0 >= x1:
                continue
            dx, dy = (xx[y0:y1, x0:x1] - cx) / r, (yy[y0:y1, x0:x1] - cy) / r
            if chain:   # a link seen edge-on or face-on: an ellipse along the strand
                u = dx * d[0] + dy * d[1]
                v = -dx * d[1] + dy * d[0]
                dx, dy = u, v * 1.6
            rho2 = dx * dx + dy * dy
            cov = np.clip((1 - np.sqrt(rho2)) * r / 0.7 + 0.5, 0, 1)
            nz = np.sqrt(np.clip(1 - rho2, 0, 1))
            shade = 0.3 + 0.7 * np.clip(dx * light[0] + dy * light[1] + nz * light[2], 0, 1)
            hs = 0.22 + 0.3 / r
            hl = np.exp(-((dx - 0.45 * light[0]) ** 2 + (dy - 0.45 * light[1]) ** 2) / (2 * hs * hs)) * rng.uniform(0.4, 1.0)
            colour = base * shade[..., None]
            colour = colour + (1 - colour) * hl[..., None]
            sub = img[y0:y1, x0:x1]
            sub[:] = sub * (1 - cov[..., None]) + colour * cov[..., None]
            m[y0:y1, x0:x1] = np.maximum(m[y0:y1, x0:x1], cov)
    return img, m


HARD_NEGATIVES_2 = HARD_NEGATIVES + ["flowers", "droplets", "clothing", "mesh", "grass", "hair_lock"]
# Thin lines of picture content were always drawn at full strength and hairs mostly fainter
# (an overlay's resampled core and its opacity), and the network learned the strength: the
# fainter a painted hair, the likelier it called it damage, an opaque one never.
FAINT_CONTENT = ("branches", "hair_strands", "wires", "grass", "mesh")
OPAQUE_FIBRES = 0.4
# The recipe's own shares; the evaluation's recipe-2 frames are made with them, so a training
# sitting changes its mixture through `FrameSpec.negative_share`, never here.
HARD_NEGATIVE_SHARE_2 = {"branches": 1, "hair_strands": 1, "eyelashes": 0.7, "stars": 1, "text": 1, "speculars": 1.3,
                         "catchlights": 1, "wires": 0.8, "flowers": 1.8, "droplets": 1.5, "clothing": 1.2,
                         "mesh": 1.5, "grass": 1.5, "hair_lock": 0.8}


def _hard_negative(rng, img, size, lib, recipe=1, share=None):
    if recipe >= 2:
        table = dict(HARD_NEGATIVE_SHARE_2, **(share or {}))
        p = np.array([table[k] for k in HARD_NEGATIVES_2])
        kind = HARD_NEGATIVES_2[rng.choice(len(p), p=p / p.sum())]
    else:
        kind = HARD_NEGATIVES[rng.integers(len(HARD_NEGATIVES))]
    fn = {"branches": _neg_branches, "hair_strands": _neg_hair_strands, "eyelashes": _neg_eyelashes,
          "stars": _neg_stars, "speculars": _neg_speculars, "catchlights": _neg_catchlights,
          "wires": _neg_wires, "flowers": _neg_flowers, "droplets": _neg_droplets, "clothing": _neg_clothing,
          "mesh": _neg_mesh, "grass": _neg_grass, "hair_lock": _neg_hair_lock}.get(kind)
    before = img.copy() if recipe >= 2 and kind in FAINT_CONTENT else None
    if kind == "text":
        img, m = _neg_text(rng, img, size, lib)
    elif kind in ("hair_strands", "speculars"):
        img, m = fn(rng, img, size, recipe)
    else:
        img, m = fn(rng, img, size)
    if before is not None and rng.random() < 0.4:
        # thin content at part strength too, so that strength does not tell it from a hair
        img = before + (img - before) * rng.uniform(0.35, 0.85)
    if rng.random() < 0.5:   # picture content goes through the lens like everything else
        s = rng.uniform(0.3, 0.9)
        img = ndimage.gaussian_filter(img, (s, s, 0))
    return np.clip(img, 0, 1).astype(np.float32), m > 0.15


# ---------------------------------------------------------------------------
# Damage

def _place_overlay(rng, lib, cat, size, recipe=1, small_specks=0.0, sizes=None):
    if cat == "crack":
        return _crack(rng, size)
    if cat == "line-scratch":
        return _line_scratch(rng, size)
    if cat == "speck":
        return _speck(rng, small_specks)
    if recipe >= 2 and cat in ("hair", "hair-short") and rng.random() < 0.45:
        # a third of the drawn ones an even stroke, as a hair lying flat on a print looks
        return _fibre(rng, cat, even=rng.random() < 0.35)
    alphas = lib.artifacts[cat]
    a = alphas[rng.integers(len(alphas))]
    lo, hi = (sizes or {}).get(cat) or (CATEGORY_SIZE_2 if recipe >= 2 else CATEGORY_SIZE)[cat]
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
    if recipe >= 2 and cat in FIBRES and rng.random() < 0.3:
        # a thicker or thinner strand than the source drew
        alpha = ndimage.grey_dilation(alpha, size=2) if rng.random() < 0.5 else alpha * rng.uniform(0.6, 0.9)
    return alpha


def _speck(rng, small=0.0):
    """A particle of dust as it lies on a print or a digital picture: a small solid disc or
    ellipse with a crisp, antialiased edge (the overlays' dots are soft blobs at this size).
    Sizes follow the annotated dust, with more of the smallest: 2.5 to 10 px across, most 3 to 8."""
    if small and rng.random() < small:
        d = rng.uniform(1.6, 4.5)
    else:
        d = math.exp(rng.normal(math.log(5.0), 0.4))
        d = float(np.clip(d, 2.5, 10.0))
    rx = d / 2
    ry = rx / rng.uniform(1.0, 1.5)
    th = rng.uniform(0, np.pi)
    ss = 8
    k = int(math.ceil(rx)) + 2
    n = 2 * k + 1
    c = k + rng.uniform(-0.5, 0.5, 2)
    yy, xx = (np.mgrid[0:n * ss, 0:n * ss] + 0.5) / ss
    u = (xx - c[0]) * math.cos(th) + (yy - c[1]) * math.sin(th)
    v = -(xx - c[0]) * math.sin(th) + (yy - c[1]) * math.cos(th)
    inside = ((u / rx) ** 2 + (v / ry) ** 2 <= 1.0).astype(np.float32)
    return np.ascontiguousarray(inside.reshape(n, ss, n, ss).mean(axis=(1, 3)))


def _fibre(rng, cat, even=False):
    """A hair or fibre drawn here rather than taken from the overlays: a smooth curve, sometimes
    with a kink or a loop, thinning towards its ends (`even`: one width along it, 1 to 2.6 px)."""
    lo, hi = CATEGORY_SIZE_2[cat]
    L = math.exp(rng.uniform(math.log(lo), math.log(hi)))
    ss = 3
    side = int(L * 1.1) + 8
    im, dr = _ss_canvas(side, ss)
    p0 = np.array([side / 2, side / 2]) + rng.normal(0, L * 0.05, 2)
    ang = rng.uniform(0, 2 * np.pi)
    pts, p = [tuple(p0)], p0.copy()
    curl = rng.uniform(0.0, 0.25) if rng.random() < 0.8 else rng.uniform(0.25, 0.6)
    turn = rng.normal(0, curl)
    step = 2.0
    for _ in range(int(L / step)):
        turn += rng.normal(0, curl * 0.3)
        ang += turn * step / max(L, 1) * 6
        p = p + step * np.array([math.cos(ang), math.sin(ang)])
        pts.append(tuple(p))
    pts = np.array(pts) - np.array(pts).mean(0) + side / 2
    w0 = rng.uniform(1.0, 2.6) if even else rng.uniform(0.6, 2.2)
    n = len(pts)
    for j in range(n - 1):
        t = j / max(1, n - 1)
        wj = w0 if even else w0 * (0.55 + 0.45 * math.sin(math.pi * t))
        dr.line([(pts[j][0] * ss, pts[j][1] * ss), (pts[j + 1][0] * ss, pts[j + 1][1] * ss)], fill=255,
                width=max(1, int(round(wj * ss))))
    a = _from_canvas(im, side)
    ys, xs = np.nonzero(a > 0.02)
    if len(xs) == 0:
        return np.zeros((1, 1), np.float32)
    return np.ascontiguousarray(a[ys.min():ys.max() + 1, xs.min():xs.max() + 1])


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


# The training recipe's damage. Sizes follow the annotated real scans at the working scale
# (long side: dust 6-9 px, dirt 7-17 px, short hairs 11-50 px, long hairs 44-140 px, scratches
# 50-360 px with a tail to the whole frame; tools/train/README.md); hairs and scratches are
# drawn more often than on film, since they are the hardest to find.
CATEGORY_WEIGHT_2 = {
    "dots": 0.22, "spots": 0.07, "hair": 0.13, "hair-short": 0.14, "lint": 0.06, "scratches": 0.05,
    "smut": 0.09, "dirt": 0.03, "sprinkles": 0.02, "stain": 0.02, "crack": 0.03, "line-scratch": 0.06,
    "speck": 0.12,
}
CATEGORY_SIZE_2 = dict(CATEGORY_SIZE, **{"dots": (2.0, 24.0), "hair": (40.0, 240.0), "hair-short": (10.0, 60.0),
                                         "smut": (6.0, 40.0), "scratches": (50.0, 360.0)})
PROCEDURAL = ("crack", "line-scratch", "speck")
CATEGORIES_2 = CATEGORIES + list(PROCEDURAL)


def _crack(rng, size):
    """Cracks of old emulsion: thin branching lines that wander and fork."""
    L = math.exp(rng.uniform(math.log(30), math.log(300)))
    ss = 3
    side = int(L * 1.2) + 8
    im, dr = _ss_canvas(side, ss)
    width = rng.uniform(0.6, 2.0)

    def walk(p, ang, length, w, depth):
        pts = [p]
        step = rng.uniform(2, 5)
        for _ in range(int(length / step)):
            ang += rng.normal(0, 0.35)
            p = (p[0] + step * math.cos(ang), p[1] + step * math.sin(ang))
            pts.append(p)
            if depth < 3 and rng.random() < 0.04:
                walk(p, ang + rng.choice([-1, 1]) * rng.uniform(0.5, 1.3), length * rng.uniform(0.2, 0.5), w * 0.75, depth + 1)
        dr.line([(x * ss, y * ss) for x, y in pts], fill=255, width=max(1, int(round(w * ss))))
    walk((side / 2, side / 2), rng.uniform(0, 2 * np.pi), L / 2, width, 0)
    walk((side / 2, side / 2), rng.uniform(0, 2 * np.pi), L / 2, width, 0)
    a = _from_canvas(im, side)
    ys, xs = np.nonzero(a > 0.02)
    if len(xs) == 0:
        return np.zeros((1, 1), np.float32)
    return np.ascontiguousarray(a[ys.min():ys.max() + 1, xs.min():xs.max() + 1])


def _line_scratch(rng, size):
    """A long, nearly straight scratch along the film, its strength changing along it, from a
    hundred pixels to past the frame."""
    L = math.exp(rng.uniform(math.log(80), math.log(max(100, 1.6 * size))))
    ss = 3
    ang = rng.uniform(0, np.pi) if rng.random() < 0.5 else (np.pi / 2 if rng.random() < 0.5 else 0.0) + rng.normal(0, 0.03)
    d = np.array([math.cos(ang), math.sin(ang)])
    side_x, side_y = int(abs(d[0]) * L + 12), int(abs(d[1]) * L + 12)
    im = Image.new("L", (side_x * ss, side_y * ss), 0)
    dr = ImageDraw.Draw(im)
    c = np.array([side_x / 2, side_y / 2])
    pts = _bezier(rng, tuple(c - d * L / 2), tuple(c + d * L / 2), L * rng.uniform(0, 0.03))
    dr.line([(x * ss, y * ss) for x, y in pts], fill=255, width=max(1, int(round(rng.uniform(0.6, 2.5) * ss))))
    a = np.asarray(im.resize((side_x, side_y), Image.BOX), dtype=np.float32) / 255.0
    # strength along the scratch: smooth, with a gap now and then
    t = ((np.mgrid[0:side_y, 0:side_x][1] - c[0]) * d[0] + (np.mgrid[0:side_y, 0:side_x][0] - c[1]) * d[1])
    k = rng.standard_normal(16).astype(np.float32)
    prof = np.interp(t, np.linspace(-L / 2, L / 2, 16), k)
    a = a * np.clip(0.75 + 0.35 * prof, 0.15, 1.0)
    return a.astype(np.float32)


def _opacity(rng, cat):
    """Most real damage is plainly visible: mostly nearly opaque, a third fainter."""
    if cat == "stain":
        return rng.uniform(0.3, 0.8)
    return rng.uniform(0.75, 1.0) if rng.random() < 0.7 else rng.uniform(0.35, 0.75)


def make_frame(rng, lib, spec=FrameSpec()):
    size = spec.size
    if rng.random() < spec.flat_background:
        img = _flat_picture(rng, size)
    else:
        spot = None
        if spec.mined is not None and len(spec.mined) and rng.random() < spec.mined_share:
            spot = spec.mined[rng.integers(len(spec.mined))]
        img = _tone(rng, _photo_crop(rng, lib, size, spot, spec.recipe, spec.native_scale))
        if spec.recipe >= 2:
            img = _vary(rng, img)

    hard = np.zeros((size, size), bool)
    if rng.random() < spec.hard_negatives:
        for _ in range(1 if rng.random() < 0.7 else 2):
            img, m = _hard_negative(rng, img, size, lib, spec.recipe, spec.negative_share)
            hard |= m
    if spec.beads and rng.random() < spec.beads:
        before = img.copy()
        img, m = _neg_beads(rng, img, size)
        if rng.random() < 0.3:   # at part strength too, as the other thin content
            img = before + (img - before) * rng.uniform(0.4, 0.85)
        if rng.random() < 0.5:   # through the lens
            s_ = rng.uniform(0.3, 0.9)
            img = ndimage.gaussian_filter(img, (s_, s_, 0))
        img = np.clip(img, 0, 1).astype(np.float32)
        hard |= m > 0.15

    over = None
    if spec.recipe >= 2 and rng.random() < GRAINLESS_SHARE:
        grain = 0.0   # a digital photograph or a print: no film grain for the damage to break
    elif spec.grain_over and rng.random() < spec.grain_over:
        over = _grain_field(rng, (size, size))   # laid over the finished damage below
        grain = over[1]
    else:
        img, grain = _grain(rng, img)
    img = np.clip(img, 0, 1)
    # the same picture without damage, through the same scanner: what the marks are judged against
    clean = img.copy()

    label = np.zeros((size, size), np.float32)
    owner = np.full((size, size), -1, np.int16)
    instances = []
    polarity = "dark" if rng.random() < 0.55 else "bright"
    # old prints carry both: dust on the negative prints white, dust on the print is dark
    mixed = spec.recipe >= 2 and rng.random() < 0.25
    if spec.mixed_tones and not mixed:
        mixed = rng.random() < spec.mixed_tones
    crisp = bool(spec.crisp) and rng.random() < spec.crisp
    if spec.artifacts != "none" and rng.random() < 0.85:
        # Overlays per megapixel: the annotated scans hold about 90 particles per megapixel
        # at the working scale; the cloud categories bring hundreds of specks each.
        density = math.exp(rng.uniform(math.log(30), math.log(300)))
        n = rng.poisson(density * size * size / 1e6) + 1
        table = CATEGORY_WEIGHT_2 if spec.recipe >= 2 else CATEGORY_WEIGHT
        cats = list(table)
        p = np.array([table[c] * (spec.boost or {}).get(c, 1.0) for c in cats])
        p /= p.sum()
        for _ in range(n):
            cat = cats[rng.choice(len(cats), p=p)]
            alpha = _place_overlay(rng, lib, cat, size, spec.recipe, spec.small_specks, spec.sizes)
            opaque = spec.recipe >= 2 and cat in FIBRES and rng.random() < OPAQUE_FIBRES and (alpha > 0.05).any()
            if opaque:
                # a hair lying flat and dark on a print: its core fully covered
                alpha = np.clip(alpha / max(float(np.percentile(alpha[alpha > 0.05], 90)), 0.3), 0, 1)
            h, w = alpha.shape
            x = int(rng.integers(-w // 2, size - w // 2 + 1))
            y = int(rng.integers(-h // 2, size - h // 2 + 1))
            st = _stamp(label, None, alpha, x, y)
            if st is None:
                continue
            win, sub = st
            if cat == "speck" or opaque:
                opacity = rng.uniform(0.8, 1.0) if cat == "speck" else rng.uniform(0.9, 1.0)
            elif spec.recipe >= 2:
                opacity = _opacity(rng, cat)
            else:
                opacity = rng.uniform(0.45, 1.0) if cat != "stain" else rng.uniform(0.3, 0.8)
            # defocus of the particle itself; a speck on the print itself stays sharp
            blur = rng.uniform(0.0, 0.8) if cat != "speck" else rng.uniform(0.0, 0.45)
            if crisp:
                blur = 0.0
            soft = ndimage.gaussian_filter(sub, blur) if blur > 0.25 else sub
            under = img[win].copy()
            # specks come in both tones on any picture: dust on a print is dark, dust on the
            # negative it was printed from is white
            dark = polarity == "dark" if not (mixed or cat == "speck") else rng.random() < 0.5
            if dark:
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

    if over is not None:
        img = _apply_grain(np.clip(img, 0, 1), *over)
        clean = np.clip(_apply_grain(clean, *over), 0, 1)

    # optics of the scanner, its noise, and the 8-bit file
    s = rng.uniform(0.0, 0.6)
    if crisp:
        s = 0.0
    if s > 0.2:
        img = ndimage.gaussian_filter(img, (s, s, 0))
        if instances:
            clean = ndimage.gaussian_filter(clean, (s, s, 0))
    noise = rng.normal(0, rng.uniform(0.0, 0.006), img.shape).astype(np.float32)
    img = np.round(np.clip(img + noise, 0, 1) * 255.0) / 255.0
    if instances:
        clean = np.round(np.clip(clean + noise, 0, 1) * 255.0) / 255.0
    if spec.jpeg and rng.random() < spec.jpeg:
        q = int(rng.integers(50, 96))
        sub = 2 if rng.random() < 0.6 else 0
        img = _jpeg(img, q, sub)
        if instances:
            clean = _jpeg(clean, q, sub)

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
    categories = {}
    if instances:
        marks, hidden, categories = _marks(label, owner, instances, img, clean, spec.recipe, spec.visible_spread)
        # marks that do not stand out teach nothing: ignore their pixels
        weight[hidden] = 0.0
    return Frame(img.astype(np.float32), label, weight, owner, instances, polarity, hard, marks, categories)


def _jpeg(img, quality, subsampling):
    """The frame through a JPEG file of that quality (4:2:0 chroma with subsampling 2)."""
    import io
    buf = io.BytesIO()
    Image.fromarray((np.clip(img, 0, 1) * 255 + 0.5).astype(np.uint8)).save(buf, "JPEG", quality=quality,
                                                                            subsampling=subsampling)
    buf.seek(0)
    return np.asarray(Image.open(buf).convert("RGB"), dtype=np.float32) / 255.0


# A mark stands out when the median change it makes to the finished frame over its core is at
# least VISIBLE_MIN and at least VISIBLE_SPREAD times the spread of the picture around it
# (grain and fine texture: the robust spread of the damage-free frame less its blur at
# TEXTURE_SIGMA, in a ring of RING px around the mark). Hair, short hairs and lint are one
# mark each; every other overlay gives one mark per connected part of its core (coverage of
# at least 0.5). Size class by the mark's long side: 1 under 3 px, 2 3-20 px, 3 over 20 px,
# 4 a long hair (the hair category).
VISIBLE_MIN = 0.035
VISIBLE_SPREAD = 3.0
VISIBLE_SPREAD_LINE = 2.0
LINES = ("hair", "hair-short", "lint", "line-scratch", "crack", "scratches")
TEXTURE_SIGMA = 2.5
RING = 4
FIBRES = ("hair", "hair-short", "lint", "line-scratch")
HIDDEN = -1
_debug_marks = None   # a list to collect each mark's figures in, for looking at the rule


def _marks(label, owner, instances, img, clean, recipe=1, visible_spread=None):
    """The mark map (id * 8 + class, 0 none, HIDDEN for marks that do not stand out), the
    pixels to leave out of the loss (hidden marks with their soft rims) and each mark's
    category by id; sets each instance's `visible`."""
    size_y, size_x = label.shape
    marks = np.zeros(label.shape, np.int32)
    hidden = np.zeros(label.shape, bool)
    categories = {}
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
            # the training recipe: a line is seen along its length, at a lower contrast than a spot
            need = VISIBLE_SPREAD_LINE if recipe >= 2 and ext >= 10 and inst.category in LINES else (
                visible_spread or VISIBLE_SPREAD)
            if signal >= VISIBLE_MIN and signal >= need * spread:
                c = 4 if inst.category == "hair" else 1 if ext < 3 else 2 if ext <= 20 else 3
                marks[win][comp] = next_id * 8 + c
                categories[next_id] = inst.category
                next_id += 1
                inst.visible = True
            else:
                marks[win][comp] = HIDDEN
                rim = ndimage.binary_dilation(comp, iterations=2) & (owner[win] == i) & (label[win] > 0.02)
                hidden[win] |= rim | comp
    return marks, hidden, categories


def frame_seed(*parts):
    return np.random.default_rng(list(parts))
