#!/usr/bin/python3
"""Make the evaluation frames: damaged, clean grainy and thin-content frames, written as PNG
pictures with label planes beside them, for quenby-eval.

The frames come from the trainer's own synthesis (tools/train/synth.py) on the held-out split
(photographs and overlays training never sees), with a seed of the caller's choosing that
must differ from every seed the trainer, its calibration and its validation use. `--split train`
makes them from the training split instead, for the verifier's training candidates
(tools/train/verifier.py); evaluation figures come only from the held-out split.

    make_frames.py --clean DIR --artifacts DIR --seed N --out DIR [--size 512]
                   [--damaged 48] [--clean-frames 64] [--thin 16] [--split val|train] [--recipe 1|2]

Written into --out:
    manifest.json             what was made: seed, size, split, photographs, one entry a frame
                              (with the overlay category of each of its mark codes)
    <kind>-NNNN.png           the frame, 8-bit RGB
    <kind>-NNNN.labels        its label planes (see write_labels)
"""

import argparse
import hashlib
import json
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TRAIN = os.path.join(HERE, "..", "train")
sys.path.insert(0, TRAIN)

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402
from scipy import ndimage  # noqa: E402

import calibrate  # noqa: E402
import synth  # noqa: E402
import validate  # noqa: E402

LABELS_MAGIC = b"QBEVLAB1"
FLAG_DAMAGE = 1     # label coverage at least 0.5: a pixel the detector should mark
FLAG_IGNORED = 2    # a particle too faint to stand out from picture and grain: not scored
FLAG_NEAR = 4       # within two pixels of any damage (coverage above 0.05)


def reserved_seeds():
    """Seeds whose frames training has seen or chosen its checkpoints and offset on."""
    with open(os.path.join(TRAIN, "detector.json")) as fh:
        train_seed = json.load(fh)["seed"]
    return {train_seed: "the training frames", calibrate.CAL_SEED: "the calibration frames",
            validate.VAL_SEED: "the validation frames that pick the best checkpoint"}


def plan(args):
    """The frame kinds, as the trainer's validation makes them, at the evaluation's size."""
    size, r = args.size, args.recipe
    return [("damaged", args.damaged, synth.FrameSpec(size=size, pad_edges=0.0, recipe=r)),
            ("clean", args.clean_frames, synth.FrameSpec(size=size, artifacts="none", hard_negatives=0.0, pad_edges=0.0,
                                                         recipe=r)),
            ("thin", args.thin, synth.FrameSpec(size=size, artifacts="none", hard_negatives=1.0, pad_edges=0.0, recipe=r))]


def write_labels(path, frame):
    """Label planes of one frame, little-endian:
        8 bytes  "QBEVLAB1"
        uint32   width, uint32 height
        int32    marks[height * width]: 0 none, -1 an ignored particle, else id * 8 + class
                 (class 1 under 3 px, 2 3-20 px, 3 over 20 px, 4 long hair), the trainer's marks
        uint8    flags[height * width]: FLAG_DAMAGE | FLAG_IGNORED | FLAG_NEAR
    """
    marks = validate._mark_map(frame).astype("<i4")
    h, w = marks.shape
    flags = np.zeros((h, w), np.uint8)
    flags[frame.label >= 0.5] |= FLAG_DAMAGE
    flags[frame.weight <= 0] |= FLAG_IGNORED
    flags[ndimage.binary_dilation(frame.label > 0.05, iterations=2)] |= FLAG_NEAR
    tmp = path + ".tmp"
    with open(tmp, "wb") as fh:
        fh.write(LABELS_MAGIC + struct.pack("<II", w, h))
        fh.write(marks.tobytes())
        fh.write(flags.tobytes())
    os.replace(tmp, path)
    return marks


def set_digest(folder, frames):
    """SHA-256 over every frame's pixels and label bytes in manifest order: two frame sets with
    the same digest are the same frames, whatever machine made them (figures on sets whose
    digests differ do not compare). The pixels, not the PNG bytes, which depend on zlib."""
    h = hashlib.sha256()
    for f in frames:
        with Image.open(os.path.join(folder, f["image"])) as im:
            h.update(np.asarray(im.convert("RGB")).tobytes())
        with open(os.path.join(folder, f["labels"]), "rb") as fh:
            h.update(fh.read())
    return h.hexdigest()[:16]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--clean", required=True, help="folder of clean photographs (PNG)")
    ap.add_argument("--artifacts", required=True, help="folder of artifact overlays, one sub-folder per category")
    ap.add_argument("--seed", required=True, type=int)
    ap.add_argument("--out", required=True)
    ap.add_argument("--size", type=int, default=validate.VAL_SIZE)
    ap.add_argument("--damaged", type=int, default=48)
    ap.add_argument("--clean-frames", type=int, default=64)
    ap.add_argument("--thin", type=int, default=16)
    ap.add_argument("--split", choices=("val", "train"), default="val")
    ap.add_argument("--recipe", type=int, choices=(1, 2), default=1,
                    help="1: the frames of every sitting's figures; 2: the third round's training mixture")
    args = ap.parse_args()

    reserved = reserved_seeds()
    if args.seed in reserved:
        sys.exit(f"make_frames: seed {args.seed} makes {reserved[args.seed]}; choose another")
    if args.seed < 0:
        sys.exit("make_frames: the seed must not be negative")
    if not 64 <= args.size <= 4096:
        sys.exit("make_frames: --size must be 64 to 4096")
    if min(args.damaged, args.clean_frames, args.thin) < 0:
        sys.exit("make_frames: frame counts must not be negative")
    for name, folder in (("--clean", args.clean), ("--artifacts", args.artifacts)):
        if not os.path.isdir(folder):
            sys.exit(f"make_frames: {name} {folder}: not a folder")
    missing = [c for c in synth.CATEGORIES if not os.path.isdir(os.path.join(args.artifacts, c))]
    if missing:
        sys.exit(f"make_frames: {args.artifacts} has no overlay folder {', '.join(missing)}")

    os.makedirs(args.out, exist_ok=True)
    # The synthesis reads <data>/clean and <data>/artifacts; give it those names over the
    # caller's folders without copying anything.
    with tempfile.TemporaryDirectory(prefix="quenby-eval-data-") as data:
        os.symlink(os.path.abspath(args.clean), os.path.join(data, "clean"))
        os.symlink(os.path.abspath(args.artifacts), os.path.join(data, "artifacts"))
        # the training recipe on the training split also takes the training-only photographs
        extra = args.split == "train" and args.recipe >= 2
        more = os.path.join(os.path.dirname(os.path.abspath(args.clean)), "clean-bsds500")
        if extra and os.path.isdir(more):
            os.symlink(more, os.path.join(data, "clean-bsds500"))
        lib = synth.Library(args.split, data_dir=data, extra=extra)
        if any(not lib.artifacts[c] for c in synth.CATEGORIES):
            empty = [c for c in synth.CATEGORIES if not lib.artifacts[c]]
            sys.exit(f"make_frames: no usable {args.split} overlay in {', '.join(empty)}")

        frames = []
        for kind, count, spec in plan(args):
            for i in range(count):
                rng = synth.frame_seed(args.seed, sum(kind.encode()), i)
                f = synth.make_frame(rng, lib, spec)
                stem = f"{kind}-{i:04d}"
                Image.fromarray((f.image * 255 + 0.5).astype(np.uint8)).save(os.path.join(args.out, stem + ".png"))
                marks = write_labels(os.path.join(args.out, stem + ".labels"), f)
                codes = np.unique(marks[marks > 0])
                frames.append({"kind": kind, "image": stem + ".png", "labels": stem + ".labels",
                               "polarity": f.polarity, "marks": int(len(codes)),
                               "categories": {str(int(c)): f.mark_categories[int(c) >> 3] for c in codes}})
                if sys.stderr.isatty():
                    print(f"\rframes: {len(frames)}", end="", file=sys.stderr, flush=True)
        print(f"\rmake_frames: {len(frames)} frames in {args.out}", file=sys.stderr)

    digest = set_digest(args.out, frames)
    print(f"make_frames: digest {digest}", file=sys.stderr)
    manifest = {"version": 1, "seed": args.seed, "size": args.size, "split": args.split, "recipe": args.recipe,
                "photos": lib.photo_names, "digest": digest, "frames": frames}
    tmp = os.path.join(args.out, "manifest.json.tmp")
    with open(tmp, "w") as fh:
        json.dump(manifest, fh, indent=1)
    os.replace(tmp, os.path.join(args.out, "manifest.json"))


if __name__ == "__main__":
    main()
