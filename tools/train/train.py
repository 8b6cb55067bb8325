#!/usr/bin/python3
"""Train the dust detector on synthetic frames and export DustDetector.onnx.

Checkpoints and the log live outside the repository (see --work); running again resumes
from the last checkpoint. Settings come from detector.json beside this script.

    train.py                 train (resuming), validating now and then
    train.py --export-only   export the best checkpoint and stop
"""

import argparse
import copy
import json
import math
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import numpy as np  # noqa: E402
import torch  # noqa: E402
import torch.nn.functional as F  # noqa: E402

import synth  # noqa: E402
import validate  # noqa: E402
from model import build, grow, parameter_count, shape_of  # noqa: E402
from scipy import ndimage  # noqa: E402

REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
EXPORT = os.path.join(REPO, "Resources", "models", "onnx", "DustDetector.onnx")
WEIGHTS = os.path.join(HERE, "weights", "detector.pt")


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


WEIGHT_SCALE = 32.0   # pool weights are stored as uint8 codes of weight * WEIGHT_SCALE


class FrameStream(torch.utils.data.IterableDataset):
    """Endless single frames for the pool, each worker its own stream, fixed by the seed, the
    step the sitting started at and the worker's number. `step` is shared with the trainer
    so that thin picture content can come in gradually (`hard_negative_ramp`)."""

    def __init__(self, lib, settings, start_step, step, mined=None):
        self.lib, self.s, self.start, self.step, self.mined = lib, settings, start_step, step, mined

    def __iter__(self):
        info = torch.utils.data.get_worker_info()
        wid = info.id if info else 0
        s = self.s
        size = s.get("pool_frame", s["crop"])
        hnw = s.get("hard_negative_weight", synth.HARD_NEGATIVE_WEIGHT)
        i = 0
        while True:
            step = self.step.value
            # thin picture content comes in gradually: met at full strength from the
            # start it teaches the network to mark nothing at all
            a, b = s["hard_negative_ramp"]
            ramp = min(1.0, max(0.0, (step - a) / max(1, b - a)))
            mined = self.mined if self.mined is not None and step >= s.get("mined_from", 0) else None
            hn = 0.1 + (s["hard_negatives"] - 0.1) * ramp
            rng = synth.frame_seed(s["seed"], self.start, wid, i)
            if rng.random() < s.get("recipe1_share", 0.0):
                # the first sittings' frames too: the held-out figures are taken on them
                spec = synth.FrameSpec(size=size, hard_negatives=hn, mined=mined, mined_share=s.get("mined_share", 0.0),
                                       boost=s.get("category_boost"), beads=s.get("beads", 0.0))
            else:
                spec = synth.training_spec(size, hard_negatives=hn, mined=mined, mined_share=s.get("mined_share", 0.0),
                                           boost=s.get("category_boost"), beads=s.get("beads", 0.0),
                                           negative_share=s.get("negative_share"), grain_over=s.get("grain_over", 0.0),
                                           jpeg=s.get("jpeg", 0.0), small_specks=s.get("small_specks", 0.0),
                                           mixed_tones=s.get("mixed_tones", 0.0), crisp=s.get("crisp", 0.0),
                                           native_scale=s.get("native_scale", 0.0), sizes=s.get("sizes"),
                                           visible_spread=s.get("visible_spread"))
            f = synth.make_frame(rng, self.lib, spec)
            i += 1
            w = np.where(f.weight > 1, hnw, f.weight)
            if s.get("mark_weight_ref"):
                w = np.where(f.label >= 0.5, w * mark_weights(f.label, f.weight, s["mark_weight_ref"],
                                                              s.get("mark_weight_max", 1.0)), w)
            label = f.label
            if s.get("hard_labels"):
                # A mark's core (coverage of 0.5 and more) is damage outright and its soft rim is
                # left out: against the coverage itself a hair one or two pixels wide, whose core
                # is 0.5 to 0.8 covered, could never be marked with confidence.
                rim = (label >= s.get("rim_low", 0.1)) & (label < 0.5)
                w = np.where(rim, 0.0, w)
                label = (label >= 0.5).astype(np.float32)
            yield (torch.from_numpy(np.ascontiguousarray((f.image * 255 + 0.5).astype(np.uint8).transpose(2, 0, 1))),
                   torch.from_numpy((label * 255 + 0.5).astype(np.uint8)[None]),
                   torch.from_numpy(np.clip(w * WEIGHT_SCALE + 0.5, 0, 255).astype(np.uint8)[None]))


class Pool:
    """Frames made in the background, each drawn for several batches (a random crop, turned
    and mirrored) while newer ones replace the oldest: the network learns as fast as it can
    without waiting for the synthesis, which is slower than a training step."""

    def __init__(self, capacity, size, start=200, reuse=0.0):
        self.img = torch.zeros(capacity, 3, size, size, dtype=torch.uint8)
        self.lab = torch.zeros(capacity, 1, size, size, dtype=torch.uint8)
        self.w = torch.zeros(capacity, 1, size, size, dtype=torch.uint8)
        self.capacity, self.size = capacity, size
        # past the first `start` frames, make no more than one a `reuse` draws: the synthesis
        # shares the processors with the training it feeds
        self.start, self.reuse = start, reuse
        self.count, self.made, self.drawn = 0, 0, 0
        self.lock = threading.Lock()
        self.error = None

    def feed(self, loader):
        try:
            for img, lab, w in loader:
                while self.reuse and self.made >= self.start + self.drawn / self.reuse:
                    time.sleep(0.05)
                with self.lock:
                    k = self.made % self.capacity
                    self.img[k], self.lab[k], self.w[k] = img, lab, w
                    self.made += 1
                    self.count = min(self.capacity, self.count + 1)
        except Exception as e:   # noqa: BLE001 - reported by the trainer's thread
            self.error = e

    def wait(self, n):
        while self.count < n:
            if self.error:
                raise self.error
            time.sleep(0.5)

    def batch(self, rng, n, crop):
        with self.lock:
            idx = rng.integers(self.count, size=n)
            xs, ys, ws = [], [], []
            for k in idx:
                oy, ox = rng.integers(self.size - crop + 1, size=2)
                sl = (slice(None), slice(oy, oy + crop), slice(ox, ox + crop))
                xs.append(self.img[k][sl]); ys.append(self.lab[k][sl]); ws.append(self.w[k][sl])
            self.drawn += n
        out = []
        for t in (torch.stack(xs), torch.stack(ys), torch.stack(ws)):
            out.append(t)
        # the eight turns and mirrors, one per frame
        x, y, w = out
        for j in range(n):
            r, f = int(rng.integers(4)), bool(rng.integers(2))
            for t in (x, y, w):
                v = t[j]
                if f:
                    v = v.flip(2)
                if r:
                    v = torch.rot90(v, r, (1, 2))
                t[j] = v
        return (x.float().div_(255), y.float().div_(255), w.float().div_(WEIGHT_SCALE))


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


def loss_fn(logits, y, w, s, step):
    """Weighted cross-entropy, focal when `focal_gamma` > 0 (the pixels near the decision
    matter, the millions of plain picture pixels hardly), plus an optional soft dice. `w`
    holds the small marks' extra weight already (mark_weights)."""
    pos = y >= 0.5
    w = w * torch.where(pos, pos_weight_at(step, s), 1.0)
    bce = F.binary_cross_entropy_with_logits(logits, y, reduction="none")
    g = s.get("focal_gamma", 0.0)
    if g:
        p = torch.sigmoid(logits)
        bce = bce * (y - p).abs().pow(g) * (2.0 ** g)
    main = (w * bce).sum() / w.sum().clamp_min(1)
    k = s.get("neg_topk", 0.0)
    if k:
        # the strongest answers on picture content away from damage are the false marks:
        # weigh the worst `neg_topk` of those pixels again
        away = (F.max_pool2d(y, 5, 1, 2) < 0.5) & (w > 0)
        worst = bce[away]
        n = max(1, int(k * worst.numel()))
        main = main + s.get("neg_topk_weight", 1.0) * worst.topk(n).values.mean()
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
    import split_detector
    check_growth(model.grow_odds, model.grow_steps)
    steps = split_detector.find_stages(m)["steps"]
    if steps != model.grow_steps:
        raise SystemExit(f"exported graph grows marks {steps} px, the network {model.grow_steps} px")
    os.replace(tmp, path)
    # The body and tail the application runs, with the stages around them in C++.
    split_detector.split(path)
    return os.path.getsize(path), diff


def check_growth(odds, steps):
    """The growth reaches pixels at 1/`odds` of a mark's odds; `odds` of 1 or less would
    switch it off without a word (0.001 meant as 1/1000 exported no growth at all)."""
    if steps and odds <= 1:
        raise SystemExit(f"growth odds {odds:g}: give N of 1/N (1000 for 1/1000), or 0 steps for no growth")


def work_dir(s):
    return os.path.join(validate.cache_dir(), s.get("run", "detector"))


def load_mined(path):
    """The mined places of mine.py, or None when there are none yet."""
    if not path or not os.path.exists(path):
        return None
    z = np.load(path)
    lib_names = synth.Library("train", extra=True).photo_names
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
    ap.add_argument("--start", default=None, help="a run without checkpoints starts from this one (grown when smaller)")
    ap.add_argument("--save-weights", nargs="?", const="", default=None, metavar="CHECKPOINT",
                    help="write the run's best (or this) checkpoint in half precision to weights/detector.pt and stop")
    ap.add_argument("--grow-odds", type=float, default=None, help="with --export-only: the growth's odds (default: grow_odds)")
    ap.add_argument("--grow-steps", type=int, default=None, help="with --export-only: the growth's reach in pixels (default: grow_steps)")
    ap.add_argument("--spread", type=float, default=None,
                    help="with --export-only: the factor on the grown logits; below 1 widens the slider's span, above 1 narrows it (default: logit_scale, 1)")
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

    if args.save_weights is not None:
        src = args.save_weights or (best if os.path.exists(best) else last)
        log(f"wrote {save_weights(src)} from {src}")
        return
    if args.start:
        s["start"] = args.start

    if args.export_only:
        src = args.checkpoint or (best if os.path.exists(best) else last)
        m, ck = validate.load_model(src)
        if args.offset is None:
            import calibrate
            args.offset = calibrate.choose(m, budget=s.get("calibration_budget"))
        m.logit_offset = args.offset
        m.grow_odds = s.get("grow_odds", 0.0) if args.grow_odds is None else args.grow_odds
        m.grow_steps = s.get("grow_steps", 0) if args.grow_steps is None else args.grow_steps
        check_growth(m.grow_odds, m.grow_steps)
        m.logit_scale = s.get("logit_scale", 1.0) if args.spread is None else args.spread
        if not 0 < m.logit_scale <= 4:
            raise SystemExit(f"the map's spread must be above 0 and at most 4, not {m.logit_scale:g}")
        val = validate.build_val_set()
        res = validate.metrics(val, validate.predict(m, val["images"]))
        res["tile_s"] = validate.tile_seconds(m)
        log(f"held-out figures of {src} (step {ck['step']}, logit offset {args.offset:+.2f}, growth {m.grow_steps} px "
            f"at odds 1/{m.grow_odds:g}, spread {m.logit_scale:g}):\n" + validate.format_report(res))
        size, diff = export_onnx(m, args.export)
        log(f"exported {src} (step {ck['step']}) to {args.export}: {size} bytes, "
            f"largest difference from the torch network {diff:.1e}")
        return

    # only a training run names itself here: an export or a weight save beside a running
    # trainer must not take its place
    with open(os.path.join(work, "train.pid"), "w") as fh:
        fh.write(f"{os.getpid()}\n")
    model = build(s).to(memory_format=torch.channels_last)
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
    ema = copy.deepcopy(model) if s.get("ema") else None
    if os.path.exists(last):
        if ema is not None and "ema" in ck:
            ema.load_state_dict(ck["ema"])
    else:
        src = start_from(s)
        if src:
            ck = torch.load(src, map_location="cpu")
            state = {k: v.float() if v.is_floating_point() else v for k, v in ck["model"].items()}
            if shape_of(ck["settings"]) == shape_of(s):
                model.load_state_dict(state)
                step = ck.get("step", 0) if ck.get("run") == s.get("run") else 0
            else:
                grow(model, state)
            # the average starts where the network starts: seeded from the fresh copy made above,
            # it would carry the random initial weights for thousands of steps
            if ema is not None:
                ema.load_state_dict(model.state_dict())
            log(f"started from {src} (network {shape_of(ck['settings'])}, its step {ck.get('step')}) at step {step}")
    end = args.steps or s["schedule_steps"]
    if step >= end:
        log(f"the schedule ends at step {end}; raise schedule_steps in {args.settings} to train on")
        return

    mined_path = os.path.join(work, "mined.npz")
    mined = load_mined(mined_path)
    log(f"network {shape_of(s)}: {parameter_count(model)} weights; settings {json.dumps(s)}")
    if mined is not None:
        log(f"{len(mined)} mined places from {mined_path}, {s.get('mined_share', 0):.0%} of photograph crops from step {s.get('mined_from', 0)}")
    lib = synth.Library("train", extra=True)
    val = validate.build_val_set()
    log(f"train photos {len(lib.photos)}, validation frames {len(val['images'])}")
    shared_step = torch.multiprocessing.Value("i", step)
    loader = torch.utils.data.DataLoader(FrameStream(lib, s, step, shared_step, mined), batch_size=None,
                                         num_workers=s["data_workers"], prefetch_factor=8,
                                         persistent_workers=True)
    pool = Pool(s.get("pool_size", 2000), s.get("pool_frame", s["crop"]), s.get("pool_min", 200), s.get("pool_reuse", 0.0))
    threading.Thread(target=pool.feed, args=(loader,), daemon=True).start()
    pool.wait(s.get("pool_min", 200))
    log(f"pool of {pool.capacity} frames of {pool.size} px; started with {pool.count}")
    rng = np.random.default_rng([s["seed"], step])
    bf16 = s.get("bf16", True)
    model.train()
    params = [p for p in model.parameters() if p.requires_grad]
    t0, seen, acc, made0, drawn0 = time.time(), 0, [0.0, 0.0, 0.0], pool.made, pool.drawn
    while True:
        if pool.error:
            raise pool.error
        x, y, w = pool.batch(rng, s["batch"], s["crop"])
        x = x.contiguous(memory_format=torch.channels_last)
        for g in opt.param_groups:
            g["lr"] = lr_at(step, s)
        with torch.autocast("cpu", dtype=torch.bfloat16, enabled=bf16):
            logits = model.logits(x)
        loss, b, d = loss_fn(logits.float(), y, w, s, step)
        opt.zero_grad(set_to_none=True)
        loss.backward()
        if s.get("clip_grad"):
            torch.nn.utils.clip_grad_norm_(params, s["clip_grad"])
        opt.step()
        if ema is not None:
            ema_update(ema, model, s["ema"])
        step += 1
        shared_step.value = step
        seen += 1
        acc[0] += loss.item(); acc[1] += b; acc[2] += d
        if step % 50 == 0:
            dt = (time.time() - t0) / seen
            made, drawn = pool.made - made0, pool.drawn - drawn0
            log(f"step {step} loss {acc[0] / seen:.4f} main {acc[1] / seen:.4f} dice {acc[2] / seen:.4f} "
                f"lr {lr_at(step, s):.2e} {dt:.2f} s/step; pool: {made / max(1e-9, time.time() - t0):.1f} frames/s made, "
                f"each drawn {drawn / max(1, made):.1f} times")
            t0, seen, acc, made0, drawn0 = time.time(), 0, [0.0, 0.0, 0.0], pool.made, pool.drawn
        # the figures, the best checkpoint and the snapshots are of the averaged weights
        judged = ema if ema is not None else model
        if step % s["validate_every"] == 0 or step >= end:
            judged.eval()
            (sc, off, res), _ = validate_offsets(judged, val, s.get("validate_offsets", [0.0]))
            model.train()
            log(f"validation at step {step} (score {sc:.3f} at logit offset {off:+.1f}):\n" + validate.format_report(res))
            if sc > best_score:
                best_score = sc
                save_atomic({"model": judged.state_dict(), "step": step, "settings": s, "validation": res,
                             "offset": off}, best)
                log(f"new best at step {step}")
        if s.get("snapshot_every") and step % s["snapshot_every"] == 0:
            save_atomic({"model": judged.state_dict(), "step": step, "settings": s}, os.path.join(work, f"step-{step:06d}.pt"))
        if step % s["checkpoint_every"] == 0 or step >= end:
            save_atomic({"model": model.state_dict(), "opt": opt.state_dict(), "step": step, "settings": s,
                         "best_score": best_score, **({"ema": ema.state_dict()} if ema is not None else {})}, last)
        if step >= end:
            log(f"reached step {end}")
            break


def ema_update(ema, model, decay):
    """Exponential average of the weights (and the batch-norm statistics): at a high learning
    rate the network itself is noisy from step to step, and false marks count every pixel."""
    with torch.no_grad():
        ep = [p for p in ema.parameters()] + [b for b in ema.buffers() if b.is_floating_point()]
        mp = [p for p in model.parameters()] + [b for b in model.buffers() if b.is_floating_point()]
        torch._foreach_mul_(ep, decay)
        torch._foreach_add_(ep, mp, alpha=1 - decay)


def start_from(s):
    """Where a run without checkpoints starts: the settings' `start` checkpoint, else the
    weights committed with the repository (so a new machine trains on instead of starting
    over), else nothing."""
    for p in (s.get("start"), WEIGHTS):
        if p:
            p = os.path.expanduser(p if os.path.isabs(os.path.expanduser(p)) else os.path.join(HERE, p))
            if os.path.exists(p):
                return p
    return None


def save_weights(src, out=None):
    """The network of a checkpoint in half precision, for the repository (a few MB)."""
    out = out or WEIGHTS
    ck = torch.load(src, map_location="cpu")
    state = {k: v.half() if v.is_floating_point() else v for k, v in ck["model"].items()}
    os.makedirs(os.path.dirname(out), exist_ok=True)
    save_atomic({"model": state, "step": ck["step"], "settings": ck["settings"], "run": ck["settings"].get("run"),
                 "offset": ck.get("offset")}, out)
    return out


if __name__ == "__main__":
    main()
