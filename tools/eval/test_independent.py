#!/usr/bin/python3
"""Tests of the independent frames' label rule, their digest and the scorer (ctest: tools_eval_py).
Exits 77 (skipped) where Debian's python3-numpy, python3-scipy or python3-pil is missing."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy as np
    from PIL import Image
    import scipy  # noqa: F401
except ImportError:
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import independent_frames as ind  # noqa: E402
import score_frames  # noqa: E402
from draw_marks import read_labels  # noqa: E402

CFG = {"labels": {"counted_contrast": 20, "visible_contrast": 40, "coverage": 0.5, "piece_floor": 0.1,
                  "piece_peak": 0.15},
       "marks": {"min_side": 2}}


def disc(r, peak=1.0):
    n = 2 * r + 3
    y, x = np.mgrid[:n, :n] - (n - 1) / 2
    return (np.clip(r + 0.5 - np.hypot(x, y), 0, 1) * peak).astype(np.float32)


def placed(alpha, y0, x0, kind="speck", source="drawn"):
    return {"alpha": alpha, "y0": y0, "x0": x0, "kind": kind, "source": source, "polarity": "dark",
            "opacity": "opaque", "tone": "flat normal"}


def composite(clean, items, tone):
    out = clean.astype(np.float32).copy()
    for p in items:
        a = p["alpha"][..., None]
        sl = out[p["y0"]:p["y0"] + a.shape[0], p["x0"]:p["x0"] + a.shape[1]]
        sl[:] = sl * (1 - a) + tone * a
    return np.round(out).astype(np.uint8)


class LabelRule(unittest.TestCase):
    def setUp(self):
        self.clean = np.full((64, 64, 3), 128, np.uint8)

    def test_visible_faint_and_covered_marks(self):
        items = [placed(disc(3), 10, 10),                      # a plain dark speck: counted
                 placed(disc(3, peak=0.1), 40, 40),           # peak under piece_peak: no mark at all
                 placed(disc(2), 30, 10),                     # covered below by the next one
                 placed(disc(4), 28, 8)]
        seen = composite(self.clean, items, 0.0)
        faint = [placed(disc(3, peak=0.2), 40, 10)]           # a piece, but of 14 levels at most
        seen_faint = composite(self.clean, faint, 60.0)        # contrast about 13 levels: left out
        marks, flags, cats, info = ind.labels_of(CFG, items, seen, self.clean)
        codes = sorted(int(c) for c in info)
        self.assertEqual(len(codes), 2, "the speck and the mark lying over the covered one")
        speck = marks[10 + 4, 10 + 4]
        self.assertGreater(speck, 0)
        self.assertEqual(speck & 7, 2, "a 7-px speck is of the 6-20 px class")
        self.assertEqual(info[str(speck)][0], 7)
        self.assertGreaterEqual(info[str(speck)][2], 40)
        self.assertEqual(int((marks == speck).sum()), int((flags[marks == speck] & ind.FLAG_DAMAGE > 0).sum()))
        self.assertTrue((flags[40:49, 40:49] & ind.FLAG_DAMAGE == 0).all(), "a 0.1 peak is no damage")
        self.assertTrue(flags[40 + 4, 40 + 4] & ind.FLAG_NEAR, "but it is near damage")
        fm, ff, _, finfo = ind.labels_of(CFG, faint, seen_faint, self.clean)
        self.assertEqual(finfo, {})
        self.assertTrue((fm[fm != 0] == -1).all() and (fm == -1).any())
        self.assertTrue((ff[fm == -1] & ind.FLAG_IGNORED).all())

    def test_overlay_pieces_are_marks_of_their_own(self):
        a = np.zeros((20, 40), np.float32)
        a[5:10, 2:8] = 1
        a[5:10, 30:36] = 1
        # a thin line of partial coverage stays one piece with its ends
        a[15, 2:38] = 0.3
        seen = composite(self.clean, [placed(a, 5, 5, "spots", "overlay spots/x.png")], 0.0)
        marks, _, cats, info = ind.labels_of(CFG, [placed(a, 5, 5, "spots", "overlay spots/x.png")], seen, self.clean)
        self.assertEqual(len(info), 3)
        line = [c for c, v in info.items() if v[0] == 36]
        self.assertEqual(len(line), 1, "the line is one 36-px mark")
        self.assertEqual(int(line[0]) & 7, 3)

    def test_size_classes(self):
        for side, cls in ((2, 1), (5, 1), (6, 2), (20, 2), (21, 3), (50, 3), (51, 4), (100, 4)):
            self.assertEqual(ind.size_class(side), cls, side)


def tiny_data(root):
    """Photographs, overlays and wallpapers made here, and settings for a frame set of four."""
    rng = np.random.default_rng(3)
    os.makedirs(os.path.join(root, "clean"))
    os.makedirs(os.path.join(root, "walls"))
    for k in range(7):
        pic = (rng.uniform(40, 220, (1, 1, 3)) + rng.normal(0, 20, (150, 200, 3))).clip(0, 255).astype(np.uint8)
        Image.fromarray(pic).save(os.path.join(root, "clean", f"p{k}.png"))
        Image.fromarray(pic[:, ::-1]).save(os.path.join(root, "walls", f"w{k}.jpg"), quality=95)
    with open(os.path.join(HERE, "independent.json")) as fh:
        cfg = json.load(fh)
    for cat in cfg["marks"]["overlays"]:
        os.makedirs(os.path.join(root, "artifacts", cat))
        for k in range(3):
            a = np.zeros((400, 400, 4), np.uint8)
            a[..., :3] = 255
            y, x = rng.integers(100, 300, 2)
            a[y:y + 40 + 20 * k, x:x + 12, 3] = 255
            Image.fromarray(a).save(os.path.join(root, "artifacts", cat, f"o{k}.png"))
    cfg["wallpapers"]["photographs"] = [f"w{k}.jpg" for k in range(7)]
    cfg["frames"] = [{"kind": "damaged", "count": 2, "side": 160, "marks": [6, 10]},
                     {"kind": "clean", "count": 1, "side": 160}, {"kind": "thin", "count": 1, "side": 160}]
    cfg["picture"]["thin_candidates"] = 3
    cfg["picture"]["formats"] = {"png": 1, "jpg": 1, "tif16": 1}
    settings = os.path.join(root, "settings.json")
    with open(settings, "w") as fh:
        json.dump(cfg, fh)
    return settings


class FrameSet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.settings = tiny_data(cls.tmp.name)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def make(self, seed, out):
        r = subprocess.run([sys.executable, os.path.join(HERE, "independent_frames.py"), "--clean",
                            os.path.join(self.tmp.name, "clean"), "--artifacts", os.path.join(self.tmp.name, "artifacts"),
                            "--wallpapers", os.path.join(self.tmp.name, "walls"), "--settings", self.settings,
                            "--seed", str(seed), "--out", os.path.join(self.tmp.name, out)],
                           capture_output=True, text=True, check=True)
        return r.stdout.strip().split()[-1]

    def test_digest_repeats_and_tells_sets_apart(self):
        a, b, c = self.make(11, "a"), self.make(11, "b"), self.make(12, "c")
        self.assertEqual(a, b)
        self.assertNotEqual(a, c)
        with open(os.path.join(self.tmp.name, "a", "manifest.json")) as fh:
            manifest = json.load(fh)
        self.assertEqual(manifest["digest"], a)
        for f in manifest["frames"]:
            marks, _ = read_labels(os.path.join(self.tmp.name, "a", f["labels"]))
            self.assertEqual(marks.shape, (f["height"], f["width"]))
            codes = set(np.unique(marks[marks > 0]).tolist())
            self.assertEqual(codes, set(int(c) for c in f["info"]), "every code has its info, and no more")

    def test_sixteen_bit_frames_read_back(self):
        self.make(11, "d")
        with open(os.path.join(self.tmp.name, "d", "manifest.json")) as fh:
            frames = json.load(fh)["frames"]
        tifs = [f for f in frames if f["image"].endswith(".tif")]
        if not tifs:
            self.skipTest("no TIFF frame drawn")
        with open(os.path.join(self.tmp.name, "d", tifs[0]["image"]), "rb") as fh:
            data = fh.read()
        self.assertEqual(data[:4], b"II*\x00")
        w, h = tifs[0]["width"], tifs[0]["height"]
        self.assertEqual(len(data), 8 + 2 + 12 * 10 + 4 + 6 + w * h * 6)


class Scorer(unittest.TestCase):
    def test_half_a_mark_is_found_and_the_border_is_not_scored(self):
        with tempfile.TemporaryDirectory() as d:
            marks = np.zeros((40, 40), np.int32)
            marks[10:12, 10:14] = 1 * 8 + 1      # 8 px mark
            marks[20:24, 20:24] = 2 * 8 + 1      # 16 px mark
            flags = np.where(marks > 0, 1, 0).astype(np.uint8) | 4 * (marks > 0)
            ind.write_labels(os.path.join(d, "damaged-0000.labels"), marks, flags)
            ind.write_labels(os.path.join(d, "clean-0000.labels"), np.zeros((40, 40), np.int32),
                             np.zeros((40, 40), np.uint8))
            info = {"9": [4, "dark", 50.0, "opaque", "flat normal", "drawn", "specks"],
                    "17": [4, "light", 30.0, "opaque", "flat normal", "drawn", "specks"]}
            man = {"digest": "x", "frames": [
                {"kind": "damaged", "image": "damaged-0000.png", "labels": "damaged-0000.labels", "width": 40,
                 "height": 40, "categories": {"9": "speck", "17": "speck"}, "info": info},
                {"kind": "clean", "image": "clean-0000.png", "labels": "clean-0000.labels", "info": {}}]}
            with open(os.path.join(d, "manifest.json"), "w") as fh:
                json.dump(man, fh)
            prob = np.zeros((40, 40), np.float32)
            prob[10, 10:14] = 0.9                 # half of the first mark
            prob[20, 20:23] = 0.9                 # 3 of 16 of the second
            prob[1:3, 1:3] = 1.0                  # in the border: not scored
            prob.tofile(os.path.join(d, "damaged-0000.f32"))
            clean = np.zeros((40, 40), np.float32)
            clean[15, 15] = clean[30, 30] = 0.6   # two false marks
            clean[0:4, 0:4] = 0.9                 # the border again
            clean.tofile(os.path.join(d, "clean-0000.f32"))
            _, sc = score_frames.score(d, d, 0.5)
            self.assertEqual(sc.recall("all", "all"), (0.5, 2))
            self.assertEqual(sc.recall("contrast", "visible"), (1.0, 1))
            self.assertEqual(sc.false["clean"], 2)
            self.assertEqual(sc.false["damaged"], 0)
            self.assertAlmostEqual(sc.mp["clean"], 28 * 28 / 1e6)
            _, at = score_frames.score(d, d, 0.6)
            self.assertEqual(at.false["clean"], 0, "above the cut, not at it")
            _, least = score_frames.score(d, d, 0.6, at_least=True)
            self.assertEqual(least.false["clean"], 2)


if __name__ == "__main__":
    unittest.main()
