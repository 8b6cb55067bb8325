#!/usr/bin/python3
"""Make evaluation frames by a process of their own, apart from the trainer's synthesis.

Nothing here reads the training code or its settings: the compositing is this file's and the
settings are tools/eval/independent.json, so no training change can alter the frames. What it
shares with training is only the list of photographs and overlays training never sees (the
held-out split, `held_out` below), plus photographs from Debian wallpaper packages that training
does not use.

    independent_frames.py --clean DIR --artifacts DIR --seed N --out DIR [--settings FILE]
                          [--wallpapers DIR] [--quick]

Frames (independent.json "frames"):
    damaged   a photograph with film grain, then marks: held-out overlays (rotated and resampled
              here, each connected piece one mark) and marks drawn here (specks, blobs, hairs,
              lint loops, straight and curved scratches, cracks, clumps), 2 to 100 px, near-black
              and near-white in one frame, opaque (75-100 %) and translucent, flat and textured;
              then grain over the marks in half the frames, a slight blur in half, and the frame
              written as 8-bit PNG, JPEG or 16-bit TIFF
    clean     the same without marks
    thin      the same without marks, cut from where a photograph holds the most fine detail

Label rule: a mark is a drawn element or one connected piece of a placed overlay (connected where
its coverage is at least "piece_floor", so that a resampled thin line stays one mark); its pixels
are where its coverage is at least half its peak and no later mark lies over them. It counts (is
scored) when its mean contrast against the same frame made without marks (grain, blur and file
format alike), the largest difference of the three channels in 8-bit levels averaged over its
pixels, is at least "counted_contrast" (20) and its long side at least 2 px; marks under it are
left out of every figure (flag ignored). "visible" marks are those of "visible_contrast" (40) or
more. Size class by the long side of the mark's pixels: 1 = 2-5 px, 2 = 6-20, 3 = 21-50, 4 = over
50. Damage (flag 1) is every mark's pixels and coverage of 0.5 or more; near (flag 4) within 2 px
of coverage above 0.05.

Written into --out, in the layout quenby-eval reads (labels as make_frames.py writes them):
    manifest.json        version 1, seed, photos, digest, frames; each frame with its file format,
                         the category (kind) of each mark code and "info" per code:
                         [long side px, polarity, contrast, opacity class, tone, source, family]
    <kind>-NNNN.png|jpg|tif, <kind>-NNNN.labels
The digest (SHA-256 over each frame's decoded pixels, or a TIFF's bytes, and its labels, in
manifest order; 16 hex digits) is printed as the last line: a set with another digest is other
frames.
"""

import argparse
import hashlib
import io
import json
import os
import struct
import sys

import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
LABELS_MAGIC = b"QBEVLAB1"
FLAG_DAMAGE, FLAG_IGNORED, FLAG_NEAR = 1, 2, 4
BORDER = 8          # marks stay clear of the 6 px the engine clears around every map
SUPER = 4           # drawn marks are drawn at 4x and averaged down
SIZE_CLASSES = ["2-5 px", "6-20 px", "21-50 px", ">50 px"]
FAMILIES = {
    "speck": "specks", "clump": "specks", "dots": "specks", "spots": "specks", "dirt": "specks",
    "sprinkles": "specks", "blob": "blotches", "smut": "blotches", "stain": "blotches",
    "hair": "hairs", "lint": "hairs", "hair-short": "hairs",
    "scratch": "scratches", "curved scratch": "scratches", "crack": "scratches", "scratches": "scratches",
}


def held_out(names, seed, tag, fraction):
    """The names training never sees: the split rule of the training library, copied here so
    that only the rule is shared, never the code."""
    names = sorted(names)
    rng = np.random.default_rng([seed, sum(tag.encode())])
    order = rng.permutation(len(names))
    nval = max(1, int(round(len(names) * fraction)))
    val = set(names[i] for i in order[:nval])
    return sorted(val)


def size_class(side):
    return 1 if side <= 5 else 2 if side <= 20 else 3 if side <= 50 else 4


# ---- pictures ----

def load_rgb(path):
    with Image.open(path) as im:
        return im.convert("RGB")


def cut_picture(rng, im, side, area):
    """A random crop of `area` (fraction of the photograph), resized so its long side is `side`."""
    w, h = im.size
    a = rng.uniform(*area)
    cw, ch = max(16, int(w * np.sqrt(a))), max(16, int(h * np.sqrt(a)))
    x0, y0 = int(rng.integers(0, w - cw + 1)), int(rng.integers(0, h - ch + 1))
    crop = im.crop((x0, y0, x0 + cw, y0 + ch))
    scale = side / max(cw, ch)
    size = (max(32, int(round(cw * scale))), max(32, int(round(ch * scale))))
    return np.asarray(crop.resize(size, Image.LANCZOS, reducing_gap=3.0), np.float32)


def tone(rng, pic, cfg):
    exposure, gamma = rng.uniform(*cfg["exposure"]), rng.uniform(*cfg["gamma"])
    return 255.0 * np.clip(pic / 255.0 * exposure, 0, 1) ** gamma


def grain_field(rng, h, w, sigma):
    """Unit-deviation grain: mostly shared by the channels, a little colour of its own."""
    def one():
        n = ndimage.gaussian_filter(rng.standard_normal((h, w), dtype=np.float32), sigma)
        return n / max(1e-6, float(n.std()))
    mono = one()
    return np.stack([0.85 * mono + 0.3 * one() for _ in range(3)], -1)


def add_grain(pic, field, amp):
    lum = pic.mean(-1, keepdims=True) / 255.0
    return pic + field * amp * (0.45 + 2.2 * lum * (1 - lum))


def fine_detail(pic):
    g = pic.mean(-1)
    return float((np.abs(g - ndimage.gaussian_filter(g, 1.5)) > 10).mean())


# ---- drawn marks ----

def raster(draw_fn, box):
    """Alpha (0..1) of what `draw_fn(draw, s)` draws in a box of `box` px, at SUPER times."""
    w, h = box
    im = Image.new("L", (w * SUPER, h * SUPER), 0)
    draw_fn(ImageDraw.Draw(im), SUPER)
    a = np.asarray(im, np.float32) / 255.0
    return a.reshape(h, SUPER, w, SUPER).mean((1, 3))


def path_mark(points, width):
    pts = np.asarray(points, np.float64)
    pts -= pts.min(0)
    pad = int(np.ceil(width)) + 3
    box = (int(np.ceil(pts[:, 0].max())) + 2 * pad, int(np.ceil(pts[:, 1].max())) + 2 * pad)

    def fn(d, s):
        xy = [((x + pad) * s, (y + pad) * s) for x, y in pts]
        d.line(xy, fill=255, width=max(1, int(round(width * s))), joint="curve")
        r = width * s / 2
        for x, y in (xy[0], xy[-1]):
            d.ellipse((x - r, y - r, x + r, y + r), fill=255)
    return raster(fn, box)


def blob_mark(rng, side, roughness):
    r = side / 2.0
    n = 24
    t = np.linspace(0, 2 * np.pi, n, endpoint=False)
    rad = np.ones(n)
    for k in range(1, 4):
        rad += roughness / k * np.sin(k * t + rng.uniform(0, 2 * np.pi))
    squash = rng.uniform(0.55, 1.0)
    th = rng.uniform(0, np.pi)
    x, y = r * rad * np.cos(t), r * rad * np.sin(t) * squash
    x, y = x * np.cos(th) - y * np.sin(th), x * np.sin(th) + y * np.cos(th)
    pad = 2
    cx, cy = -x.min() + pad, -y.min() + pad
    box = (int(np.ceil(x.max() - x.min())) + 2 * pad + 1, int(np.ceil(y.max() - y.min())) + 2 * pad + 1)

    def fn(d, s):
        d.polygon([((xx + cx) * s, (yy + cy) * s) for xx, yy in zip(x, y)], fill=255)
    return raster(fn, box)


def walk(rng, length, step, turn, start_heading=None):
    heading = rng.uniform(0, 2 * np.pi) if start_heading is None else start_heading
    bend = 0.0
    pts = [(0.0, 0.0)]
    for _ in range(max(2, int(length / step))):
        bend = 0.8 * bend + rng.normal(0, turn)
        heading += bend
        x, y = pts[-1]
        pts.append((x + step * np.cos(heading), y + step * np.sin(heading)))
    return pts


def draw_mark(rng, kind, spec):
    lo, hi = spec["side"]
    side = rng.uniform(lo, hi)
    width = rng.uniform(*spec["width"]) if "width" in spec else 1.0
    if kind == "speck":
        return blob_mark(rng, side, 0.12)
    if kind == "blob":
        return blob_mark(rng, side, 0.35)
    if kind == "hair":
        return path_mark(walk(rng, side * 1.15, 0.7, 0.035), width)
    if kind == "lint":
        r = side / 2.4
        turns = rng.uniform(0.8, 1.8)
        t = np.linspace(0, 2 * np.pi * turns, 90)
        wob = 1 + 0.35 * np.sin(rng.integers(2, 5) * t + rng.uniform(0, 6))
        drift = rng.uniform(-0.25, 0.25, 2) * r
        pts = [(r * wb * np.cos(a) + drift[0] * a, r * wb * np.sin(a) * rng.uniform(0.6, 1) + drift[1] * a)
               for a, wb in zip(t, wob)]
        return path_mark(pts, width)
    if kind == "scratch":
        th = rng.uniform(0, np.pi)
        pts = [(k * np.cos(th), k * np.sin(th)) for k in np.linspace(0, side, 8)]
        return path_mark(pts, width)
    if kind == "curved scratch":
        angle = rng.uniform(0.35, 1.3)
        radius = side / angle
        a0 = rng.uniform(0, 2 * np.pi)
        t = np.linspace(a0, a0 + angle, 40)
        return path_mark([(radius * np.cos(a), radius * np.sin(a)) for a in t], width)
    if kind == "crack":
        main = walk(rng, side, 2.5, 0.35)
        pts = [main]
        for _ in range(int(rng.integers(0, 3))):
            at = main[int(rng.integers(1, len(main)))]
            br = walk(rng, side * rng.uniform(0.2, 0.5), 2.0, 0.4)
            pts.append([(at[0] + x, at[1] + y) for x, y in br])
        allp = np.concatenate([np.asarray(p) for p in pts])
        off = allp.min(0)
        pad = int(np.ceil(width)) + 3
        box = (int(np.ceil(allp[:, 0].max() - off[0])) + 2 * pad, int(np.ceil(allp[:, 1].max() - off[1])) + 2 * pad)

        def fn(d, s):
            for k, p in enumerate(pts):
                wk = width if k == 0 else max(0.7, width * 0.7)
                d.line([((x - off[0] + pad) * s, (y - off[1] + pad) * s) for x, y in p], fill=255,
                       width=max(1, int(round(wk * s))), joint="curve")
        return raster(fn, box)
    if kind == "clump":
        n = int(rng.integers(3, 13))
        r = side / 2.0
        box = (int(np.ceil(side)) + 6, int(np.ceil(side)) + 6)
        centres = []
        for _ in range(n):
            a, q = rng.uniform(0, 2 * np.pi), r * np.sqrt(rng.uniform(0, 1)) * 0.8
            centres.append((box[0] / 2 + q * np.cos(a), box[1] / 2 + q * np.sin(a), rng.uniform(0.6, 1.8)))

        def fn(d, s):
            for x, y, rr in centres:
                d.ellipse(((x - rr) * s, (y - rr) * s, (x + rr) * s, (y + rr) * s), fill=255)
        return raster(fn, box)
    raise ValueError(kind)


# ---- overlays ----

class Overlays:
    def __init__(self, folder, cats, seed, fraction):
        self.folder = folder
        self.names = {}
        for c in cats:
            files = [f for f in os.listdir(os.path.join(folder, c)) if f.endswith(".png")]
            self.names[c] = held_out(files, seed, c, fraction)
            if not self.names[c]:
                sys.exit(f"independent_frames: no held-out overlay in {c}")
        self.cache = {}

    def alpha(self, cat, name):
        key = (cat, name)
        if key not in self.cache:
            with Image.open(os.path.join(self.folder, cat, name)) as im:
                a = np.asarray(im.convert("RGBA"), np.float32)[..., 3] / 255.0
            ys, xs = np.nonzero(a >= 0.5)
            ext = max(1, xs.max() - xs.min() + 1, ys.max() - ys.min() + 1) if len(xs) else 1
            self.cache[key] = (a, ext)
        return self.cache[key]

    def place(self, rng, cat, spec):
        """The overlay rotated by any angle, maybe mirrored, scaled by bilinear resampling after
        an anti-alias blur; None when nothing of it is left."""
        name = self.names[cat][int(rng.integers(len(self.names[cat])))]
        a, ext = self.alpha(cat, name)
        if "window" in spec:
            # a part of a crowded overlay (a cluster of hundreds of scratches), so that one
            # placement does not outweigh every other mark of the set
            ys, xs = np.nonzero(a >= 0.5)
            y0, y1, x0, x1 = ys.min(), ys.max() + 1, xs.min(), xs.max() + 1
            side = int(max(y1 - y0, x1 - x0) * rng.uniform(*spec["window"]))
            wy = int(rng.integers(y0, max(y0 + 1, y1 - side + 1)))
            wx = int(rng.integers(x0, max(x0 + 1, x1 - side + 1)))
            cut = np.zeros_like(a)
            cut[wy:wy + side, wx:wx + side] = a[wy:wy + side, wx:wx + side]
            a = cut
        s = rng.uniform(*spec["side"]) / ext if "side" in spec else rng.uniform(*spec["scale"])
        if s < 1:
            a = ndimage.gaussian_filter(a, 0.45 / s)
        th = rng.uniform(0, 2 * np.pi)
        flip = -1.0 if rng.uniform() < 0.5 else 1.0
        c, sn = np.cos(th), np.sin(th)
        # output (y, x) -> input: inverse of scale then rotate (and mirror in x)
        m = np.array([[c, -sn], [sn * flip, c * flip]]) / s
        n = int(np.ceil(400 * s * 1.42)) + 4
        centre_in = np.array([199.5, 199.5])
        offset = centre_in - m @ np.array([n / 2, n / 2])
        out = ndimage.affine_transform(a, m, offset=offset, output_shape=(n, n), order=1, mode="constant")
        ys, xs = np.nonzero(out > 0.02)
        if not len(ys):
            return None, name
        return out[ys.min():ys.max() + 1, xs.min():xs.max() + 1].clip(0, 1), name


# ---- one frame ----

def choose(rng, weights):
    keys = sorted(weights)
    p = np.array([weights[k] for k in keys], np.float64)
    return keys[int(rng.choice(len(keys), p=p / p.sum()))]


def mark_list(rng, cfg, overlays, count):
    mc = cfg["marks"]
    drawn_w = {k: v["weight"] for k, v in mc["drawn"].items()}
    over_w = {k: v["weight"] for k, v in mc["overlays"].items()}
    out = []
    for _ in range(count):
        if rng.uniform() < mc["overlay_share"]:
            cat = choose(rng, over_w)
            a, name = overlays.place(rng, cat, mc["overlays"][cat])
            if a is not None:
                out.append((a, cat, "overlay " + cat + "/" + name))
        else:
            kind = choose(rng, drawn_w)
            out.append((draw_mark(rng, kind, mc["drawn"][kind]), kind, "drawn"))
    return out


def render(rng, cfg, picture, marks):
    """Composites the marks into `picture` (float RGB 0..255, grain already under); answers the
    frame, the per-mark coverage layers placed in the frame and their looks."""
    h, w, _ = picture.shape
    mc = cfg["marks"]
    light_share = rng.uniform(*mc["light_share_of_frame"])
    frame = picture.copy()
    placed = []
    for a, kind, source in marks:
        mh, mw = a.shape
        if mh > h - 2 * BORDER or mw > w - 2 * BORDER:
            continue
        y0, x0 = int(rng.integers(BORDER, h - BORDER - mh + 1)), int(rng.integers(BORDER, w - BORDER - mw + 1))
        light = rng.uniform() < light_share
        opaque = rng.uniform() < mc["opaque_share"]
        opacity = rng.uniform(*(mc["opaque"] if opaque else mc["translucent"]))
        textured = rng.uniform() < mc["textured_share"]
        blend = "normal"
        if not opaque and rng.uniform() < mc["translucent_blend_share"]:
            blend = "screen" if light else "multiply"
        base = rng.uniform(*(mc["light_tone"] if light else mc["dark_tone"]))
        tint = rng.uniform(-mc["tint"], mc["tint"], 3)
        region = frame[y0:y0 + mh, x0:x0 + mw]
        t = np.broadcast_to(base + tint, (mh, mw, 3)).astype(np.float32)
        if textured:
            tex = ndimage.gaussian_filter(rng.standard_normal((mh, mw)).astype(np.float32), rng.uniform(0.8, 2.5))
            tex /= max(1e-6, float(tex.std()))
            amp = rng.uniform(*mc["texture_amplitude"])
            t = t + (-np.abs(tex) if light else np.abs(tex))[..., None] * amp
        t = np.clip(t, 0, 255)
        k = (a * opacity)[..., None]
        if blend == "multiply":
            region[:] = region * (1 - k * (1 - t / 255.0))
        elif blend == "screen":
            region[:] = 255 - (255 - region) * (1 - k * (t / 255.0))
        else:
            region[:] = region * (1 - k) + t * k
        placed.append({"alpha": a, "y0": y0, "x0": x0, "kind": kind, "source": source,
                       "polarity": "light" if light else "dark", "opacity": "opaque" if opaque else "translucent",
                       "tone": ("textured " if textured else "flat ") + blend})
    return frame, placed


def finish(rng, cfg, pics):
    """Grain over (in some frames), blur (in some) and the file format, the same for every
    picture in `pics` (the frame and its mark-free twin); answers the 8-bit pictures quenby-eval
    will see, the bytes to write and the format."""
    pc = cfg["picture"]
    h, w, _ = pics[0].shape
    looks = {"grain over": bool(rng.uniform() < pc["grain_over_share"]), "blur": bool(rng.uniform() < pc["blur_share"])}
    if looks["grain over"]:
        field = grain_field(rng, h, w, rng.uniform(*pc["grain_sigma"]))
        amp = rng.uniform(*pc["grain_over"])
        pics = [add_grain(p, field, amp) for p in pics]
    if looks["blur"]:
        sigma = rng.uniform(*pc["blur_sigma"])
        pics = [ndimage.gaussian_filter(p, (sigma, sigma, 0)) for p in pics]
    fmt = choose(rng, pc["formats"])
    quality = int(rng.integers(pc["jpeg_quality"][0], pc["jpeg_quality"][1] + 1))
    seen, files = [], []
    for p in pics:
        p = np.clip(p, 0, 255)
        if fmt == "tif16":
            wide = np.round(p * 257.0).astype(np.uint16)
            files.append(tiff16(wide))
            seen.append(((wide.astype(np.uint32) + 128) // 257).astype(np.uint8))
        else:
            narrow = np.round(p).astype(np.uint8)
            buf = io.BytesIO()
            if fmt == "jpg":
                Image.fromarray(narrow).save(buf, "JPEG", quality=quality)
                with Image.open(io.BytesIO(buf.getvalue())) as im:
                    narrow = np.asarray(im.convert("RGB"))
            else:
                Image.fromarray(narrow).save(buf, "PNG", compress_level=1)
            files.append(buf.getvalue())
            seen.append(narrow)
    looks["format"] = fmt + (f" q{quality}" if fmt == "jpg" else "")
    return seen, files, fmt, looks


def tiff16(rgb16):
    """A baseline uncompressed RGB TIFF of 16 bits a sample, little-endian, one strip."""
    h, w, _ = rgb16.shape
    data = rgb16.astype("<u2").tobytes()
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, None), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(data)), (284, 3, 1, 1)]
    ifd_at = 8
    ifd_len = 2 + 12 * len(entries) + 4
    bps_at = ifd_at + ifd_len
    data_at = bps_at + 6
    out = bytearray(b"II*\x00" + struct.pack("<I", ifd_at) + struct.pack("<H", len(entries)))
    for tag, typ, count, value in entries:
        if tag == 258:
            value = bps_at
        if tag == 273:
            value = data_at
        if typ == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, typ, count, value)
    out += struct.pack("<I", 0) + struct.pack("<HHH", 16, 16, 16) + data
    return bytes(out)


def labels_of(cfg, placed, seen, clean_seen):
    """Mark codes, flags and per-mark info from the placed coverage layers and the contrast of
    each mark against the mark-free twin."""
    lc = cfg["labels"]
    h, w, _ = seen.shape
    # pieces: drawn elements whole, overlays by their connected parts (at a low coverage, so
    # that a thin line resampled into stretches of partial coverage stays one mark); each
    # piece's pixels are where its coverage is at least half its peak and no later mark lies
    owner = np.zeros((h, w), np.int32)
    pieces = []
    for p in placed:
        a = p["alpha"]
        sl = (slice(p["y0"], p["y0"] + a.shape[0]), slice(p["x0"], p["x0"] + a.shape[1]))
        if p["source"] == "drawn":
            lab = (a >= lc["piece_floor"]).astype(np.int32)
        else:
            lab, _ = ndimage.label(a >= lc["piece_floor"], np.ones((3, 3)))
        for j, box in enumerate(ndimage.find_objects(lab), 1):
            if box is None:
                continue
            inside = lab[box] == j
            peak = float(a[box][inside].max())
            if peak < lc["piece_peak"]:
                continue
            px = inside & (a[box] >= 0.5 * peak)
            gy, gx = p["y0"] + box[0].start, p["x0"] + box[1].start
            pieces.append((p, px, gy, gx))
            owner[gy:gy + px.shape[0], gx:gx + px.shape[1]][px] = len(pieces)
    cover = np.zeros((h, w), np.float32)
    for p in placed:
        a = p["alpha"]
        sl = (slice(p["y0"], p["y0"] + a.shape[0]), slice(p["x0"], p["x0"] + a.shape[1]))
        cover[sl] = np.maximum(cover[sl], a)
    diff = np.abs(seen.astype(np.int16) - clean_seen.astype(np.int16)).max(-1)
    marks = np.zeros((h, w), np.int32)
    flags = np.zeros((h, w), np.uint8)
    flags[(cover >= lc["coverage"]) | (owner > 0)] |= FLAG_DAMAGE
    flags[ndimage.binary_dilation(cover > 0.05, iterations=2)] |= FLAG_NEAR
    info, cats = {}, {}
    next_id = 1
    for k, (p, px, gy, gx) in enumerate(pieces):
        sl = (slice(gy, gy + px.shape[0]), slice(gx, gx + px.shape[1]))
        mine = px & (owner[sl] == k + 1)
        if not mine.any():
            continue
        ys, xs = np.nonzero(mine)
        side = int(max(ys.max() - ys.min() + 1, xs.max() - xs.min() + 1))
        contrast = float(diff[sl][mine].mean())
        counted = contrast >= lc["counted_contrast"] and side >= cfg["marks"]["min_side"]
        if not counted:
            marks[sl][mine] = -1
            flags[sl][mine] |= FLAG_IGNORED
            continue
        code = next_id * 8 + size_class(side)
        next_id += 1
        marks[sl][mine] = code
        cats[str(code)] = p["kind"]
        info[str(code)] = [side, p["polarity"], round(contrast, 1), p["opacity"], p["tone"], p["source"],
                           FAMILIES[p["kind"]]]
    return marks, flags, cats, info


def write_labels(path, marks, flags):
    """The label file quenby-eval reads (as make_frames.py writes it): "QBEVLAB1", uint32 width,
    height, int32 marks[h*w], uint8 flags[h*w], little-endian."""
    h, w = marks.shape
    data = LABELS_MAGIC + struct.pack("<II", w, h) + marks.astype("<i4").tobytes() + flags.astype(np.uint8).tobytes()
    write_file(path, data)
    return data


def write_file(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(data)
    os.replace(tmp, path)


def frame_digest_part(fmt, file_bytes, seen):
    """What the digest takes of a frame: the decoded pixels (PNG, JPEG) or the file (TIFF, whose
    bytes this file alone writes)."""
    return file_bytes if fmt == "tif16" else np.ascontiguousarray(seen).tobytes()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--clean", required=True, help="shared/data/clean")
    ap.add_argument("--artifacts", required=True, help="shared/data/artifacts")
    ap.add_argument("--seed", required=True, type=int)
    ap.add_argument("--out", required=True)
    ap.add_argument("--settings", default=os.path.join(HERE, "independent.json"))
    ap.add_argument("--wallpapers", help="folder of the wallpaper photographs (default: the settings')")
    ap.add_argument("--quick", action="store_true", help="a quarter of each frame group, for a trial")
    args = ap.parse_args()
    if args.seed < 0:
        sys.exit("independent_frames: the seed must not be negative")
    with open(args.settings, "rb") as fh:
        raw_settings = fh.read()
    cfg = json.loads(raw_settings)
    split_seed, fraction = cfg["split_seed"], cfg["val_fraction"]

    photos_clean = [os.path.join(args.clean, n) for n in
                    held_out([f for f in os.listdir(args.clean) if f.endswith(".png")], split_seed, "clean", fraction)]
    wp = cfg["wallpapers"]
    wfolder = args.wallpapers or wp["folder"]
    walls = [os.path.join(wfolder, n) for n in wp["photographs"]]
    missing = [p for p in walls if not os.path.isfile(p)]
    if missing:
        sys.exit(f"independent_frames: {len(missing)} wallpaper photographs missing (first {missing[0]}); "
                 f"install Debian's {' '.join(wp['packages'])}")
    overlays = Overlays(args.artifacts, sorted(cfg["marks"]["overlays"]), split_seed, fraction)
    pictures = {}

    def picture(path):
        if path not in pictures:
            pictures[path] = load_rgb(path)
        return pictures[path]

    os.makedirs(args.out, exist_ok=True)
    pc = cfg["picture"]
    frames = []
    digest = hashlib.sha256()
    counters = {}
    for g, group in enumerate(cfg["frames"]):
        count = group["count"] if not args.quick else max(1, group["count"] // 4)
        pool = walls if group.get("photos") == "wallpapers" else photos_clean + walls
        for i in range(count):
            rng = np.random.default_rng([args.seed, g, i])
            kind = group["kind"]
            n = counters.get(kind, 0)
            counters[kind] = n + 1
            stem = f"{kind}-{n:04d}"

            def one_cut():
                path = pool[int(rng.integers(len(pool)))]
                area = pc["wallpaper_crop_area"] if path in walls else pc["crop_area"]
                return path, cut_picture(rng, picture(path), group["side"], area)
            if kind == "thin":
                best = None
                for _ in range(pc["thin_candidates"]):
                    path, pic = one_cut()
                    score = fine_detail(pic)
                    if best is None or score > best[0]:
                        best = (score, path, pic)
                _, path, pic = best
            else:
                path, pic = one_cut()
            pic = tone(rng, pic, pc)
            h, w, _ = pic.shape
            pic = add_grain(pic, grain_field(rng, h, w, rng.uniform(*pc["grain_sigma"])), rng.uniform(*pc["grain_under"]))
            placed = []
            if kind == "damaged":
                marks_in = mark_list(rng, cfg, overlays, int(rng.integers(group["marks"][0], group["marks"][1] + 1)))
                damaged, placed = render(rng, cfg, pic, marks_in)
                (seen, clean_seen), (data, _), fmt, looks = finish(rng, cfg, [damaged, pic])
            else:
                (seen,), (data,), fmt, looks = finish(rng, cfg, [pic])
                clean_seen = seen
            marks, flags, cats, info = labels_of(cfg, placed, seen, clean_seen)
            ext = {"png": ".png", "jpg": ".jpg", "tif16": ".tif"}[fmt]
            write_file(os.path.join(args.out, stem + ext), data)
            label_bytes = write_labels(os.path.join(args.out, stem + ".labels"), marks, flags)
            digest.update(frame_digest_part(fmt, data, seen))
            digest.update(label_bytes)
            frames.append({"kind": kind, "image": stem + ext, "labels": stem + ".labels", "photo": os.path.basename(path),
                           "width": int(w), "height": int(h), "looks": looks, "marks": len(info),
                           "categories": cats, "info": info})
            if sys.stderr.isatty():
                print(f"\rindependent_frames: {len(frames)}", end="", file=sys.stderr, flush=True)
    print(f"\rindependent_frames: {len(frames)} frames in {args.out}", file=sys.stderr)
    d = digest.hexdigest()[:16]
    manifest = {"version": 1, "generator": "independent_frames", "seed": args.seed, "size": 0, "split": "val",
                "settings_sha256": hashlib.sha256(raw_settings).hexdigest()[:16], "quick": bool(args.quick),
                "size_classes": SIZE_CLASSES, "visible_contrast": cfg["labels"]["visible_contrast"],
                "info_fields": ["side", "polarity", "contrast", "opacity", "tone", "source", "family"],
                "photos": sorted(set(os.path.basename(p) for p in photos_clean + walls)),
                "digest": d, "frames": frames}
    write_file(os.path.join(args.out, "manifest.json"), json.dumps(manifest, indent=1).encode())
    print(f"independent_frames: digest {d}")


if __name__ == "__main__":
    main()
