#!/usr/bin/python3
"""Real damage with real labels: film frames scanned with an infrared channel beside them.

shared/data/real-scans holds two frames (videogorillas R1A and R3B) whose right half is the
frame's infrared scan: dye is transparent in infrared, so that half shows the dust, hairs and
scratches alone, as bright marks on black, registered to the colour half on its left. The marks
the infrared half shows are the labels no synthesis drew.

    infrared_pairs.py --split DIR            write each pair's colour half as DIR/<name>.png
    quenby-eval --pictures DIR --maps MAPS   the window's road on those halves
    infrared_pairs.py --score MAPS [--cut 0.5]

A mark is a group (8-connected) of at least MIN_AREA infrared pixels more than IR_LEVEL levels
over the infrared's median in a 25-pixel window, at least BORDER pixels inside the frame (the
rebate's edges and rounded corners are bright in infrared). It is visible when its pixels in the
colour half depart from their own 25-pixel median by VISIBLE levels or more on average: much of
the finest dust shows in infrared alone. A mark is found when half its pixels lie within 2 px of
a marked pixel (registration of the halves is good to about a pixel). A false mark is a group of
marked pixels more than 4 px from every infrared mark.
"""

import argparse
import glob
import os
import sys

import numpy as np
from PIL import Image
from scipy import ndimage

PAIRS = ("videogorillas__pytorch-unet-dust__R1A.jpg", "videogorillas__pytorch-unet-dust__R3B.jpg")
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared", "data", "real-scans")
IR_LEVEL = 40
MIN_AREA = 3
BORDER = 40
VISIBLE = 12


def halves(path):
    rgb = np.asarray(Image.open(path).convert("RGB"))
    w = rgb.shape[1] // 2
    return rgb[:, :w], rgb[:, w:2 * w]


def infrared_marks(path):
    """(labels, areas, visibility) of the marks the infrared half shows."""
    colour, infrared = halves(path)
    ir = infrared.mean(axis=2).astype(np.float32)
    lifted = ir - ndimage.median_filter(ir, size=25) > IR_LEVEL
    inside = np.zeros_like(lifted)
    inside[BORDER:-BORDER, BORDER:-BORDER] = True
    lab, n = ndimage.label(lifted & inside, structure=np.ones((3, 3)))
    ids = np.arange(1, n + 1)
    areas = ndimage.sum(np.ones_like(ir), lab, ids)
    small = ids[areas < MIN_AREA]
    lab[np.isin(lab, small)] = 0
    lab, n = ndimage.label(lab > 0, structure=np.ones((3, 3)))
    ids = np.arange(1, n + 1)
    areas = ndimage.sum(np.ones_like(ir), lab, ids)
    grey = colour.mean(axis=2).astype(np.float32)
    departure = np.abs(grey - ndimage.median_filter(grey, size=25))
    visibility = ndimage.mean(departure, lab, ids)
    return lab, areas, visibility


def score(path, prob, cut=0.5):
    lab, areas, visibility = infrared_marks(path)
    if prob.shape != lab.shape:
        sys.exit(f"infrared_pairs: map of {prob.shape} for a colour half of {lab.shape}")
    marked = prob > cut
    near = ndimage.binary_dilation(marked, iterations=2).astype(np.float32)
    ids = np.arange(1, len(areas) + 1)
    found = ndimage.mean(near, lab, ids) >= 0.5 if len(ids) else np.zeros(0, bool)
    visible = visibility >= VISIBLE
    _, false = ndimage.label(marked & ~ndimage.binary_dilation(lab > 0, iterations=4))
    return {"marks": len(ids), "found": int(found.sum()), "visible": int(visible.sum()),
            "visible found": int((found & visible).sum()), "false marks": int(false)}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", default=DATA, help="the real-scans folder")
    ap.add_argument("--split", metavar="DIR", help="write the colour halves there")
    ap.add_argument("--score", metavar="MAPS", help="score quenby-eval's maps of the colour halves")
    ap.add_argument("--cut", type=float, default=0.5, help="marked above this map level (the window's rule)")
    a = ap.parse_args()
    paths = [os.path.join(a.data, p) for p in PAIRS if os.path.exists(os.path.join(a.data, p))]
    if not paths:
        sys.exit(f"infrared_pairs: no infrared pair under {a.data}")
    if a.split:
        os.makedirs(a.split, exist_ok=True)
        for p in paths:
            Image.fromarray(np.ascontiguousarray(halves(p)[0])).save(os.path.join(a.split, stem(p) + ".png"))
        print(f"infrared_pairs: {len(paths)} colour halves in {a.split}")
    if a.score:
        total = {}
        for p in paths:
            maps = glob.glob(os.path.join(a.score, stem(p) + ".f32"))
            if not maps:
                sys.exit(f"infrared_pairs: no map {stem(p)}.f32 in {a.score}")
            h, w = halves(p)[0].shape[:2]
            prob = np.fromfile(maps[0], dtype="<f4")
            if prob.size != h * w:
                sys.exit(f"infrared_pairs: {maps[0]} holds {prob.size} values, not {w} x {h}")
            r = score(p, prob.reshape(h, w), a.cut)
            for k, v in r.items():
                total[k] = total.get(k, 0) + v
            print(f"{stem(p)}: " + ", ".join(f"{k} {v}" for k, v in r.items()))
        print(f"both, above {a.cut:g}: visible marks found {total['visible found']} of {total['visible']}, "
              f"all {total['found']} of {total['marks']}, false marks {total['false marks']}")


def stem(path):
    return os.path.splitext(os.path.basename(path))[0].split("__")[-1]


if __name__ == "__main__":
    main()
