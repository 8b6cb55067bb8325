#!/usr/bin/python3
"""Score the repairs of a frames folder: OpenCV's Telea fill (run here, on the same holes) as
the reference, the engine's core and Pipeline::repair (written by quenby-repaireval), and the
damaged frame itself, each against the frame's exact ground truth.

    score.py --frames DIR [--crops DIR] [--json FILE]

Figures (README.md says what each means): PSNR in the hole, structure PSNR (both pictures
blurred with a Gaussian of sigma 2), grain ratio (standard deviation of the high-pass inside
the hole over that of the surround), visible residue (hole pixels whose blurred error exceeds
12 levels), whole-frame PSNR against the damaged input, and pixels changed outside the hole.
By damage category, by the picture under the hole (frames of independent.py), and for the core
by fill route; beside them the fills beyond every donor of their hole, the fills' colour, and
what the changes more than 3 px outside the hole gain. The pipeline without its second pass
(`nopass2`) and the automatic road (`auto`: the shipped detector's own map) are scored when
quenby-repaireval wrote them. --crops writes, for the worst holes of each category, crops of
truth / damaged / Telea / core / pipeline side by side as PNG.
"""

import argparse
import json
import math
import os
import sys
import time

import numpy as np
from PIL import Image
from scipy import ndimage

import cv2

SIGMA = 2.0          # structure blur, and the high-pass that measures grain
DONORS = (2, 6)      # the donors of a hole for the tone range: 2 to 6 px out
BEYOND = 8.0         # levels of luma (blurred, sigma 1) past the donors' 2nd-98th percentile
RESIDUE = 12.0       # blurred error, in levels, above which a hole pixel shows
RING = (2, 8)        # the surround of a hole for the grain ratio: 2 to 8 px out
AUTO_CUT = 0.5       # the default sensitivity's cut, where the automatic road repairs
TELEA_RADIUS = 3
ROUTES = {0: "untouched", 1: "2x prepass", 2: "membrane clone", 3: "skirt clone", 4: "diffusion",
          5: "network", 6: "fibre", 7: "line levelling", 8: "scanner-line removal",
          9: "edge-following diffusion"}


def blur(img):
    return ndimage.gaussian_filter(img, (SIGMA, SIGMA, 0))


def luma(img):
    return img[..., 0] * 0.299 + img[..., 1] * 0.587 + img[..., 2] * 0.114


class Sums:
    """Pooled sums over pixels, so that a category's figure weighs every pixel once."""

    def __init__(self):
        self.n = 0
        self.se = 0.0        # squared error, summed over channels
        self.se_blur = 0.0
        self.residue = 0
        self.hp_hole = 0.0   # sum of squared high-pass in the hole
        self.hp_ring = 0.0
        self.n_ring = 0
        self.n_hole_hp = 0
        self.dark = 0        # hole pixels darker than every donor of their hole
        self.light = 0
        self.chroma = 0.0    # summed chroma of the blurred hole pixels, and the truth's
        self.chroma_truth = 0.0

    def add(self, sel, err2, err2_blur, resid, hp2, ring_hp2, n_ring, tone=None):
        self.n += int(sel.sum())
        self.se += float(err2[sel].sum())
        self.se_blur += float(err2_blur[sel].sum())
        self.residue += int(resid[sel].sum())
        self.hp_hole += float(hp2[sel].sum())
        self.n_hole_hp += int(sel.sum())
        self.hp_ring += ring_hp2
        self.n_ring += n_ring
        if tone is not None:
            dark, light, chroma, chroma_truth = tone
            self.dark += int(dark[sel].sum())
            self.light += int(light[sel].sum())
            self.chroma += float(chroma[sel].sum())
            self.chroma_truth += float(chroma_truth[sel].sum())

    @staticmethod
    def psnr(se, n):
        if n == 0:
            return float("nan")
        mse = se / (3 * n)
        return 99.0 if mse <= 0 else 10 * math.log10(255.0 ** 2 / mse)

    def figures(self):
        grain = float("nan")
        if self.n_hole_hp and self.n_ring and self.hp_ring > 0:
            grain = math.sqrt(self.hp_hole / self.n_hole_hp) / math.sqrt(self.hp_ring / self.n_ring)
        pct = (lambda k: k / self.n * 100) if self.n else (lambda k: float("nan"))
        return {"px": self.n, "psnr": self.psnr(self.se, self.n), "structure": self.psnr(self.se_blur, self.n),
                "grain": grain, "residue": pct(self.residue), "dark": pct(self.dark), "light": pct(self.light),
                "chroma": self.chroma / self.chroma_truth if self.chroma_truth > 0 else float("nan")}


def donor_range(lum, hole, labels, count, cross):
    """Per hole pixel, the 2nd and 98th percentile of its hole's donors' luma (2 to 6 px out)."""
    lo = np.full(hole.shape, -np.inf)
    hi = np.full(hole.shape, np.inf)
    for k, sl in enumerate(ndimage.find_objects(labels), 1):
        pad = DONORS[1] + 1
        ys = slice(max(0, sl[0].start - pad), sl[0].stop + pad)
        xs = slice(max(0, sl[1].start - pad), sl[1].stop + pad)
        comp = labels[ys, xs] == k
        near = ndimage.binary_dilation(comp, cross, iterations=DONORS[0] - 1)
        far = ndimage.binary_dilation(comp, cross, iterations=DONORS[1])
        ring = far & ~near & ~hole[ys, xs]
        if ring.sum() < 8:
            continue
        v = lum[ys, xs][ring]
        lo[ys, xs][comp] = np.percentile(v, 2)
        hi[ys, xs][comp] = np.percentile(v, 98)
    return lo, hi


def chroma_of(img):
    return img.max(axis=2) - img.min(axis=2)


def frame_psnr(a, b):
    mse = float(((a - b) ** 2).mean())
    return 99.0 if mse <= 0 else 10 * math.log10(255.0 ** 2 / mse)


def load_rgba(path, h, w):
    raw = np.fromfile(path, np.uint8)
    if raw.size != h * w * 4:
        sys.exit(f"score.py: {path} holds {raw.size} bytes, not {h}x{w}x4")
    return raw.reshape(h, w, 4)[..., :3]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--frames", required=True)
    ap.add_argument("--crops")
    ap.add_argument("--json")
    args = ap.parse_args()

    with open(os.path.join(args.frames, "manifest.json")) as fh:
        manifest = json.load(fh)
    names = manifest["repair"]["categories"]
    methods = ["damaged", "telea", "core", "pipeline", "nopass2", "auto", "truth"]
    contents = manifest["repair"].get("contents", [])
    by_content = {m: {c: Sums() for c in contents} for m in methods}
    outside_gain = {m: [0.0, 0.0, 0, 0] for m in methods}  # damaged's and the method's error, frames, frames worse
    by_cat = {m: {c: Sums() for c in names} for m in methods}
    overall = {m: Sums() for m in methods}
    by_route = {m: {r: Sums() for r in ROUTES} for m in ("telea", "core")}
    whole = {m: [] for m in methods}
    outside = {m: [0, 0] for m in methods}
    withheld = {m: Sums() for m in ("damaged", "telea", "pipeline")}
    withheld_changed = 0
    pass2 = {"marks": 0, "px": 0, "on_damage": 0, "marks_on_damage": 0}
    # The automatic road's marks at the default cut that touch no damage: picture content it took.
    auto_marks = {"marks": 0, "off_damage": 0, "off_px": 0, "frames": []}
    seconds = {"core": 0.0, "pipeline": 0.0, "telea": 0.0}
    pixels_total = 0
    worst = {c: [] for c in names}
    cross = ndimage.generate_binary_structure(2, 1)

    for entry in manifest["frames"]:
        stem = os.path.join(args.frames, entry["image"][:-4])
        damaged = np.asarray(Image.open(stem + ".png").convert("RGB"))
        clean = np.asarray(Image.open(stem + ".clean.png").convert("RGB")).astype(np.float64)
        truth = np.load(stem + ".truth.npz")
        hole, category = truth["hole"], truth["category"]
        h, w = hole.shape
        with open(stem + ".run.json") as fh:
            run = json.load(fh)
        t0 = time.perf_counter()
        # OpenCV takes and gives BGR; the fill is per channel, so RGB goes through unchanged.
        telea = cv2.inpaint(np.ascontiguousarray(damaged), hole.astype(np.uint8) * 255, TELEA_RADIUS,
                            cv2.INPAINT_TELEA)
        seconds["telea"] += time.perf_counter() - t0
        pictures = {"damaged": damaged, "telea": telea, "truth": clean.astype(np.uint8)}
        if os.path.exists(stem + ".core.rgba"):
            pictures["core"] = load_rgba(stem + ".core.rgba", h, w)
            seconds["core"] += run.get("coreSeconds", 0.0)
        for m in ("pipeline", "nopass2", "auto"):
            if os.path.exists(stem + f".{m}.rgba"):
                pictures[m] = load_rgba(stem + f".{m}.rgba", h, w)
                seconds[m] = seconds.get(m, 0.0) + run.get(f"{m}Seconds", 0.0)
        route = np.fromfile(stem + ".route.u8", np.uint8).reshape(h, w) if os.path.exists(stem + ".route.u8") else None
        pixels_total += h * w

        held = None
        if os.path.exists(stem + ".withheld.u8") and "pipeline" in pictures:
            held = np.fromfile(stem + ".withheld.u8", np.uint8).reshape(h, w) > 0
            held = hole & ndimage.binary_dilation(held, cross)
            withheld_changed += int(((pictures["pipeline"] != damaged).any(axis=2) & held).sum())
        if os.path.exists(stem + ".pass2.u8"):
            found = np.fromfile(stem + ".pass2.u8", np.uint8).reshape(h, w) > 0
            on = found & (truth["coverage"] >= 0.05)
            pass2["px"] += int(found.sum())
            pass2["on_damage"] += int(on.sum())
            lab, n = ndimage.label(found, structure=np.ones((3, 3)))
            pass2["marks"] += n
            pass2["marks_on_damage"] += len(np.unique(lab[on]))
        if os.path.exists(stem + ".auto.map.f32"):
            marked = np.fromfile(stem + ".auto.map.f32", np.float32).reshape(h, w) > AUTO_CUT
            lab, n = ndimage.label(marked, structure=np.ones((3, 3)))
            damage = ndimage.binary_dilation(truth["coverage"] >= 0.05, cross, iterations=2)
            off = np.setdiff1d(np.arange(1, n + 1), np.unique(lab[damage]))
            auto_marks["marks"] += n
            auto_marks["off_damage"] += len(off)
            auto_marks["off_px"] += int(np.isin(lab, off).sum())
            auto_marks["frames"].append(len(off))
        near = ndimage.binary_dilation(hole, cross, iterations=RING[0])
        far = ndimage.binary_dilation(hole, cross, iterations=RING[1])
        ring = far & ~near
        beyond3 = ~ndimage.binary_dilation(hole, cross, iterations=3)
        clean_blur = blur(clean)
        labels, count = ndimage.label(hole, structure=cross)
        lo, hi = donor_range(luma(ndimage.gaussian_filter(damaged.astype(np.float64), (1, 1, 0))), hole, labels, count,
                             cross)
        chroma_truth = chroma_of(ndimage.gaussian_filter(clean, (1, 1, 0)))
        content = truth["content"] if "content" in truth.files else None
        err2_damaged = ((damaged.astype(np.float64) - clean) ** 2).sum(axis=2)
        for m, pic in pictures.items():
            p = pic.astype(np.float64)
            err2 = ((p - clean) ** 2).sum(axis=2)
            pb = blur(p)
            err2_blur = ((pb - clean_blur) ** 2).sum(axis=2)
            resid = np.abs(pb - clean_blur).mean(axis=2) > RESIDUE
            lum = luma(p)
            hp2 = (lum - ndimage.gaussian_filter(lum, SIGMA)) ** 2
            whole[m].append(frame_psnr(p, clean))
            changed = (pic != damaged).any(axis=2) & ~hole
            outside[m][0] += int(changed.sum())
            outside[m][1] += int((changed & beyond3).sum())
            far_changed = changed & beyond3
            if far_changed.any():
                before, after = float(err2_damaged[far_changed].sum()), float(err2[far_changed].sum())
                g = outside_gain[m]
                g[0] += before
                g[1] += after
                g[2] += 1
                g[3] += after > before
            p1 = ndimage.gaussian_filter(p, (1, 1, 0))
            l1 = luma(p1)
            tone = (l1 < lo - BEYOND, l1 > hi + BEYOND, chroma_of(p1), chroma_truth)
            # The surround's grain belongs to each hole's own ring: sum it per category over the
            # rings of that category's holes.
            for c in range(1, len(names) + 1):
                sel = hole & (category == c)
                if not sel.any():
                    continue
                cat_ring = ring & ndimage.binary_dilation(sel, cross, iterations=RING[1])
                by_cat[m][names[c - 1]].add(sel, err2, err2_blur, resid, hp2, float(hp2[cat_ring].sum()),
                                            int(cat_ring.sum()), tone)
            if content is not None:
                for c in range(1, len(contents) + 1):
                    sel = hole & (content == c)
                    if not sel.any():
                        continue
                    c_ring = ring & ndimage.binary_dilation(sel, cross, iterations=RING[1])
                    by_content[m][contents[c - 1]].add(sel, err2, err2_blur, resid, hp2, float(hp2[c_ring].sum()),
                                                       int(c_ring.sum()), tone)
            overall[m].add(hole, err2, err2_blur, resid, hp2, float(hp2[ring].sum()), int(ring.sum()), tone)
            if held is not None and held.any() and m in withheld:
                held_ring = ring & ndimage.binary_dilation(held, cross, iterations=RING[1])
                withheld[m].add(held, err2, err2_blur, resid, hp2, float(hp2[held_ring].sum()), int(held_ring.sum()))
            if route is not None and m in by_route:
                for r in ROUTES:
                    sel = hole & (route == r)
                    if not sel.any():
                        continue
                    r_ring = ring & ndimage.binary_dilation(sel, cross, iterations=RING[1])
                    by_route[m][r].add(sel, err2, err2_blur, resid, hp2, float(hp2[r_ring].sum()), int(r_ring.sum()), tone)
            if m == "core" and args.crops:
                # The holes where the core falls furthest behind Telea, for looking at.
                tb = blur(telea.astype(np.float64))
                e_core = np.abs(pb - clean_blur).mean(axis=2)
                e_telea = np.abs(tb - clean_blur).mean(axis=2)
                for k, sl in enumerate(ndimage.find_objects(labels), 1):
                    comp = labels[sl] == k
                    if comp.sum() < 6:
                        continue
                    c = int(np.bincount(category[sl][comp]).argmax())
                    gap = float((e_core[sl][comp] - e_telea[sl][comp]).mean()) * math.sqrt(comp.sum())
                    worst[names[c - 1]].append((gap, stem, sl))

    if args.crops:
        write_crops(args.crops, worst)

    report = {"frames": len(manifest["frames"]), "megapixels": pixels_total / 1e6, "size": manifest["size"],
              "seed": manifest["seed"], "split": manifest["split"],
              "overall": {m: overall[m].figures() for m in methods},
              "categories": {c: {m: by_cat[m][c].figures() for m in methods} for c in names},
              "routes": {ROUTES[r]: {m: by_route[m][r].figures() for m in by_route} for r in ROUTES},
              "whole": {m: whole[m] for m in methods},
              "outside_per_mp": {m: [v / (pixels_total / 1e6) for v in outside[m]] for m in methods},
              "seconds_per_mp": {m: s / (pixels_total / 1e6) for m, s in seconds.items()},
              "pass2": pass2, "auto_marks": auto_marks, "frame_names": [f["image"] for f in manifest["frames"]],
              "outside_gain": outside_gain}
    if contents:
        report["contents"] = {c: {m: by_content[m][c].figures() for m in methods} for c in contents}
    if withheld["pipeline"].n:
        report["withheld"] = {m: withheld[m].figures() for m in withheld}
        report["withheld"]["changed"] = withheld_changed / withheld["pipeline"].n * 100
    if args.json:
        with open(args.json, "w") as fh:
            json.dump(report, fh, indent=1)
    print_tables(report)


def write_crops(folder, worst, per_category=3, pad=14):
    os.makedirs(folder, exist_ok=True)
    for cat, items in worst.items():
        items.sort(key=lambda t: -t[0])
        for j, (gap, stem, sl) in enumerate(items[:per_category]):
            pics = [np.asarray(Image.open(stem + ".clean.png").convert("RGB")),
                    np.asarray(Image.open(stem + ".png").convert("RGB"))]
            h, w = pics[0].shape[:2]
            hole = np.load(stem + ".truth.npz")["hole"]
            pics.append(cv2.inpaint(np.ascontiguousarray(pics[1]), hole.astype(np.uint8) * 255, TELEA_RADIUS,
                                    cv2.INPAINT_TELEA))
            for suffix in (".core.rgba", ".pipeline.rgba"):
                if os.path.exists(stem + suffix):
                    pics.append(load_rgba(stem + suffix, h, w))
            y0, y1 = max(0, sl[0].start - pad), min(h, sl[0].stop + pad)
            x0, x1 = max(0, sl[1].start - pad), min(w, sl[1].stop + pad)
            y1, x1 = min(y1, y0 + 200), min(x1, x0 + 200)
            tiles = [p[y0:y1, x0:x1] for p in pics]
            edge = np.zeros((y1 - y0, x1 - x0, 3), np.uint8)
            edge[hole[y0:y1, x0:x1] & ~ndimage.binary_erosion(hole[y0:y1, x0:x1])] = (255, 0, 255)
            tiles.insert(2, np.where(edge.any(axis=2)[..., None], edge, pics[1][y0:y1, x0:x1]))
            strip = np.concatenate([np.pad(t, ((2, 2), (2, 2), (0, 0)), constant_values=255) for t in tiles], 1)
            scale = max(1, 160 // max(1, y1 - y0))
            strip = np.kron(strip, np.ones((scale, scale, 1), np.uint8))
            name = f"{cat}-{j}-{os.path.basename(stem)}-{x0}x{y0}.png"
            Image.fromarray(strip).save(os.path.join(folder, name))


def fmt(v, f="%.2f"):
    return "—" if v is None or (isinstance(v, float) and math.isnan(v)) else f % v


def print_tables(r):
    shown = ["telea", "core", "pipeline", "nopass2", "auto"]
    present = [m for m in shown if r["overall"][m]["px"]]
    print(f"frames: {r['frames']} of {r['size']} px, {r['megapixels']:.1f} MP, seed {r['seed']}, {r['split']} split; "
          f"hole {r['overall']['truth']['px']} px")
    print()
    print("| method | PSNR in the hole | structure PSNR | grain ratio | visible residue | whole frame PSNR | "
          "frames below the damaged input | changed outside /MP (> 3 px) | s/MP |")
    print("|---|---|---|---|---|---|---|---|---|")
    dmg = r["whole"]["damaged"]
    names = r.get("frame_names", [])
    below_of = {}
    for m in ["damaged"] + present + ["truth"]:
        o = r["overall"][m]
        wf = r["whole"][m]
        below = [k for k, (a, b) in enumerate(zip(wf, dmg)) if a < b - 1e-9] if m not in ("damaged", "truth") else None
        below_of[m] = below
        out = r["outside_per_mp"][m]
        sec = r["seconds_per_mp"].get(m)
        print(f"| {m} | {fmt(o['psnr'])} | {fmt(o['structure'])} | {fmt(o['grain'])} | {fmt(o['residue'], '%.1f %%')} | "
              f"{fmt(float(np.mean(wf)))} | {'' if below is None else len(below)} | "
              f"{'' if m in ('damaged', 'truth') else '%.0f (%.0f)' % tuple(out)} | {fmt(sec, '%.2f') if sec else ''} |")
    for m, below in below_of.items():
        if below:
            print(f"- {m} below the damaged input: " + ", ".join(
                f"frame {k} ({r['whole'][m][k]:.2f} against {dmg[k]:.2f})" for k in below))
    am = r.get("auto_marks")
    if am and am["marks"]:
        where = ", ".join(f"frame {k} ({c})" for k, c in enumerate(am["frames"]) if c)
        print(f"- auto: {am['marks']} marks at the default cut, {am['off_damage']} of them ({am['off_px']} px) on no "
              f"damage" + (f": {where}" if where else ""))
    if "nopass2" in present and "pipeline" in present:
        lower = [k for k, (a, b) in enumerate(zip(r["whole"]["pipeline"], r["whole"]["nopass2"])) if a < b - 1e-9]
        print(f"- the second pass lowers the whole frame in {len(lower)} frame(s)" + (": " + ", ".join(
            f"frame {k} ({r['whole']['nopass2'][k]:.2f} -> {r['whole']['pipeline'][k]:.2f})" for k in lower)
            if lower else ""))
    print()
    print("Tone and colour of the fills: hole pixels darker / lighter than every donor of their hole (luma "
          f"blurred with sigma 1, more than {BEYOND:.0f} levels past the 2nd-98th percentile of the pixels "
          f"{DONORS[0]}-{DONORS[1]} px out), and their chroma over the truth's; changes more than 3 px outside "
          "the hole: squared error there, damaged -> method, and frames where they end worse than the input")
    print()
    print("| method | darker than every donor % | lighter % | chroma / truth's | outside > 3 px: error damaged -> "
          "method (x 10^6) | frames worse / with such changes |")
    print("|---|---|---|---|---|---|")
    for m in present + ["truth"]:
        o = r["overall"][m]
        g = r["outside_gain"][m]
        print(f"| {m} | {fmt(o['dark'])} | {fmt(o['light'])} | {fmt(o['chroma'], '%.3f')} | "
              f"{g[0] / 1e6:.2f} -> {g[1] / 1e6:.2f} | {g[3]} / {g[2]} |")
    p2 = r.get("pass2")
    if p2 and p2["marks"]:
        print()
        print(f"Second pass of the pipeline: {p2['marks']} finds, {p2['px']} px; "
              f"{p2['marks_on_damage']} finds and {p2['px'] and p2['on_damage'] * 100 / p2['px']:.0f} % of their pixels "
              "on damage (coverage of 0.05 or more)")
    wh = r.get("withheld")
    if wh:
        print()
        print(f"Marks left out of the pipeline's map: {wh['pipeline']['px']} px of the hole, {wh['changed']:.0f} % "
              "of them changed by the pipeline; structure PSNR, PSNR in the hole and visible residue, "
              "damaged / Telea / pipeline")
        print()
        print("| withheld | structure PSNR | PSNR in the hole | visible residue % |")
        print("|---|---|---|---|")
        print("| marks | " + " | ".join(" / ".join(fmt(wh[m][k], f) for m in ("damaged", "telea", "pipeline"))
                                       for k, f in (("structure", "%.2f"), ("psnr", "%.2f"), ("residue", "%.1f"))) + " |")
    cols = [m for m in present if m in ("telea", "core", "pipeline")]
    print()
    print("By damage category: structure PSNR, PSNR in the hole, grain ratio, visible residue and fills darker "
          "than every donor, " + " / ".join(cols) + " (truth's own grain ratio in brackets)")
    print_breakdown("category", r["categories"], cols, "truth", truth_grain=True)
    if r.get("contents"):
        print()
        print("By the picture under the hole: the same figures, " + " / ".join(cols))
        print_breakdown("picture", r["contents"], cols, "truth", truth_grain=True)
    print()
    print("By fill route of the core (Telea on the same pixels): structure PSNR, PSNR in the hole, grain ratio, "
          "visible residue, Telea / core")
    print_breakdown("route", r["routes"], ("telea", "core"), "core")


def print_breakdown(title, groups, methods, counted, truth_grain=False):
    """One row a group (category or route): its pixels and each figure for each method."""
    print()
    print(f"| {title} | px | structure PSNR | PSNR in the hole | grain ratio | visible residue % | darker than every donor % |")
    print("|---|---|---|---|---|---|---|")
    for name, figs in groups.items():
        if not figs[counted]["px"]:
            continue
        row = [name, str(figs[counted]["px"])]
        for key, f in (("structure", "%.2f"), ("psnr", "%.2f"), ("grain", "%.2f"), ("residue", "%.1f"), ("dark", "%.1f")):
            vals = " / ".join(fmt(figs[m][key], f) for m in methods)
            if key == "grain" and truth_grain:
                vals += f" ({fmt(figs['truth']['grain'])})"
            row.append(vals)
        print("| " + " | ".join(row) + " |")

if __name__ == "__main__":
    main()
