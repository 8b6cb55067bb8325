#!/usr/bin/python3
"""Hand heals with ground truth: a defect drawn along a path over a photograph with film grain,
and a brush stroke along it as the window would make one, for the live heal (quenby-repaireval
--heals) and the scoring here.

    heals.py make --out DIR [--data DIR]     write the scenes and DIR/heals.json
    heals.py score --out DIR [--crops DIR]   score the healed pictures against the truth

Scenes (held-out photographs of <data>/clean):
    cloud-trees     a bright scratch down through cloud and trees, a 10 px stroke along it
    face-crack-12   a dark crack across a face through both eyes, a 12 px stroke along it
    face-crack-3    the same crack, a 3 px stroke
    hill-hair       a dark hair across a hill's edge against the sky, an 8 px stroke

Figures over the stroke's footprint, against the truth: structure PSNR (both blurred with a
Gaussian of sigma 2), the fine detail's ratio to the truth's (luma less its sigma-1 blur: speckle
above 1), colour speckle (the chroma's fine detail over the truth's), and the same structure
figure over the footprint's pixels more than 2 px from the defect (the picture the stroke covers).
"""

import argparse
import json
import math
import os
import sys

import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))

# name, photograph, path of the defect, its width and tone, brush radius
SCENES = [
    ("cloud-trees", "kodak24-kodim13.png", [(602, 2), (594, 60), (583, 130), (571, 200), (560, 262)], 2.4, 0.95, 5),
    ("face-crack-12", "kodak24-kodim17.png", [(150, 214), (183, 203), (206, 197), (228, 190), (270, 178)], 1.6,
     0.12, 6),
    ("face-crack-3", "kodak24-kodim17.png", [(150, 214), (183, 203), (206, 197), (228, 190), (270, 178)], 1.6,
     0.12, 1),
    ("hill-hair", "kodak24-kodim13.png", [(372, 22), (384, 48), (393, 75), (398, 102), (409, 134)], 2.0, 0.1, 4),
]


def grain(rng, img):
    h, w, _ = img.shape
    g = ndimage.gaussian_filter(rng.standard_normal((h, w)), 0.7)
    c = ndimage.gaussian_filter(rng.standard_normal((h, w, 3)), (0.7, 0.7, 0))
    y = img @ np.array([0.299, 0.587, 0.114])
    amp = 0.02 * (0.4 + 2.4 * y * (1 - y)) / g.std()
    return np.clip(img + (0.8 * g[..., None] + 0.3 * c) * amp[..., None], 0, 1)


def defect(path, width, h, w, k=4):
    big = Image.new("L", (w * k, h * k), 0)
    ImageDraw.Draw(big).line([(x * k, y * k) for x, y in path], fill=255, width=max(1, round(width * k)))
    return np.asarray(big, np.float64).reshape(h, k, w, k).mean(axis=(1, 3)) / 255


def make(args):
    os.makedirs(args.out, exist_ok=True)
    heals = []
    for n, (name, photo, path, width, tone, radius) in enumerate(SCENES):
        img = np.asarray(Image.open(os.path.join(args.data, "clean", photo)).convert("RGB"), np.float64) / 255
        rng = np.random.default_rng([58, n])
        film = grain(rng, img)
        h, w, _ = film.shape
        cov = defect(path, width, h, w) * 0.9
        damaged = film * (1 - cov[..., None]) + tone * cov[..., None]
        noise = rng.normal(0, 0.003, film.shape)
        to8 = lambda x: (np.clip(ndimage.gaussian_filter(x, (0.5, 0.5, 0)) + noise, 0, 1) * 255 + 0.5).astype(np.uint8)
        Image.fromarray(to8(damaged)).save(os.path.join(args.out, name + ".png"))
        Image.fromarray(to8(film)).save(os.path.join(args.out, name + ".clean.png"))
        np.save(os.path.join(args.out, name + ".defect.npy"), cov > 0.2)
        heals.append({"image": name + ".png", "clean": name + ".clean.png", "out": name + ".healed.rgba",
                      "points": path, "radius": radius})
    with open(os.path.join(args.out, "heals.json"), "w") as fh:
        json.dump(heals, fh, indent=1)
    print(f"heals.py: {len(heals)} scenes in {args.out}", file=sys.stderr)


def luma(img):
    return img @ np.array([0.299, 0.587, 0.114])


def psnr(a, b, sel):
    mse = float(((a - b) ** 2)[sel].mean())
    return 99.0 if mse <= 0 else 10 * math.log10(255 ** 2 / mse)


def score(args):
    with open(os.path.join(args.out, "heals.json")) as fh:
        heals = json.load(fh)
    print("| heal | structure PSNR | fine detail / truth's | colour speckle / truth's | structure off the defect |")
    print("|---|---|---|---|---|")
    for heal in heals:
        stem = os.path.join(args.out, heal["image"][:-4])
        clean = np.asarray(Image.open(stem + ".clean.png").convert("RGB"), np.float64)
        damaged = np.asarray(Image.open(stem + ".png").convert("RGB"), np.float64)
        h, w, _ = clean.shape
        out = os.path.join(args.out, heal["out"])
        healed = np.fromfile(out, np.uint8).reshape(h, w, 4)[..., :3].astype(np.float64)
        stroke = np.fromfile(out + ".stroke.u8", np.uint8).reshape(h, w) > 0
        near = ndimage.binary_dilation(np.load(stem + ".defect.npy"), iterations=2)

        def figures(pic):
            blur = lambda x: ndimage.gaussian_filter(x, (2, 2, 0))
            fine = lambda x: luma(x) - ndimage.gaussian_filter(luma(x), 1)
            chroma = lambda x: x - luma(x)[..., None]
            cfine = lambda x: chroma(x) - ndimage.gaussian_filter(chroma(x), (1, 1, 0))
            st = psnr(blur(pic), blur(clean), np.repeat(stroke[..., None], 3, 2))
            fd = math.sqrt((fine(pic)[stroke] ** 2).mean() / max(1e-9, (fine(clean)[stroke] ** 2).mean()))
            cs = math.sqrt((cfine(pic)[stroke] ** 2).mean() / max(1e-9, (cfine(clean)[stroke] ** 2).mean()))
            off = stroke & ~near
            so = psnr(blur(pic), blur(clean), np.repeat(off[..., None], 3, 2)) if off.any() else float("nan")
            return st, fd, cs, so
        f_heal, f_dmg = figures(healed), figures(damaged)
        print(f"| {heal['image'][:-4]} (damaged) | {f_dmg[0]:.2f} | {f_dmg[1]:.2f} | {f_dmg[2]:.2f} | {f_dmg[3]:.2f} |")
        print(f"| {heal['image'][:-4]} | {f_heal[0]:.2f} | {f_heal[1]:.2f} | {f_heal[2]:.2f} | {f_heal[3]:.2f} |")
        if args.crops:
            os.makedirs(args.crops, exist_ok=True)
            ys, xs = np.nonzero(stroke)
            y0, y1 = max(0, ys.min() - 12), min(h, ys.max() + 13)
            x0, x1 = max(0, xs.min() - 12), min(w, xs.max() + 13)
            edge = stroke & ~ndimage.binary_erosion(stroke)
            outline = damaged.copy()
            outline[edge] = (255, 0, 255)
            tiles = [p[y0:y1, x0:x1].astype(np.uint8) for p in (clean, damaged, outline, healed)]
            strip = np.concatenate([np.pad(t, ((2, 2), (2, 2), (0, 0)), constant_values=255) for t in tiles], 1)
            scale = max(1, min(4, 1400 // strip.shape[1]))
            Image.fromarray(np.kron(strip, np.ones((scale, scale, 1), np.uint8))).save(
                os.path.join(args.crops, heal["image"][:-4] + ".png"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("what", choices=("make", "score"))
    ap.add_argument("--out", required=True)
    ap.add_argument("--data", default=os.path.join(REPO, "..", "..", "shared", "data"))
    ap.add_argument("--crops")
    args = ap.parse_args()
    make(args) if args.what == "make" else score(args)


if __name__ == "__main__":
    main()
