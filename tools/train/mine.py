#!/usr/bin/python3
"""Find the picture content a detector checkpoint mistakes for damage, for training to revisit.

Every photograph of the training split is scaled as training crops are (0.7x to 3x), toned,
given film grain and no damage, and run through the network; each group it marks there is a
false mark. Its place (photo, centre in photograph pixels, scale) goes to `mined.npz` in the
run's work folder, and from then on `mined_share` of the training crops are taken around such
places. The held-out photographs are never looked at.

    mine.py [checkpoint.pt] [--offset Z] [--scales S ...]   (default: the run's best checkpoint, offset 0)
"""

import argparse
import math
import os
import sys

import numpy as np
from PIL import Image
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synth  # noqa: E402
import validate  # noqa: E402

MINE_SEED = 66001
SCALES = (0.8, 1.3, 2.2)
TILE = 768


def logits_of(model, img, margin=48):
    """Logits of a whole picture, in tiles that overlap by `margin` (each keeps its centre);
    the picture is mirrored past its edges so that they look like more picture."""
    import torch
    h, w = img.shape[:2]
    core = TILE - 2 * margin
    H, W = math.ceil(h / core) * core, math.ceil(w / core) * core
    pad = np.pad(img, ((margin, H - h + margin), (margin, W - w + margin), (0, 0)), mode="reflect")
    out = np.zeros((H, W), np.float32)
    with torch.no_grad():
        for y in range(0, H, core):
            for x in range(0, W, core):
                t = torch.from_numpy(np.ascontiguousarray(pad[y:y + TILE, x:x + TILE].transpose(2, 0, 1))[None])
                out[y:y + core, x:x + core] = model.logits(t)[0, 0, margin:margin + core, margin:margin + core].numpy()
    return out[:h, :w]


def mine(model, offset=0.0, seed=MINE_SEED, scales=SCALES, log=print):
    lib = synth.Library("train", extra=True)
    spots = []
    for pi, photo in enumerate(lib.photos):
        for si, scale in enumerate(scales):
            rng = synth.frame_seed(seed, pi, si)
            h, w = photo.shape[:2]
            sw, sh = int(round(w * scale)), int(round(h * scale))
            img = np.asarray(Image.fromarray(photo).resize((sw, sh), Image.BICUBIC), np.float32) / 255.0
            img = synth._tone(rng, img)
            img, _ = synth._grain(rng, img)
            img = np.round(np.clip(img, 0, 1) * 255.0) / 255.0
            z = logits_of(model, img.astype(np.float32))
            lab, n = ndimage.label(z + offset >= 0.0)
            if n:
                for sl in ndimage.find_objects(lab):
                    cy = 0.5 * (sl[0].start + sl[0].stop) / scale
                    cx = 0.5 * (sl[1].start + sl[1].stop) / scale
                    spots.append((pi, cx, cy, scale))
        log(f"mined {lib.photo_names[pi]}: {len(spots)} places so far")
    return lib.photo_names, np.array(spots, np.float32).reshape(-1, 4)


def main():
    import torch
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("checkpoint", nargs="?", default=os.path.join(validate.run_dir(), "best.pt"))
    ap.add_argument("--offset", type=float, default=0.0, help="logit offset the marks are taken at")
    ap.add_argument("--out", default=os.path.join(validate.run_dir(), "mined.npz"))
    ap.add_argument("--threads", type=int, default=4)
    ap.add_argument("--scales", type=float, nargs="+", default=list(SCALES),
                    help="enlargements of the photographs to look at (fewer is quicker)")
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    model, ck = validate.load_model(args.checkpoint)
    model = model.to(memory_format=torch.contiguous_format)
    names, spots = mine(model, args.offset, scales=args.scales, log=lambda m: print(m, flush=True))
    tmp = args.out + ".tmp.npz"
    np.savez(tmp, photos=np.array(names), spots=spots, step=ck.get("step", 0), offset=args.offset)
    os.replace(tmp, args.out)
    print(f"{len(spots)} places from step {ck.get('step')} at offset {args.offset:+.1f} written to {args.out}")


if __name__ == "__main__":
    main()
