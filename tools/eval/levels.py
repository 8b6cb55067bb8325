#!/usr/bin/python3
"""The trade-off of a detector on the evaluation frames: quenby-eval's figures at other map levels.

quenby-eval scores its maps at 0.5; a network with another logit offset z marks where the map
reaches sigmoid(-z) instead (nearly: tiles are blended as probabilities). This reads the maps it
wrote with --maps and the frames' labels and prints, for each level, the recall of marks of 3 px
and more (by category with --categories) and the false marks per megapixel on clean and
thin-content frames, counted as quenby-eval counts them.

    levels.py --frames DIR --maps DIR [--levels 0.5,0.3,...] [--categories]
"""

import argparse
import json
import os

import numpy as np
from scipy import ndimage

from draw_marks import read_labels

BORDER = 6   # the frame the engine clears around every map


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--frames", required=True)
    ap.add_argument("--maps", required=True)
    ap.add_argument("--levels", default="0.9,0.8,0.7,0.6,0.5,0.4,0.3,0.2")
    ap.add_argument("--categories", action="store_true")
    args = ap.parse_args()
    levels = [float(v) for v in args.levels.split(",")]
    with open(os.path.join(args.frames, "manifest.json")) as fh:
        manifest = json.load(fh)
    found = {lv: {} for lv in levels}
    total = {}
    false = {lv: {"clean": 0, "thin": 0} for lv in levels}
    mp = {"clean": 0.0, "thin": 0.0}
    for f in manifest["frames"]:
        marks, _ = read_labels(os.path.join(args.frames, f["labels"]))
        h, w = marks.shape
        prob = np.fromfile(os.path.join(args.maps, os.path.splitext(f["image"])[0] + ".f32"), np.float32).reshape(h, w)
        inner = np.zeros((h, w), bool)
        inner[BORDER:h - BORDER, BORDER:w - BORDER] = True
        if f["kind"] == "damaged":
            cats = f.get("categories", {})
            codes = np.where(inner & (marks > 0), marks, 0)
            flat = codes.ravel()
            keep = flat > 0
            uniq, inv = np.unique(flat[keep], return_inverse=True)
            size = np.bincount(inv)
            big = (uniq & 7) >= 2
            names = np.array([cats.get(str(int(c)), "?") for c in uniq])
            for n in np.unique(names[big]):
                total[n] = total.get(n, 0) + int((big & (names == n)).sum())
            pv = prob.ravel()[keep]
            for lv in levels:
                hit = np.bincount(inv, weights=(pv >= lv)) * 2 >= size
                for n in np.unique(names[big]):
                    found[lv][n] = found[lv].get(n, 0) + int((hit & big & (names == n)).sum())
        elif f["kind"] in mp:
            mp[f["kind"]] += (h - 2 * BORDER) * (w - 2 * BORDER) / 1e6
            for lv in levels:
                false[lv][f["kind"]] += ndimage.label((prob >= lv) & inner)[1]
    all_marks = sum(total.values())
    head = "level  recall>=3  clean/MP  thin/MP"
    if args.categories:
        head += "  " + "  ".join(sorted(total))
    print(head + f"   ({all_marks} marks, {mp['clean']:.1f} MP clean, {mp['thin']:.1f} MP thin)")
    for lv in levels:
        r = sum(found[lv].values()) / max(1, all_marks)
        line = "%.2f   %.3f      %6.2f   %6.2f" % (lv, r, false[lv]["clean"] / max(1e-9, mp["clean"]),
                                                   false[lv]["thin"] / max(1e-9, mp["thin"]))
        if args.categories:
            line += "  " + "  ".join("%.2f" % (found[lv].get(n, 0) / total[n]) for n in sorted(total))
        print(line)


if __name__ == "__main__":
    main()
