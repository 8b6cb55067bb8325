#!/usr/bin/python3
"""Train the dust detector on synthetic frames and export DustDetector.onnx.

Checkpoints and the log live outside the repository (see --work); running again resumes
from the last checkpoint. Settings come from detector.json beside this script.

    train.py                 train (resuming), validating now and then
    train.py --export-only   export the best checkpoint and stop
"""

import argparse
import json
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

import synth  # noqa: E402
import validate  # noqa: E402
from model import build, parameter_count, shape_of  # noqa: E402
from scipy import ndimage  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
EXPORT = os.path.join(REPO, "Resources", "models", "onnx", "DustDetector.onnx")


def log(msg):
    line = time.strftime("%Y-%m-%d %H:%M:%S ") + msg
    print(line, flush=True)


def mark_weights(label, weight, ref, most):
    """Extra weight of each visible mark's pixels, larger for small marks: a mark counts as
    found by its own pixels, so a 3-pixel speck must matter as much as a long hair does."""
    out = np.ones(label.shape, np.float32)
    core = (label >= 0.5) & (weight > 0)
    lab, n = ndimage.label(core, structure=np.ones((3, 3)))
    if n:
        area = np.bincount(lab.ravel())[1:].astype(np.float32)
        gain = np.clip(np.sqrt(ref / area), 1.0, most)
        out[core] = gain[lab[core] - 1]
    return out


class Frames(torch.utils.data.IterableDataset):
    """Endless batches of training frames; the stream is fixed by seed and starting step."""

    def __init__(self, lib, settings, start_step, mined=None):
        self.lib, self.s, self.start, self.mined = lib, settings, start_step, mined

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid, nw = (info.id, info.num_workers) if info else (0, 1)
        step = self.start + wid
        s = self.s
        while True:
            # thin picture content comes in gradually: met at full strength from the
            # start it teaches the network to mark nothing at all
            a, b = s["hard_negative_ramp"]
            ramp = min(1.0, max(0.0, (step - a) / max(1, b - a)))
            mined = self.mined if self.mined is not None and step >= s.get("mined_from", 0) else None
            spec = synth.FrameSpec(size=s["crop"], hard_negatives=0.1 + (s["hard_negatives"] - 0.1) * ramp,
                                   mined=mined, mined_share=s.get("mined_share", 0.0))
            rng = synth.frame_seed(s["seed"], step)
            frames = [synth.make_frame(rng, self.lib, spec) for _ in range(s["batch"])]
            x = np.stack([f.image for f in frames]).transpose(0, 3, 1, 2)
            y = np.stack([f.label for f in frames])[:, None]
            w = np.stack([f.weight for f in frames])
            w = np.where(w > 1, s.get("hard_negative_weight", synth.HARD_NEGATIVE_WEIGHT), w).astype(np.float32)
            m = np.stack([mark_weights(f.label, f.weight, s.get("mark_weight_ref", 0.0), s.get("mark_weight_max", 1.0))
                          for f in frames]) if s.get("mark_weight_ref") else np.ones_like(w)
            yield (torch.from_numpy(np.ascontiguousarray(x)), torch.from_numpy(y),
                   torch.from_numpy(w[:, None]), torch.from_numpy(m[:, None]))
            step += nw


def lr_at(step, s):
    """Warm-up, then a cosine to `lr_min`. A warm restart (`restart_at`, `restart_lr`) starts a
    second cosine there that ends at `schedule_steps`, so a finished run can train on."""
    if step < s["warmup_steps"]:
        return s["lr"] * (step + 1) / s["warmup_steps"]
    start, top, end = s["warmup_steps"], s["lr"], s["schedule_steps"]
    if s.get("restart_at") and step >= s["restart_at"]:
        start, top = s["restart_at"], s["restart_lr"]
    elif s.get("restart_at"):
        end = s["restart_at"]
    t = min(1.0, (step - start) / max(1, end - start))
    return s["lr_min"] + 0.5 * (top - s["lr_min"]) * (1 + math.cos(math.pi * t))


def pos_weight_at(step, s):
    """Extra weight of damage pixels: strong early to leave the all-clean answer quickly,
    down to `pos_weight_end` by the end of the schedule."""
    t = min(1.0, step / max(1, s.get("restart_at") or s["schedule_steps"]))
    end = s.get("pos_weight_end", 1.0)
    return s["pos_weight"] + (end - s["pos_weight"]) * t


def loss_fn(logits, y, w, mw, s, step):
    """Weighted cross-entropy, focal when `focal_gamma` > 0 (the pixels near the decision
    matter, the millions of plain picture pixels hardly), plus an optional soft dice."""
    pos = y >= 0.5
    w = w * torch.where(pos, pos_weight_at(step, s) * mw, torch.ones_like(mw))
    bce = F.binary_cross_entropy_with_logits(logits, y, reduction="none")
    g = s.get("focal_gamma", 0.0)
    if g:
        p = torch.sigmoid(logits)
        bce = bce * (y - p).abs().pow(g) * (2.0 ** g)
    main = (w * bce).sum() / w.sum().clamp_min(1)
    d = torch.zeros(())
    if s.get("dice_weight", 0):
        p = torch.sigmoid(logits) * (w > 0)
        yy = y * (w > 0)
        d = 1 - (2 * (p * yy).sum() + 1) / (p.sum() + yy.sum() + 1)
    return main + s.get("dice_weight", 0) * d, main.item(), d.item()


def save_atomic(obj, path):
    tmp = path + ".tmp"
    torch.save(obj, tmp)
    os.replace(tmp, path)


def export_onnx(model, path):
    """Export with the bridge's tensor names and fixed 1024 tile shape, then check it."""
    import onnx
    model = model.eval().to(memory_format=torch.contiguous_format)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    x = torch.rand(1, 3, 1024, 1024)
    torch.onnx.export(model, x, tmp, input_names=["image"], output_names=["probability"],
                      opset_version=13, do_constant_folding=True)
    m = onnx.load(tmp)
    onnx.checker.check_model(m)
    io = [(v.name, [d.dim_value for d in v.type.tensor_type.shape.dim], v.type.tensor_type.elem_type)
          for v in list(m.graph.input) + list(m.graph.output)]
    assert io == [("image", [1, 3, 1024, 1024], 1), ("probability", [1, 1, 1024, 1024], 1)], io
    import onnx_check
    diff = onnx_check.compare(tmp, model)
    if diff > 1e-4:
        raise SystemExit(f"exported graph differs from the network by {diff:.2e}")
    os.replace(tmp, path)
    return os.path.getsize(path), diff


def work_dir(s):
    return os.path.join(validate.cache_dir(), s.get("run", "detector"))


def load_mined(path):
    """The mined places of mine.py, or None when there are none yet."""
    if not path or not os.path.exists(path):
        return None
    z = np.load(path)
    lib_names = synth.Library("train").photo_names
    if list(z["photos"]) != list(lib_names):
        raise SystemExit(f"{path} was mined on another photograph split; run mine.py again")
    return z["spots"].astype(np.float64)


def validate_offsets(model, val, offsets):
    """Held-out figures at each logit offset; the best score picks the checkpoint."""
    import calibrate
    z = calibrate.logits(model, val["images"])
    out = []
    for off in offsets:
        res = validate.metrics(val, 1 / (1 + np.exp(-(z + off))))
        out.append((validate.score(res), off, res))
    return max(out, key=lambda t: t[0]), out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--settings", default=os.path.join(HERE, "detector.json"))
    ap.add_argument("--work", default=None, help="work folder (default: the settings' run under the cache)")
    ap.add_argument("--steps", type=int, default=0, help="stop after this many steps in total (0: the schedule's end)")
    ap.add_argument("--export-only", action="store_true")
    ap.add_argument("--checkpoint", default=None, help="with --export-only: export this checkpoint, not best.pt")
    ap.add_argument("--export", default=EXPORT)
    ap.add_argument("--offset", type=float, default=None,
                    help="logit offset of the exported network (default: chosen by calibrate.py)")
    args = ap.parse_args()

    with open(args.settings) as fh:
        s = json.load(fh)
    torch.set_num_threads(s["torch_threads"])
    torch.manual_seed(s["seed"])
    work = args.work or work_dir(s)
    os.makedirs(work, exist_ok=True)
    last = os.path.join(work, "last.pt")
    best = os.path.join(work, "best.pt")

    if args.export_only:
        src = args.checkpoint or (best if os.path.exists(best) else last)
        m, ck = validate.load_model(src)
        if args.offset is None:
            import calibrate
            args.offset = calibrate.choose(m)
        m.logit_offset = args.offset
        val = validate.build_val_set()
        res = validate.metrics(val, validate.predict(m, val["images"]))
        res["tile_s"] = validate.tile_seconds(m)
        log(f"held-out figures of {src} (step {ck['step']}, logit offset {args.offset:+.2f}):\n" + validate.format_report(res))
        size, diff = export_onnx(m, args.export)
        log(f"exported {src} (step {ck['step']}) to {args.export}: {size} bytes, "
            f"largest difference from the torch network {diff:.1e}")
        return

    # plain NCHW: channels-last is slower for this network's training on this torch
    model = build(s)
    opt = torch.optim.AdamW(model.parameters(), lr=s["lr"], weight_decay=s["weight_decay"], foreach=True)
    step, best_score = 0, -1e9
    if os.path.exists(last):
        ck = torch.load(last, map_location="cpu")
        if shape_of(ck["settings"]) != shape_of(s):
            raise SystemExit(f"{last} holds a network of shape {shape_of(ck['settings'])}; "
                             f"set another \"run\" in the settings to train {shape_of(s)}")
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step, best_score = ck["step"], ck.get("best_score", -1e9)
        log(f"resumed from {last} at step {step}")
    end = args.steps or s["schedule_steps"]
    if step >= end:
        log(f"the schedule ends at step {end}; raise schedule_steps in {args.settings} to train on")
        return

    mined_path = os.path.join(work, "mined.npz")
    mined = load_mined(mined_path)
    log(f"network {shape_of(s)}: {parameter_count(model)} weights; settings {json.dumps(s)}")
    if mined is not None:
        log(f"{len(mined)} mined places from {mined_path}, {s.get('mined_share', 0):.0%} of photograph crops from step {s.get('mined_from', 0)}")
    lib = synth.Library("train")
    val = validate.build_val_set()
    log(f"train photos {len(lib.photos)}, validation frames {len(val['images'])}")
    loader = torch.utils.data.DataLoader(Frames(lib, s, step, mined), batch_size=None,
                                         num_workers=s["data_workers"], prefetch_factor=4,
                                         persistent_workers=True)
    model.train()
    params = [p for p in model.parameters() if p.requires_grad]
    t0, seen, acc, wait = time.time(), 0, [0.0, 0.0, 0.0], 0.0
    tw = time.time()
    for x, y, w, mw in loader:
        wait += time.time() - tw
        for g in opt.param_groups:
            g["lr"] = lr_at(step, s)
        logits = model.logits(x)
        loss, b, d = loss_fn(logits, y, w, mw, s, step)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        if s.get("clip_grad"):
            torch.nn.utils.clip_grad_norm_(params, s["clip_grad"])
        opt.step()
        step += 1
        seen += 1
        acc[0] += loss.item(); acc[1] += b; acc[2] += d
        if step % 50 == 0:
            dt = (time.time() - t0) / seen
            log(f"step {step} loss {acc[0] / seen:.4f} main {acc[1] / seen:.4f} dice {acc[2] / seen:.4f} "
                f"lr {lr_at(step, s):.2e} {dt:.2f} s/step ({wait / seen:.2f} waiting for frames)")
            t0, seen, acc, wait = time.time(), 0, [0.0, 0.0, 0.0], 0.0
        if step % s["validate_every"] == 0 or step >= end:
            model.eval()
            (sc, off, res), _ = validate_offsets(model, val, s.get("validate_offsets", [0.0]))
            model.train()
            log(f"validation at step {step} (score {sc:.3f} at logit offset {off:+.1f}):\n" + validate.format_report(res))
            if sc > best_score:
                best_score = sc
                save_atomic({"model": model.state_dict(), "step": step, "settings": s, "validation": res,
                             "offset": off}, best)
                log(f"new best at step {step}")
        if s.get("snapshot_every") and step % s["snapshot_every"] == 0:
            save_atomic({"model": model.state_dict(), "step": step, "settings": s}, os.path.join(work, f"step-{step:06d}.pt"))
        if step % s["checkpoint_every"] == 0 or step >= end:
            save_atomic({"model": model.state_dict(), "opt": opt.state_dict(), "step": step,
                         "settings": s, "best_score": best_score}, last)
        if step >= end:
            log(f"reached step {end}")
            break
        tw = time.time()


if __name__ == "__main__":
    main()
