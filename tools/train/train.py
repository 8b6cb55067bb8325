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
from model import DustDetector, parameter_count  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
EXPORT = os.path.join(REPO, "Resources", "models", "onnx", "DustDetector.onnx")


def log(msg):
    line = time.strftime("%Y-%m-%d %H:%M:%S ") + msg
    print(line, flush=True)


class Frames(torch.utils.data.IterableDataset):
    """Endless batches of training frames; the stream is fixed by seed and starting step."""

    def __init__(self, lib, settings, start_step):
        self.lib, self.s, self.start = lib, settings, start_step

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid, nw = (info.id, info.num_workers) if info else (0, 1)
        step = self.start + wid
        while True:
            # thin picture content comes in gradually: met at full strength from the
            # start it teaches the network to mark nothing at all
            a, b = self.s["hard_negative_ramp"]
            ramp = min(1.0, max(0.0, (step - a) / max(1, b - a)))
            spec = synth.FrameSpec(size=self.s["crop"], hard_negatives=0.1 + (self.s["hard_negatives"] - 0.1) * ramp)
            rng = synth.frame_seed(self.s["seed"], step)
            frames = [synth.make_frame(rng, self.lib, spec) for _ in range(self.s["batch"])]
            x = np.stack([f.image for f in frames]).transpose(0, 3, 1, 2)
            y = np.stack([f.label for f in frames])[:, None]
            w = np.stack([f.weight for f in frames])[:, None]
            yield torch.from_numpy(np.ascontiguousarray(x)), torch.from_numpy(y), torch.from_numpy(w)
            step += nw


def lr_at(step, s):
    if step < s["warmup_steps"]:
        return s["lr"] * (step + 1) / s["warmup_steps"]
    t = min(1.0, (step - s["warmup_steps"]) / max(1, s["schedule_steps"] - s["warmup_steps"]))
    return s["lr_min"] + 0.5 * (s["lr"] - s["lr_min"]) * (1 + math.cos(math.pi * t))


def pos_weight_at(step, s):
    """Extra weight of damage pixels: strong early to leave the all-clean answer quickly,
    back to 1 by the end of the schedule so that 0.5 stays a calibrated level."""
    t = min(1.0, step / max(1, s["schedule_steps"]))
    return s["pos_weight"] + (1.0 - s["pos_weight"]) * t


def loss_fn(logits, y, w, s, step):
    w = w * (1 + (pos_weight_at(step, s) - 1) * (y >= 0.5))
    bce = F.binary_cross_entropy_with_logits(logits, y, weight=w, reduction="sum") / w.sum().clamp_min(1)
    p = torch.sigmoid(logits) * (w > 0)
    yy = y * (w > 0)
    dice = 1 - (2 * (p * yy).sum() + 1) / (p.sum() + yy.sum() + 1)
    return bce + s["dice_weight"] * dice, bce.item(), dice.item()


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


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--settings", default=os.path.join(HERE, "detector.json"))
    ap.add_argument("--work", default=os.path.join(validate.cache_dir(), "detector"))
    ap.add_argument("--steps", type=int, default=0, help="stop after this many steps in total (0: never)")
    ap.add_argument("--export-only", action="store_true")
    ap.add_argument("--export", default=EXPORT)
    ap.add_argument("--offset", type=float, default=None,
                    help="logit offset of the exported network (default: chosen by calibrate.py)")
    args = ap.parse_args()

    with open(args.settings) as fh:
        s = json.load(fh)
    torch.set_num_threads(s["torch_threads"])
    torch.manual_seed(s["seed"])
    os.makedirs(args.work, exist_ok=True)
    last = os.path.join(args.work, "last.pt")
    best = os.path.join(args.work, "best.pt")

    model = DustDetector(s["widths"]).to(memory_format=torch.channels_last)
    opt = torch.optim.AdamW(model.parameters(), lr=s["lr"], weight_decay=s["weight_decay"])
    step, best_score = 0, -1e9
    if os.path.exists(last):
        ck = torch.load(last, map_location="cpu")
        if list(ck["settings"]["widths"]) != list(s["widths"]):
            raise SystemExit(f"{last} holds a network of widths {ck['settings']['widths']}; "
                             f"move it away to train widths {s['widths']}")
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        step, best_score = ck["step"], ck.get("best_score", -1e9)
        log(f"resumed from {last} at step {step}")

    if args.export_only:
        src = best if os.path.exists(best) else last
        m, ck = validate.load_model(src)
        if args.offset is None:
            import calibrate
            args.offset = calibrate.choose(m)
        m.logit_offset = args.offset
        res = validate.metrics(validate.build_val_set(), validate.predict(m, validate.build_val_set()["images"]))
        res["tile_s"] = validate.tile_seconds(m)
        log(f"held-out figures of {src} (step {ck['step']}, logit offset {args.offset:+.1f}):\n" + validate.format_report(res))
        size, diff = export_onnx(m, args.export)
        log(f"exported {src} (step {ck['step']}) to {args.export}: {size} bytes, "
            f"largest difference from the torch network {diff:.1e}")
        return

    log(f"network widths {s['widths']}: {parameter_count(model)} weights; settings {json.dumps(s)}")
    lib = synth.Library("train")
    val = validate.build_val_set()
    log(f"train photos {len(lib.photos)}, validation frames {len(val['images'])}")
    loader = torch.utils.data.DataLoader(Frames(lib, s, step), batch_size=None,
                                         num_workers=s["data_workers"], prefetch_factor=4,
                                         persistent_workers=True)
    model.train()
    t0, seen, acc = time.time(), 0, [0.0, 0.0, 0.0]
    for x, y, w in loader:
        for g in opt.param_groups:
            g["lr"] = lr_at(step, s)
        x = x.contiguous(memory_format=torch.channels_last)
        logits = model.logits(x)
        loss, b, d = loss_fn(logits, y, w, s, step)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        opt.step()
        step += 1
        seen += 1
        acc[0] += loss.item(); acc[1] += b; acc[2] += d
        if step % 50 == 0:
            dt = (time.time() - t0) / seen
            log(f"step {step} loss {acc[0] / seen:.4f} bce {acc[1] / seen:.4f} dice {acc[2] / seen:.4f} "
                f"lr {lr_at(step, s):.2e} {dt:.2f} s/step")
            t0, seen, acc = time.time(), 0, [0.0, 0.0, 0.0]
        if step % s["validate_every"] == 0:
            model.eval()
            res = validate.metrics(val, validate.predict(model, val["images"]))
            model.train()
            sc = validate.score(res)
            log(f"validation at step {step} (score {sc:.3f}):\n" + validate.format_report(res))
            if sc > best_score:
                best_score = sc
                save_atomic({"model": model.state_dict(), "step": step, "settings": s, "validation": res}, best)
                log(f"new best at step {step}")
        if step % s["checkpoint_every"] == 0 or (args.steps and step >= args.steps):
            save_atomic({"model": model.state_dict(), "opt": opt.state_dict(), "step": step,
                         "settings": s, "best_score": best_score}, last)
        if args.steps and step >= args.steps:
            break


if __name__ == "__main__":
    main()
