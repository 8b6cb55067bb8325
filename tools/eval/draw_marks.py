#!/usr/bin/python3
"""Draw a detector's marks over the evaluation frames, to judge them by eye.

Reads the frames of make_frames.py and the maps quenby-eval writes with --maps, and writes one
PNG per frame into --out: the frame on the left, the same with outlines on the right:
    green    labelled damage the map found (a mark with at least half its pixels marked)
    yellow   labelled damage it missed (marks of 3 px and more)
    red      marked groups touching no damage (false marks)
    magenta  marked groups on damage (what the repair would be given)

    draw_marks.py --frames DIR --maps DIR --out DIR [--kinds damaged,clean,thin] [--limit N]
"""

import argparse
import json
import os
import struct

import numpy as np
from PIL import Image
from scipy import ndimage


def read_labels(path):
    with open(path, "rb") as fh:
        data = fh.read()
    if data[:8] != b"QBEVLAB1":
        raise SystemExit(f"{path}: not a label file")
    w, h = struct.unpack("<II", data[8:16])
    marks = np.frombuffer(data, "<i4", w * h, 16).reshape(h, w)
    flags = np.frombuffer(data, np.uint8, w * h, 16 + 4 * w * h).reshape(h, w)
    return marks, flags


def outline(mask):
    return mask & ~ndimage.binary_erosion(mask)


def draw(img, marks, flags, prob):
    hit = prob >= 0.5
    out = img.copy()
    ring = lambda m: ndimage.binary_dilation(outline(m))  # noqa: E731
    near = (flags & 4) > 0
    lab, n = ndimage.label(hit)
    if n:
        touch = np.asarray(ndimage.maximum(near, lab, index=np.arange(1, n + 1))) > 0
        false = np.isin(lab, np.nonzero(~touch)[0] + 1)
        out[ring(hit & ~false)] = (255, 0, 255)
        out[ring(false)] = (255, 0, 0)
    ids = np.where(marks > 0, marks, 0)
    found, missed = np.zeros(hit.shape, bool), np.zeros(hit.shape, bool)
    for sl, code in zip(ndimage.find_objects(ids >> 3), range(1, (ids >> 3).max() + 1)):
        if sl is None:
            continue
        m = (ids[sl] >> 3) == code
        if not m.any():
            continue
        c = int(ids[sl][m][0]) & 7
        if hit[sl][m].mean() >= 0.5:
            found[sl] |= m
        elif c >= 2:
            missed[sl] |= m
    out[ring(found) & ~hit] = (0, 255, 0)
    out[ring(missed)] = (255, 255, 0)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--frames", required=True)
    ap.add_argument("--maps", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--kinds", default="damaged,clean,thin")
    ap.add_argument("--limit", type=int, default=8, help="frames of each kind")
    args = ap.parse_args()
    with open(os.path.join(args.frames, "manifest.json")) as fh:
        manifest = json.load(fh)
    os.makedirs(args.out, exist_ok=True)
    kinds = args.kinds.split(",")
    done = {k: 0 for k in kinds}
    for f in manifest["frames"]:
        k = f["kind"]
        if k not in done or done[k] >= args.limit:
            continue
        img = np.asarray(Image.open(os.path.join(args.frames, f["image"])).convert("RGB"))
        marks, flags = read_labels(os.path.join(args.frames, f["labels"]))
        mp = os.path.join(args.maps, os.path.splitext(f["image"])[0] + ".f32")
        prob = np.fromfile(mp, np.float32).reshape(img.shape[:2])
        Image.fromarray(np.concatenate([img, draw(img, marks, flags, prob)], 1)).save(
            os.path.join(args.out, f["image"]))
        done[k] += 1


if __name__ == "__main__":
    main()
