#!/usr/bin/python3
"""Tests of the independent repair frames: one seed makes one set of frames (ctest:
tools_repaireval_py). Exits 77 (skipped) where Debian's python3-numpy, python3-scipy or
python3-pil is missing; the tests that make frames skip without the shared data and wallpapers."""

import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy  # noqa: F401
    import PIL  # noqa: F401
    import scipy  # noqa: F401
except ImportError:
    sys.exit(77)

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import independent as ind  # noqa: E402


def touch(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, "w").close()


def make(out, *extra):
    return subprocess.run([sys.executable, os.path.join(HERE, "independent.py"), "--seed", "5801", "--size", "320",
                           "--frames", "2", "--out", out, *extra], capture_output=True, text=True)


def digests(folder):
    return {os.path.basename(p): hashlib.sha256(open(p, "rb").read()).hexdigest()
            for p in sorted(glob.glob(os.path.join(folder, "*")))}


class DataFolder(unittest.TestCase):
    def test_the_default_is_found_beside_a_checkout_or_a_worktree_and_an_empty_folder_is_refused(self):
        cases = [("beside the checkout", "main", True), ("beside a worktree's parent", "wt/branch", True),
                 ("no photographs", "main", False)]
        for name, checkout, complete in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                data = os.path.join(tmp, "shared", "data")
                touch(os.path.join(data, "artifacts", "scans-annotations", "Scan (1).json"))
                if complete:
                    touch(os.path.join(data, "clean", "a.png"))
                repo, saved = os.path.join(tmp, checkout), ind.REPO
                os.makedirs(repo)
                ind.REPO = repo
                try:
                    if complete:
                        self.assertEqual(ind.data_folder(None), os.path.abspath(data))
                    else:
                        # Before, a folder without photographs made frames of the wallpapers alone.
                        with self.assertRaises(SystemExit):
                            ind.data_folder(None)
                        with self.assertRaises(SystemExit):
                            ind.data_folder(data)
                finally:
                    ind.REPO = saved


class Content(unittest.TestCase):
    def test_every_content_kind_fits_a_small_frame_with_its_margin(self):
        # Before, a 256 px frame ran out of room: the grille, windows, text and figures are drawn
        # up to 380 px wide.
        for size in (256, 320):
            for name, maker in ind.CONTENT_MAKERS.items():
                for seed in range(6):
                    with self.subTest(size=size, kind=name, seed=seed):
                        img = numpy.full((size, size, 3), 0.5)
                        x0, y0, w, h = maker(numpy.random.default_rng([seed, size]), img, size)
                        self.assertGreaterEqual(min(x0, y0), 8)
                        self.assertLessEqual(max(x0 + w, y0 + h), size - 8)
                        self.assertGreater(float(numpy.abs(img - 0.5).max()), 0.1)


class Frames(unittest.TestCase):
    def setUp(self):
        try:
            self.data = ind.data_folder(None)
            ind.debian_photos()
        except SystemExit:
            self.skipTest("no shared data or wallpapers here")

    def test_one_seed_makes_the_same_frames_wherever_it_is_run_from(self):
        with tempfile.TemporaryDirectory() as tmp:
            a, b, elsewhere = (os.path.join(tmp, n) for n in ("a", "b", "elsewhere"))
            self.assertEqual(make(a, "--data", self.data).returncode, 0)
            os.makedirs(elsewhere)
            run = subprocess.run([sys.executable, os.path.join(HERE, "independent.py"), "--seed", "5801", "--size",
                                  "320", "--frames", "2", "--out", b], capture_output=True, text=True, cwd=elsewhere)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(digests(a), digests(b))
            with open(os.path.join(a, "manifest.json")) as fh:
                sources = json.load(fh)["sources"]
            self.assertGreater(sources["outlines"]["blob"], 0)
            self.assertTrue(any(p.startswith("clean" + os.sep) for p in sources["photos"]))

    def test_a_data_folder_without_its_photographs_makes_no_frames(self):
        with tempfile.TemporaryDirectory() as tmp:
            empty, out = os.path.join(tmp, "data"), os.path.join(tmp, "out")
            os.makedirs(empty)
            run = make(out, "--data", empty)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("give --data", run.stderr)
            self.assertFalse(os.path.exists(os.path.join(out, "manifest.json")))


if __name__ == "__main__":
    unittest.main()
