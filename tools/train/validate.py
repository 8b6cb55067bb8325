#!/usr/bin/python3
"""Measure the detector on the held-out split.

Frames are made from the validation photographs and overlays only, with a seed that
training never uses. Reports per-pixel precision/recall/F1 at 0.5, per-mark recall by
size class (a mark is found when at least half its pixels reach 0.5), false marks per
megapixel on artifact-free grainy frames (and separately on frames that only hold thin
picture content), and network time per megapixel on a 1024 tile.

    validate.py [checkpoint.pt]     (default: the trainer's last checkpoint)
"""

import argparse
import os
import sys
import time

import numpy as np
from scipy import ndimage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synth  # noqa: E402

VAL_SEED = 77001            # never used by training, whose streams start from its own seed
VAL_SIZE = 512
VAL_DAMAGED = 48
VAL_CLEAN = 32
VAL_THIN = 16
VAL_VERSION = 8             # bump when the synthesis changes, to rebuild the cached set

SIZE_CLASSES = ["<3 px", "3-20 px", ">20 px", "long hairs"]
IGNORED = synth.HIDDEN


def cache_dir():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "quenby-train")


def run_dir():
    """The work folder of the run the settings (detector.json) name."""
    import json
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "detector.json")) as fh:
        return os.path.join(cache_dir(), json.load(fh).get("run", "detector"))


def build_val_set(path=None, lib=None, seed=VAL_SEED, counts=(VAL_DAMAGED, VAL_CLEAN, VAL_THIN), size=VAL_SIZE):
    """The validation frames, made once and cached outside the repository."""
    path = path or os.path.join(cache_dir(), f"valset-v{VAL_VERSION}.npz")
    if os.path.exists(path):
        z = np.load(path, allow_pickle=True)
        return {k: z[k] for k in z.files}
    lib = lib or synth.Library("val")
    images, labels, weights, marks, kinds = [], [], [], [], []
    plan = [("damaged", counts[0], synth.FrameSpec(size=size, pad_edges=0.0)),
            ("clean", counts[1], synth.FrameSpec(size=size, artifacts="none", hard_negatives=0.0, pad_edges=0.0)),
            ("thin", counts[2], synth.FrameSpec(size=size, artifacts="none", hard_negatives=1.0, pad_edges=0.0))]
    for kind, n, spec in plan:
        for i in range(n):
            rng = synth.frame_seed(seed, sum(kind.encode()), i)
            f = synth.make_frame(rng, lib, spec)
            images.append((f.image * 255 + 0.5).astype(np.uint8))
            labels.append(f.label.astype(np.float16))
            weights.append(f.weight.astype(np.float16))
            marks.append(_mark_map(f))
            kinds.append(kind)
    out = {"images": np.stack(images), "labels": np.stack(labels), "weights": np.stack(weights),
           "marks": np.stack(marks), "kinds": np.array(kinds)}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp.npz"
    np.savez_compressed(tmp, **out)
    os.replace(tmp, path)
    return out


def _mark_map(f):
    """Ground-truth marks: id * 8 + size class (1..4) per pixel, 0 none, IGNORED for hidden ones
    (made with the frame, see synth._marks)."""
    return f.marks if f.marks is not None else np.zeros(f.label.shape, np.int32)


def predict(model, images, batch=4):
    import torch
    out = []
    with torch.no_grad():
        for i in range(0, len(images), batch):
            x = torch.from_numpy(images[i:i + batch]).float().div_(255).permute(0, 3, 1, 2)
            x = x.contiguous(memory_format=torch.channels_last)
            out.append(model(x)[:, 0].numpy())
    return np.concatenate(out)


def metrics(val, prob):
    kinds = val["kinds"]
    res = {}
    # per-pixel, on damaged frames, ignoring pixels of invisible particles
    d = kinds == "damaged"
    w = val["weights"][d].astype(np.float32) > 0
    gt = (val["labels"][d].astype(np.float32) >= 0.5) & w
    pr = (prob[d] >= 0.5) & w
    tp, fp, fn = float((gt & pr).sum()), float((~gt & pr).sum()), float((gt & ~pr).sum())
    res["pixel_precision"] = tp / max(1.0, tp + fp)
    res["pixel_recall"] = tp / max(1.0, tp + fn)
    res["pixel_f1"] = 2 * tp / max(1.0, 2 * tp + fp + fn)
    # per mark
    found = {c: 0 for c in SIZE_CLASSES}
    total = {c: 0 for c in SIZE_CLASSES}
    false_damaged = 0
    for mk, p, lbl in zip(val["marks"][d], prob[d], val["labels"][d]):
        hit = p >= 0.5
        ids = np.where(mk == IGNORED, 0, mk)
        flat = ids.ravel()
        keep = flat > 0
        uniq, inv = np.unique(flat[keep], return_inverse=True)
        if len(uniq):
            size = np.bincount(inv)
            cnt = np.bincount(inv, weights=hit.ravel()[keep])
            cls = uniq & 7
            for ci, cname in enumerate(SIZE_CLASSES, 1):
                sel = cls == ci
                found[cname] += int((cnt[sel] * 2 >= size[sel]).sum())
                total[cname] += int(sel.sum())
        # predicted marks touching no damage at all
        near = ndimage.binary_dilation(lbl.astype(np.float32) > 0.05, iterations=2)
        lab, n = ndimage.label(hit)
        if n:
            touch = ndimage.maximum(near, lab, index=np.arange(1, n + 1))
            false_damaged += int((np.asarray(touch) == 0).sum())
    for c in SIZE_CLASSES:
        res[f"recall {c}"] = found[c] / total[c] if total[c] else float("nan")
        res[f"marks {c}"] = total[c]
    big = sum(found[c] for c in SIZE_CLASSES[1:])
    res["recall >=3 px"] = big / max(1, sum(total[c] for c in SIZE_CLASSES[1:]))
    frame_mp = prob.shape[1] * prob.shape[2] / 1e6
    mp_d = d.sum() * frame_mp
    res["false marks/MP damaged"] = false_damaged / mp_d
    for kind in ("clean", "thin"):
        k = kinds == kind
        n = 0
        for p in prob[k]:
            n += ndimage.label(p >= 0.5)[1]     # 4-connected, as the engine groups marks
        res[f"false marks/MP {kind}"] = n / (k.sum() * frame_mp)
    return res


def tile_seconds(model, repeats=3):
    import torch
    x = torch.rand(1, 3, 1024, 1024).contiguous(memory_format=torch.channels_last)
    with torch.no_grad():
        model(x)
        t = time.time()
        for _ in range(repeats):
            model(x)
    return (time.time() - t) / repeats


def format_report(res):
    lines = [
        "pixels: precision %.3f  recall %.3f  F1 %.3f" % (res["pixel_precision"], res["pixel_recall"], res["pixel_f1"]),
        "mark recall: " + "  ".join("%s %.3f (%d)" % (c, res[f"recall {c}"], res[f"marks {c}"]) for c in SIZE_CLASSES),
        "mark recall >=3 px: %.3f" % res["recall >=3 px"],
        "false marks/MP: clean grainy %.2f  thin content %.2f  away from damage %.2f" % (
            res["false marks/MP clean"], res["false marks/MP thin"], res["false marks/MP damaged"]),
    ]
    if "tile_s" in res:
        lines.append("time: %.3f s per 1024 tile (%.3f s/MP, torch)" % (res["tile_s"], res["tile_s"] / 1.048576))
    return "\n".join(lines)


def score(res):
    """One figure to pick the best checkpoint: recall of marks of 3 px and more, less false marks."""
    return res["recall >=3 px"] - 0.05 * res["false marks/MP clean"] - 0.02 * res["false marks/MP thin"]


def load_model(path):
    import torch
    from model import build
    ck = torch.load(path, map_location="cpu")
    m = build(ck["settings"])
    # last.pt holds the network and its weight average; the average is what is validated,
    # snapshotted and shipped (snapshots and best.pt hold only it, as "model")
    state = ck.get("ema", ck["model"])
    m.load_state_dict({k: t.float() if t.is_floating_point() else t for k, t in state.items()})
    return m.eval().to(memory_format=torch.channels_last), ck


def main():
    import torch
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("checkpoint", nargs="?", default=os.path.join(run_dir(), "last.pt"))
    ap.add_argument("--threads", type=int, default=8)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    model, ck = load_model(args.checkpoint)
    val = build_val_set()
    prob = predict(model, val["images"])
    res = metrics(val, prob)
    res["tile_s"] = tile_seconds(model)
    print(f"checkpoint {args.checkpoint} (step {ck.get('step')})")
    print(format_report(res))


if __name__ == "__main__":
    main()
