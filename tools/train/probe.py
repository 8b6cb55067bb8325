#!/usr/bin/python3
"""What a detector answers on damage painted the way a person sees it: crisp specks of both
tones and thin hairs of even width (at full strength and at half), on a plain grainy grey
and on photographs without grain, and the window test's dusty photograph (16 specks, radius
1.5 to 3.3 px, half of them white, and a 1.6 px dark hair on a Kodak photograph of 768 x 512).

    probe.py DETECTOR [--offset Z] [--photos NAME,NAME] [--out PNG]

DETECTOR is an exported network (.onnx, run op by op as onnx_check.py does, with its own
logit offset and growth) or a checkpoint (.pt: the network's logits plus --offset, default the
shipped -3.12, without growth). A mark counts as found when half its core (coverage of 0.5 and
more) reaches 0.5, as in the figures. Per kind it prints how many were found and the median
over marks of the median raw logit of the core (the logit before the offset), which says how
far a kind is from being found. --out draws the frames with the marks found in green, missed
in red.
"""

import argparse
import math
import os
import sys

import numpy as np
import torch
from PIL import Image
from scipy import ndimage
from scipy.spatial import cKDTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import onnx_check  # noqa: E402
import synth  # noqa: E402
from model import build  # noqa: E402

TILE = 1024
BRIGHT = (245 / 255, 245 / 255, 240 / 255)
DARK = (20 / 255, 18 / 255, 16 / 255)


def _cover(x0, y0, n_x, n_y, inside, ss=8):
    """Coverage of the pixels [x0, x0 + n_x) x [y0, y0 + n_y) by the region `inside(x, y)`."""
    ys, xs = np.mgrid[0:n_y * ss, 0:n_x * ss]
    hit = inside(x0 + (xs + 0.5) / ss, y0 + (ys + 0.5) / ss).astype(np.float32)
    return hit.reshape(n_y, ss, n_x, ss).mean(axis=(1, 3))


def _paint(img, x0, y0, cov, colour, strength=1.0):
    h, w = cov.shape
    sub = img[y0:y0 + h, x0:x0 + w]
    a = cov[..., None] * strength
    sub[:] = sub * (1 - a) + np.asarray(colour, np.float32) * a
    core = np.zeros(img.shape[:2], bool)
    core[y0:y0 + h, x0:x0 + w] = cov >= 0.5
    return core


def disc(img, cx, cy, r, colour):
    k = int(math.ceil(r)) + 2
    x0, y0 = int(cx) - k, int(cy) - k
    cov = _cover(x0, y0, 2 * k + 1, 2 * k + 1, lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r)
    return _paint(img, x0, y0, cov, colour)


def curve(img, p, width, colour, strength=1.0):
    """A cubic Bezier stroke of even width through the four points p."""
    p = np.asarray(p, float)
    t = np.linspace(0, 1, 2000)[:, None]
    pts = (1 - t) ** 3 * p[0] + 3 * (1 - t) ** 2 * t * p[1] + 3 * (1 - t) * t * t * p[2] + t ** 3 * p[3]
    x0, y0 = (pts.min(0) - width - 2).astype(int)
    x1, y1 = (pts.max(0) + width + 3).astype(int)
    tree = cKDTree(pts)

    def inside(x, y):
        d, _ = tree.query(np.stack([x.ravel(), y.ravel()], 1))
        return (d <= width / 2).reshape(x.shape)
    return _paint(img, x0, y0, _cover(x0, y0, x1 - x0, y1 - y0, inside, ss=4), colour, strength)


def probe_frame(ground, grain, seed):
    """A 1024 frame of painted marks: (image, [(kind, core mask)])."""
    rng = np.random.default_rng(seed)
    img = ground.astype(np.float32).copy()
    if grain:
        n = ndimage.gaussian_filter(rng.standard_normal(img.shape[:2]), 0.8)
        lum = img.mean(2, keepdims=True)
        img += grain * (0.35 + 2.6 * lum * (1 - lum)) * (n / n.std())[..., None].astype(np.float32)
    marks = []
    for j, r in enumerate((1.0, 1.5, 2.1, 2.7, 3.3, 4.5)):
        for i, (tone, colour) in enumerate((("bright", BRIGHT), ("dark", DARK))):
            for rep in range(4):
                cx, cy = 60 + j * 150 + rep * 30 + rng.uniform(-0.5, 0.5), 60 + i * 70 + rep * 9 + rng.uniform(-0.5, 0.5)
                marks.append((f"speck r {r} {tone}", disc(img, cx, cy, r, colour)))
    for k, width in enumerate((1.0, 1.6, 2.2, 3.0)):
        for i, (tone, colour) in enumerate((("dark", DARK), ("bright", BRIGHT))):
            x = 70 + k * 230 + i * 110
            marks.append((f"hair w {width} {tone}", curve(img, [(x, 280), (x + 40, 310), (x + 20, 360), (x + 80, 440)],
                                                         width, colour)))
            marks.append((f"hair w {width} {tone} at 0.5", curve(img, [(x, 560), (x + 30, 660), (x + 60, 740),
                                                                       (x + 90, 900)], width, colour, 0.5)))
    return np.round(np.clip(img, 0, 1) * 255) / 255, marks


def window_photo(data):
    """The window test's dusty photograph: its specks and hair drawn as the test draws them."""
    img = np.asarray(Image.open(os.path.join(data, "clean", "kodak24-kodim01.png")).convert("RGB"), np.float32) / 255
    img = img.copy()
    marks = []
    for k in range(16):
        bright = k % 2 == 1
        r = 1.5 + (k % 4) * 0.6
        core = disc(img, 40 + (k * 173) % 700, 30 + (k * 97) % 450, r, BRIGHT if bright else DARK)
        marks.append((f"window speck {'bright' if bright else 'dark'}", core))
    marks.append(("window hair", curve(img, [(520, 300), (560, 330), (540, 380), (600, 410)], 1.6, (25 / 255, 22 / 255, 20 / 255))))
    return np.round(img * 255) / 255, marks


class Detector:
    def __init__(self, path, offset):
        self.path = path
        self.onnx = path.endswith(".onnx")
        self.offset = offset
        if not self.onnx:
            ck = torch.load(path, map_location="cpu")
            self.net = build(ck["settings"])
            self.net.load_state_dict({k: v.float() for k, v in ck["model"].items()})
            self.net.eval()

    def __call__(self, img):
        """(probability, raw logits) of a picture padded with zeros to a 1024 tile."""
        h, w = img.shape[:2]
        x = torch.zeros(1, 3, TILE, TILE)
        x[0, :, :h, :w] = torch.from_numpy(img.astype(np.float32)).permute(2, 0, 1)
        with torch.no_grad():
            if self.onnx:
                p = onnx_check.run(self.path, x)[0, 0, :h, :w].numpy().astype(np.float64)
                z = np.log(np.clip(p, 1e-12, 1)) - np.log(np.clip(1 - p, 1e-12, 1))
                return p, z - self.offset
            z = self.net.logits(x)[0, 0, :h, :w].numpy().astype(np.float64)
            return 1 / (1 + np.exp(-(z + self.offset))), z


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("detector")
    ap.add_argument("--offset", type=float, default=-3.12, help="logit offset of a checkpoint; for .onnx the one it "
                    "was exported with, to report raw logits")
    ap.add_argument("--photos", default="kodak24-kodim01,kodak24-kodim03")
    ap.add_argument("--out", default=None)
    ap.add_argument("--threads", type=int, default=2)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    data = os.path.abspath(synth.DATA_DIR)
    det = Detector(args.detector, args.offset)
    grounds = [("plain grey, grain 0.02", np.full((TILE, TILE, 3), 0.55, np.float32), 0.02)]
    for name in filter(None, args.photos.split(",")):
        im = Image.open(os.path.join(data, "clean", name + ".png")).convert("RGB")
        s = TILE / min(im.width, im.height)
        im = im.resize((math.ceil(im.width * s), math.ceil(im.height * s)), Image.BICUBIC)
        grounds.append((name + ", no grain", np.asarray(im, np.float32)[:TILE, :TILE] / 255, 0.0))
    drawn = []
    print(f"{args.detector}: found / marks, median raw logit of the core (offset {args.offset:+.2f})")
    for gi, (label, ground, grain) in enumerate(grounds + [("the window test's photograph", None, 0.0)]):
        img, marks = window_photo(data) if ground is None else probe_frame(ground, grain, 7 + gi)
        p, z = det(img)
        rows = {}
        for kind, core in marks:
            if core.any():
                rows.setdefault(kind, []).append(((p[core] >= 0.5).mean() >= 0.5, float(np.median(z[core])), core))
        print(f"  {label}:")
        for kind, v in rows.items():
            print(f"    {kind:24s} {sum(f for f, _, _ in v):2d} / {len(v):2d}   {np.median([m for _, m, _ in v]):+6.2f}")
        if args.out:
            vis = (img * 255).astype(np.uint8).copy()
            for v in rows.values():
                for found, _, core in v:
                    ring = ndimage.binary_dilation(core, iterations=3) & ~ndimage.binary_dilation(core, iterations=2)
                    vis[ring] = (0, 230, 0) if found else (255, 0, 0)
            drawn.append(vis)
    if args.out:
        width = max(v.shape[1] for v in drawn)
        Image.fromarray(np.concatenate([np.pad(v, ((0, 0), (0, width - v.shape[1]), (0, 0))) for v in drawn], 0)).save(args.out)


if __name__ == "__main__":
    main()
