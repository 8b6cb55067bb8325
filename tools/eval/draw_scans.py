#!/usr/bin/python3
"""Draw a detector's marks over pictures without labels (shared/data/real-scans), to count by eye.

Reads the maps `quenby-eval --pictures DIR --maps MAPS --sensitivity 50,95` wrote (MAPS/s50,
MAPS/s95 and MAPS/pictures.json) and writes one PNG per picture into --out: the picture on the
left, the same with outlines on the right, in draw_marks.py's colour for what the repair is given:
    magenta  marked at the default sensitivity (50 %)
    cyan     marked only at the highest (95 %)

    draw_scans.py --pictures DIR --maps MAPS --out DIR [--low 50] [--high 95]
"""

import argparse
import json
import os

import numpy as np
from PIL import Image
from scipy import ndimage

from draw_marks import outline

MAGENTA, CYAN = (255, 0, 255), (0, 255, 255)


def marked(maps, sens, name, h, w):
    folder = os.path.join(maps, f"s{sens:g}")
    prob = np.fromfile(os.path.join(folder, os.path.splitext(name)[0] + ".f32"), np.float32).reshape(h, w)
    return prob > 1 - sens / 100.0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--pictures", required=True)
    ap.add_argument("--maps", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--low", type=float, default=50)
    ap.add_argument("--high", type=float, default=95)
    args = ap.parse_args()
    with open(os.path.join(args.maps, "pictures.json")) as fh:
        summary = json.load(fh)
    os.makedirs(args.out, exist_ok=True)
    for p in summary["pictures"]:
        name, w, h = p["file"], p["width"], p["height"]
        with Image.open(os.path.join(args.pictures, name)) as im:
            img = np.asarray(im.convert("RGB"))
        low = marked(args.maps, args.low, name, h, w)
        high = marked(args.maps, args.high, name, h, w) & ~low
        out = img.copy()
        ring = lambda m: ndimage.binary_dilation(outline(m), iterations=1 + max(w, h) // 1500)  # noqa: E731
        out[ring(high)] = CYAN
        out[ring(low)] = MAGENTA
        Image.fromarray(np.concatenate([img, out], 1)).save(
            os.path.join(args.out, os.path.splitext(name)[0] + ".png"), compress_level=1)
        print(f"{name}: {p['marks'].get(f'{args.low:g}', '?')} marks at {args.low:g} %, "
              f"{p['marks'].get(f'{args.high:g}', '?')} at {args.high:g} %; map max {p['max']:.3f}")


if __name__ == "__main__":
    main()
