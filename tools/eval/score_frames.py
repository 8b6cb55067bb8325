#!/usr/bin/python3
"""Figures of a detector on independent_frames.py's frames (or the sample scan's labels), from
the maps quenby-eval wrote with --maps, broken down as the manifest's per-mark info allows.

    score_frames.py --frames DIR --maps DIR [--cut 0.5] [--at-least] [--json FILE]

A pixel is marked above the cut (the window's rule; --at-least: at the cut or more, the rule of
the road without the second wave). A mark is found when at least half of its pixels are marked;
the 6-pixel frame the engine clears around every map is left out, as quenby-eval does. False
marks are 4-connected groups of marked pixels on the frames without damage, per megapixel of
scored area; on damaged frames, the groups touching no damage (nor the 2 px around it).
"""

import argparse
import hashlib
import json
import os
import sys

import numpy as np
from scipy import ndimage

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from draw_marks import read_labels  # noqa: E402

BORDER = 6
SIZE_NAMES = ["2-5 px", "6-20 px", "21-50 px", ">50 px"]


def size_name(side):
    return SIZE_NAMES[0 if side <= 5 else 1 if side <= 20 else 2 if side <= 50 else 3]


class Score:
    def __init__(self):
        self.groups = {}          # (axis, value) -> [marks, found]
        self.false = {"clean": 0, "thin": 0, "damaged": 0}
        self.mp = {"clean": 0.0, "thin": 0.0, "damaged": 0.0}

    def count(self, axis, value, hit):
        g = self.groups.setdefault((axis, value), [0, 0])
        g[0] += 1
        g[1] += int(hit)

    def recall(self, axis, value):
        g = self.groups.get((axis, value))
        return (g[1] / g[0], g[0]) if g and g[0] else (float("nan"), 0)

    def values(self, axis):
        return sorted(v for a, v in self.groups if a == axis)


def score_frame(sc, frame, marks, flags, prob, level, at_least, visible=40):
    h, w = marks.shape
    inner = np.zeros((h, w), bool)
    inner[BORDER:h - BORDER, BORDER:w - BORDER] = True
    hit = (prob >= level if at_least else prob > level) & inner
    kind = frame["kind"]
    sc.mp[kind] += (h - 2 * BORDER) * (w - 2 * BORDER) / 1e6
    lab, n = ndimage.label(hit)
    if kind != "damaged":
        sc.false[kind] += n
        return
    if n:
        near = (flags & 4) > 0
        touch = np.asarray(ndimage.maximum(near, lab, index=np.arange(1, n + 1))) > 0
        sc.false["damaged"] += int((~touch).sum())
    codes = np.where(inner & (marks > 0), marks, 0).ravel()
    keep = codes > 0
    if not keep.any():
        return
    uniq, inv = np.unique(codes[keep], return_inverse=True)
    size = np.bincount(inv)
    got = np.bincount(inv, weights=hit.ravel()[keep])
    info = frame.get("info", {})
    fields = {"side": 0, "polarity": 1, "contrast": 2, "opacity": 3, "tone": 4, "source": 5, "family": 6}
    looks = frame.get("looks", {})
    big = max(frame.get("width", w), frame.get("height", h)) >= 2000
    for code, px, g in zip(uniq, size, got):
        found = 2 * g >= px
        m = info.get(str(int(code)))
        if m is None:
            continue
        side, contrast = m[fields["side"]], m[fields["contrast"]]
        sc.count("all", "all", found)
        if side >= 3:
            sc.count("all", ">=3 px", found)
        sc.count("size", size_name(side), found)
        sc.count("kind", frame["categories"].get(str(int(code)), "?"), found)
        sc.count("family", m[fields["family"]], found)
        sc.count("polarity", m[fields["polarity"]], found)
        sc.count("opacity", m[fields["opacity"]], found)
        sc.count("tone", m[fields["tone"]].split()[0], found)
        sc.count("blend", m[fields["tone"]].split()[1], found)
        sc.count("contrast", "visible" if contrast >= visible else "fainter", found)
        if contrast >= visible:
            sc.count("visible size", size_name(side), found)
        sc.count("source", "overlay" if m[fields["source"]].startswith("overlay") else "drawn", found)
        sc.count("frame", "scan size" if big else "under 2000 px", found)
        sc.count("format", looks.get("format", "?").split()[0], found)
        sc.count("grain over", "yes" if looks.get("grain over") else "no", found)
        sc.count("blur", "yes" if looks.get("blur") else "no", found)


def score(frames_dir, maps_dir, level, at_least=False):
    with open(os.path.join(frames_dir, "manifest.json")) as fh:
        manifest = json.load(fh)
    if "digest" not in manifest:
        # a set whose maker wrote no digest (the sample scan): its files' bytes, in order
        h = hashlib.sha256()
        for f in manifest["frames"]:
            for name in (f["image"], f["labels"]):
                with open(os.path.join(frames_dir, name), "rb") as fh:
                    h.update(fh.read())
        manifest["digest"] = h.hexdigest()[:16]
    sc = Score()
    for f in manifest["frames"]:
        marks, flags = read_labels(os.path.join(frames_dir, f["labels"]))
        h, w = marks.shape
        prob = np.fromfile(os.path.join(maps_dir, os.path.splitext(f["image"])[0] + ".f32"), np.float32)
        if prob.size != h * w:
            sys.exit(f"score_frames: {f['image']}: map of {prob.size} values for a {w}x{h} frame")
        score_frame(sc, f, marks, flags, prob.reshape(h, w), level, at_least, manifest.get("visible_contrast", 40))
    return manifest, sc


def fmt(r, n):
    return "-" if n == 0 else f"{r:.3f} ({n})"


def report(manifest, sc, level):
    out = []
    out.append(f"frames digest {manifest.get('digest', '?')} ({manifest.get('generator', '?')}, seed "
               f"{manifest.get('seed')}); marked above {level:.2f}")
    r, n = sc.recall("all", ">=3 px")
    ra, na = sc.recall("all", "all")
    rv, nv = sc.recall("contrast", "visible")
    out.append(f"marks >=3 px {fmt(r, n)}   all {fmt(ra, na)}   visible (contrast >= "
               f"{manifest.get('visible_contrast', 40)}) {fmt(rv, nv)}")
    for axis in ("size", "visible size", "family", "kind", "polarity", "opacity", "tone", "blend", "contrast",
                 "source", "frame", "format", "grain over", "blur"):
        vals = sc.values(axis)
        if axis in ("size", "visible size"):
            vals = [v for v in SIZE_NAMES if v in vals]
        if vals:
            out.append(f"  by {axis}: " + "  ".join(f"{v} {fmt(*sc.recall(axis, v))}" for v in vals))
    per = {k: (sc.false[k] / sc.mp[k] if sc.mp[k] else float("nan")) for k in sc.false}
    out.append(f"false marks/MP: clean {per['clean']:.2f} ({sc.false['clean']} in {sc.mp['clean']:.1f} MP)  "
               f"thin content {per['thin']:.2f} ({sc.false['thin']} in {sc.mp['thin']:.1f} MP)  "
               f"away from damage {per['damaged']:.2f} ({sc.false['damaged']} in {sc.mp['damaged']:.1f} MP)")
    return "\n".join(out)


def summary(manifest, sc, level):
    per = {k: (sc.false[k] / sc.mp[k] if sc.mp[k] else None) for k in sc.false}
    return {"digest": manifest.get("digest"), "level": level,
            "recall": {f"{a}:{v}": {"marks": g[0], "found": g[1]} for (a, v), g in sorted(sc.groups.items())},
            "false_per_mp": per, "false": sc.false, "mp": sc.mp}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--frames", required=True)
    ap.add_argument("--maps", required=True)
    ap.add_argument("--cut", type=float, default=0.5)
    ap.add_argument("--at-least", action="store_true", help="mark at the cut or more")
    ap.add_argument("--json", help="also write the figures there")
    args = ap.parse_args()
    manifest, sc = score(args.frames, args.maps, args.cut, args.at_least)
    print(report(manifest, sc, args.cut))
    if args.json:
        with open(args.json, "w") as fh:
            json.dump(summary(manifest, sc, args.cut), fh, indent=1)


if __name__ == "__main__":
    main()
