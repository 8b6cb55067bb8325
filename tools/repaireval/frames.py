#!/usr/bin/python3
"""Make the repair evaluation's frames: the detection evaluation's damaged frames
(tools/eval/make_frames.py, run unchanged) with what a repair is judged against written beside
each one.

    frames.py --clean DIR --artifacts DIR --seed N --out DIR [--size 640] [--damaged 40]
              [--split train|val]

The frames are made by make_frames.main itself; the synthesis is only watched: the damage-free
picture that synth.make_frame judges its marks against (the same photograph, grain, scanner
blur, noise and quantisation as the damaged frame) and the overlays' coverage and owners are
taken as each frame is made. Written beside make_frames' own files:

    <stem>.clean.png   the frame without its damage, 8-bit RGB (exact ground truth)
    <stem>.truth.npz   coverage (float32), category (uint8, index into CATEGORY_NAMES + 1, 0
                       none), true (coverage >= 0.5) and hole (true grown by 1 px, 4-connected)
    <stem>.true.png    the true mask as 8-bit gray (255 true), the map Pipeline::repair is given
    <stem>.hole.png    the hole as 8-bit gray, the mask every method fills
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "eval"))
sys.path.insert(0, os.path.join(HERE, "..", "train"))

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402
from scipy import ndimage  # noqa: E402

import make_frames  # noqa: E402
import synth  # noqa: E402

CATEGORY_NAMES = list(synth.CATEGORIES) + ["scanner-line"]
COVERAGE_TRUE = 0.5   # the detector's own target: a pixel it should mark


def watch_synthesis():
    """Wraps synth.make_frame so that every frame it makes leaves (frame, damage-free picture)
    in the returned list, in the order the frames are made."""
    made = []
    clean_of = {}
    make_frame, marks = synth.make_frame, synth._marks

    def watched_marks(label, owner, instances, img, clean, *rest):
        clean_of["clean"] = clean
        return marks(label, owner, instances, img, clean, *rest)

    def watched_make_frame(rng, lib, spec=synth.FrameSpec()):
        clean_of.clear()
        frame = make_frame(rng, lib, spec)
        # A frame without damage never reaches _marks: it is its own ground truth.
        made.append((frame, clean_of.get("clean", frame.image)))
        return frame

    synth._marks = watched_marks
    synth.make_frame = watched_make_frame
    return made


def category_plane(frame, hole):
    """The category of every hole pixel: its overlay's where it has one, else that of the
    nearest pixel an overlay covers (the grown rim)."""
    names = [CATEGORY_NAMES.index(inst.category) + 1 for inst in frame.instances]
    lut = np.array([0] + names, np.uint8)
    owned = lut[frame.owner.astype(np.int64) + 1]
    if not (owned > 0).any():
        return np.zeros(hole.shape, np.uint8)
    _, (iy, ix) = ndimage.distance_transform_edt(owned == 0, return_indices=True)
    nearest = owned[iy, ix]
    return np.where(hole, nearest, 0).astype(np.uint8)


def to8(img):
    return (img * 255 + 0.5).astype(np.uint8)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--clean", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--seed", required=True, type=int)
    ap.add_argument("--out", required=True)
    ap.add_argument("--size", type=int, default=640)
    ap.add_argument("--damaged", type=int, default=40)
    ap.add_argument("--split", choices=("train", "val"), default="train")
    args = ap.parse_args()

    made = watch_synthesis()
    sys.argv = [make_frames.__file__, "--clean", args.clean, "--artifacts", args.artifacts, "--seed",
                str(args.seed), "--out", args.out, "--size", str(args.size), "--damaged", str(args.damaged),
                "--clean-frames", "0", "--thin", "0", "--split", args.split]
    make_frames.main()

    with open(os.path.join(args.out, "manifest.json")) as fh:
        manifest = json.load(fh)
    if len(manifest["frames"]) != len(made):
        sys.exit(f"frames.py: make_frames wrote {len(manifest['frames'])} frames but made {len(made)}")
    cross = ndimage.generate_binary_structure(2, 1)
    for entry, (frame, clean) in zip(manifest["frames"], made):
        stem = os.path.join(args.out, entry["image"][:-4])
        # The frame as make_frames wrote it must be the frame watched.
        written = np.asarray(Image.open(stem + ".png").convert("RGB"))
        if not np.array_equal(written, to8(frame.image)):
            sys.exit(f"frames.py: {entry['image']} is not the frame the synthesis made")
        true = frame.label >= COVERAGE_TRUE
        hole = ndimage.binary_dilation(true, structure=cross)
        Image.fromarray(to8(np.clip(clean, 0, 1))).save(stem + ".clean.png")
        Image.fromarray(true.astype(np.uint8) * 255).save(stem + ".true.png")
        Image.fromarray(hole.astype(np.uint8) * 255).save(stem + ".hole.png")
        np.savez_compressed(stem + ".truth.npz", coverage=frame.label.astype(np.float32),
                            category=category_plane(frame, hole), true=true, hole=hole)
    manifest["repair"] = {"categories": CATEGORY_NAMES, "coverage_true": COVERAGE_TRUE, "hole_grow": 1}
    tmp = os.path.join(args.out, "manifest.json.tmp")
    with open(tmp, "w") as fh:
        json.dump(manifest, fh, indent=1)
    os.replace(tmp, os.path.join(args.out, "manifest.json"))
    print(f"frames.py: ground truth for {len(made)} frames in {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
