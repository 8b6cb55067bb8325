#!/usr/bin/python3
"""Choose the logit offset of the shipped detector on calibration frames.

The frames come from the training split (photographs and overlays the validation never
sees) with their own seed, so the held-out figures stay honest. Prints the figures for a
range of offsets and the one with the best validation score.

    calibrate.py [checkpoint.pt [CLEAN,THIN]]   (CLEAN,THIN: a budget of false marks per MP)
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synth  # noqa: E402
import validate  # noqa: E402

CAL_SEED = 55001
OFFSETS = [-8.0, -7.0, -6.0, -5.0, -4.5, -4.0, -3.5, -3.0, -2.5, -2.0, -1.5, -1.0, -0.5, 0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0]


CAL_SIZE = 1024             # the evaluation's frames: the trade-off depends on the frame size
CAL_COUNTS = (16, 24, 8)    # damaged, clean, thin


def calibration_set():
    path = os.path.join(validate.cache_dir(), f"calset-v{validate.VAL_VERSION}-{CAL_SIZE}.npz")
    return validate.build_val_set(path, lib=synth.Library("train"), seed=CAL_SEED, counts=CAL_COUNTS, size=CAL_SIZE)


def logits(model, images, batch=4):
    import torch
    out = []
    with torch.no_grad():
        for i in range(0, len(images), batch):
            x = torch.from_numpy(images[i:i + batch]).float().div_(255).permute(0, 3, 1, 2)
            out.append(model.logits(x.contiguous(memory_format=torch.channels_last))[:, 0].numpy())
    return np.concatenate(out)


def choose(model, verbose=True, budget=None):
    """The offset of the best validation score; with `budget` (false marks per MP on clean and on
    thin-content frames), the one that finds the most marks of 3 px and more within it (the
    score's choice when none is)."""
    cal = calibration_set()
    z = logits(model, cal["images"])
    best, within = None, None
    offsets = OFFSETS if budget is None else sorted(set(OFFSETS) | {x / 4 for x in range(-24, 9)})
    for off in offsets:
        res = validate.metrics(cal, 1 / (1 + np.exp(-(z + off))))
        sc = validate.score(res)
        if verbose:
            print("offset %+.2f score %.3f  recall>=3 %.3f  <3 %.3f  hairs %.3f  false/MP clean %.2f thin %.2f" % (
                off, sc, res["recall >=3 px"], res["recall <3 px"], res["recall long hairs"],
                res["false marks/MP clean"], res["false marks/MP thin"]), flush=True)
        if best is None or sc > best[1]:
            best = (off, sc)
        if budget is not None and res["false marks/MP clean"] <= budget[0] and res["false marks/MP thin"] <= budget[1]:
            if within is None or res["recall >=3 px"] > within[1]:
                within = (off, res["recall >=3 px"])
    return (within or best)[0]


if __name__ == "__main__":
    import torch
    torch.set_num_threads(8)
    m, ck = validate.load_model(sys.argv[1] if len(sys.argv) > 1 else os.path.join(validate.run_dir(), "best.pt"))
    budget = [float(v) for v in sys.argv[2].split(",")] if len(sys.argv) > 2 else None
    print("chosen offset %+.2f" % choose(m, budget=budget))
