#!/usr/bin/python3
"""Train the verifier: the second opinion the detection path asks about every large mark.

Its material is the detection path's own large candidates on synthetic frames, written by
quenby-eval --candidates (see verifier.sh, which makes the frames and runs it): each record
holds the gate's 4 x 256 x 256 crop (red, green, blue, mark mask, 0..255) and how many of the
candidate's pixels lie on or near labelled damage. A candidate is damage when at least half its
pixels lie within two pixels of damage, picture content when at most a tenth do (and always on
frames without damage); those in between, and faint marks the labels leave out, teach nothing.

    verifier.py [--export-only]

Training candidates come from frames of the training split (candidates-train-*.bin in the work
folder); every eighth frame of them is kept apart to pick the checkpoint and the logit offset.
The figures are then measured on candidates-val.bin, made from the held-out split.
"""

import argparse
import glob
import json
import math
import os
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import validate  # noqa: E402

EXPORT = os.path.join(HERE, "..", "..", "Resources", "models", "onnx", "Verifier.onnx")
CROP = 256
HEADER = 16
RECORD = np.dtype([("h", "<i8", (HEADER,)), ("crop", "u1", (4, CROP, CROP))])
# the gate's default decision level (QUENBY_VERIFIER_THR), and its search's cut as the records
# write it (x 1000)
GATE_THRESHOLD = 0.7
GATE_CUT = 500


def log(msg):
    print(time.strftime("%Y-%m-%d %H:%M:%S ") + msg, flush=True)


def work_dir():
    return os.path.join(validate.cache_dir(), "verifier")


def read_candidates(paths):
    """Crops (memory-mapped, one array a file) and headers of every record in the files; the
    header's last, unused value becomes the number of the file in `paths`."""
    crops, heads = [], []
    for tag, p in enumerate(paths):
        size = os.path.getsize(p)
        if size % RECORD.itemsize:
            raise SystemExit(f"{p}: {size} bytes is not a whole number of candidate records")
        if size == 0:
            continue
        r = np.memmap(p, RECORD, "r")
        crops.append(r["crop"])
        head = np.array(r["h"])
        head[:, -1] = tag
        heads.append(head)
    if not heads:
        return [], np.zeros((0, HEADER), np.int64)
    return crops, np.concatenate(heads)


def record_index(crops):
    """(array, row) of every record of `read_candidates`, in header order."""
    if not crops:
        return np.zeros((0, 2), np.int64)
    return np.concatenate([np.stack([np.full(len(c), f), np.arange(len(c))], 1) for f, c in enumerate(crops)])


def targets(h):
    """1 for picture content, 0 for damage, -1 for candidates that teach nothing."""
    kind, px, near, ignored = h[:, 1], h[:, 3].astype(float), h[:, 5], h[:, 6]
    frac = near / np.maximum(px, 1)
    t = np.full(len(h), -1, np.int64)
    t[(frac >= 0.5) & (ignored < 0.5 * px)] = 0
    t[frac <= 0.1] = 1
    t[kind > 0] = 1
    return t


class Crops(torch.utils.data.Dataset):
    def __init__(self, crops, index, y, augment):
        self.crops, self.index, self.y, self.augment = crops, index, y, augment

    def __len__(self):
        return len(self.index)

    def __getitem__(self, k):
        f, i = self.index[k]
        x = torch.from_numpy(np.array(self.crops[f][i], np.float32))
        if self.augment:
            g = torch.randint(0, 8, ()).item()
            if g & 1:
                x = x.flip(2)
            if g & 2:
                x = x.flip(1)
            if g & 4:
                x = x.transpose(1, 2)
        return x, float(self.y[k])


class VerifierNet(nn.Module):
    """Strided convolutions down to 8 x 8, then the mean and the maximum of each channel into
    a small classifier. The crop arrives on the 0..255 scale; the mask plane marks the
    candidate."""

    def __init__(self, widths=(16, 32, 64, 96, 128), window=CROP):
        super().__init__()
        # the candidate sits at the crop's centre: a smaller window looks closer and costs less
        self.lo, self.hi = (CROP - window) // 2, (CROP + window) // 2
        layers, c = [], 4
        for i, w in enumerate(widths):
            layers += [nn.Conv2d(c, w, 3, 2, 1, bias=False), nn.BatchNorm2d(w), nn.ReLU(inplace=True)]
            if i >= 2:
                layers += [nn.Conv2d(w, w, 3, 1, 1, bias=False), nn.BatchNorm2d(w), nn.ReLU(inplace=True)]
            c = w
        self.features = nn.Sequential(*layers)
        self.head = nn.Sequential(nn.Linear(2 * c, 64), nn.ReLU(inplace=True), nn.Linear(64, 1))
        self.logit_offset = 0.0

    def logits(self, x):
        if self.hi - self.lo < CROP:
            x = x[:, :, self.lo:self.hi, self.lo:self.hi]
        f = self.features(x * (1.0 / 255.0) - 0.5)
        f = torch.cat([f.mean((2, 3)), f.amax((2, 3))], 1)
        return self.head(f).reshape(-1)

    def forward(self, x):
        return torch.sigmoid(self.logits(x) + self.logit_offset)


def predict_logits(model, crops, index, batch=64):
    model.eval()
    out = []
    with torch.no_grad():
        for s in range(0, len(index), batch):
            x = torch.from_numpy(np.stack([np.asarray(crops[f][i], np.float32) for f, i in index[s:s + batch]]))
            out.append(model.logits(x).numpy())
    return np.concatenate(out) if out else np.zeros(0, np.float32)


def figures(z, y, offset, h=None):
    """Share of content vetoed and of damage wrongly vetoed at the gate's level."""
    veto = 1 / (1 + np.exp(-(z + offset))) >= GATE_THRESHOLD
    content, damage = y == 1, y == 0
    # the chance that a content candidate scores above a damage one
    order = np.argsort(z, kind="stable")
    ranks = np.empty(len(z))
    ranks[order] = np.arange(1, len(z) + 1)
    nc, nd = int(content.sum()), int(damage.sum())
    auc = (ranks[content].sum() - nc * (nc + 1) / 2) / (nc * nd) if nc and nd else float("nan")
    res = {"content": int(content.sum()), "damage": int(damage.sum()), "auc": float(auc),
           "content_vetoed": float(veto[content].mean()) if content.any() else float("nan"),
           "damage_vetoed": float(veto[damage].mean()) if damage.any() else float("nan")}
    if h is not None:
        at_gate = h[:, 2] == GATE_CUT
        res["at_gate"] = int(at_gate.sum())
        res["gate_content_vetoed"] = float(veto[content & at_gate].mean()) if (content & at_gate).any() else float("nan")
        res["gate_damage_vetoed"] = float(veto[damage & at_gate].mean()) if (damage & at_gate).any() else float("nan")
    return res


def format_figures(r):
    s = (f"{r['content']} content, {r['damage']} damage candidates: content vetoed {r['content_vetoed']:.3f}, "
         f"damage vetoed {r['damage_vetoed']:.3f}, AUC {r['auc']:.3f}")
    if "at_gate" in r:
        s += (f"; at the gate's cut 0.5 ({r['at_gate']}): content vetoed {r['gate_content_vetoed']:.3f}, "
              f"damage vetoed {r['gate_damage_vetoed']:.3f}")
    return s


def gate_prior(h, y):
    """Share of picture content among the clear candidates at the gate's own cut, on the files
    that hold damaged frames (the training mixture; the thin-content streams only add examples)."""
    mixed = np.zeros(len(h), bool)
    for f in np.unique(h[:, -1]):
        in_file = h[:, -1] == f
        mixed |= in_file & (h[in_file, 1] == 0).any()
    at = mixed & (h[:, 2] == GATE_CUT) & (y >= 0)
    return float(np.clip((y[at] == 1).mean() if at.any() else 0.5, 1e-3, 0.5))


def choose_offset(z, y, prior=0.5, most_damage=0.05, content_cost=1.0):
    """The logit offset of the exported network. Training sees both kinds equally often, so its
    logit weighs only the crop; adding the log odds of content among the gate's candidates makes
    the output the chance that this candidate is content. Erasing picture content costs
    `content_cost` times what leaving a large mark of damage unrepaired does, so the gate's level
    is met where the chance of content reaches 1 / (1 + content_cost) (at 1 the chance itself is
    the output). At most `most_damage` of the damage candidates kept apart may reach the gate's level."""
    level = math.log(GATE_THRESHOLD / (1 - GATE_THRESHOLD))
    off = math.log(prior / (1 - prior))
    if content_cost != 1.0:
        off += level + math.log(content_cost)
    zd = z[y == 0]
    if len(zd) == 0:
        return off
    return float(min(off, level - np.quantile(zd, 1 - most_damage)))


def export_onnx(model, path):
    """Export with the gate's tensor names, any batch size, and compare with the torch network."""
    import onnx
    import onnx_check
    model = model.eval()
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    x = torch.rand(2, 4, CROP, CROP) * 255
    torch.onnx.export(model, x, tmp, input_names=["crop"], output_names=["content"], opset_version=13,
                      do_constant_folding=True, dynamic_axes={"crop": {0: "n"}, "content": {0: "n"}})
    m = onnx.load(tmp)
    onnx.checker.check_model(m)
    dims = [[d.dim_value or d.dim_param for d in v.type.tensor_type.shape.dim] for v in list(m.graph.input) + list(m.graph.output)]
    names = [v.name for v in list(m.graph.input) + list(m.graph.output)]
    assert names == ["crop", "content"] and dims[0][1:] == [4, CROP, CROP] and len(dims[1]) == 1, (names, dims)
    g = torch.Generator().manual_seed(9)
    x = torch.rand(3, 4, CROP, CROP, generator=g) * 255
    x[:, 3] = (x[:, 3] > 200).float() * 255
    with torch.no_grad():
        want = model(x)
    got = onnx_check.run(tmp, x)
    diff = float((want - got.reshape(-1)).abs().max())
    if diff > 1e-4:
        raise SystemExit(f"exported graph differs from the network by {diff:.2e}")
    os.replace(tmp, path)
    return os.path.getsize(path), diff


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--settings", default=os.path.join(HERE, "verifier.json"))
    ap.add_argument("--export-only", action="store_true")
    ap.add_argument("--export", default=EXPORT)
    args = ap.parse_args()
    with open(args.settings) as fh:
        s = json.load(fh)
    torch.set_num_threads(s["torch_threads"])
    torch.manual_seed(s["seed"])
    work = work_dir()
    last, best = os.path.join(work, "last.pt"), os.path.join(work, "best.pt")

    crops, h = read_candidates(sorted(glob.glob(os.path.join(work, "candidates-train-*.bin"))))
    y = targets(h)
    # by frame number, so that a frame's nested crops stay on one side
    apart = h[:, 0] % 8 == 0
    index = record_index(crops)
    prior = gate_prior(h, y)
    train_k = np.flatnonzero((y >= 0) & ~apart)
    pick_k = np.flatnonzero((y >= 0) & apart)
    log(f"{len(h)} candidates from {len(crops)} files: {int((y[train_k] == 1).sum())} content and "
        f"{int((y[train_k] == 0).sum())} damage to train on, {len(pick_k)} kept apart, {int((y < 0).sum())} unclear; "
        f"content among the gate's candidates {prior:.3f}")
    if len(train_k) == 0 or len(set(y[train_k])) < 2:
        raise SystemExit("verifier: the candidates hold too few of both kinds to train on; run verifier.sh")

    model = VerifierNet(tuple(s["widths"]), s.get("window", CROP))
    if args.export_only:
        ck = torch.load(best, map_location="cpu")
        model.load_state_dict(ck["model"])
    else:
        opt = torch.optim.AdamW(model.parameters(), lr=s["lr"], weight_decay=s["weight_decay"])
        epoch, best_score = 0, -1e9
        if os.path.exists(last):
            ck = torch.load(last, map_location="cpu")
            model.load_state_dict(ck["model"])
            opt.load_state_dict(ck["opt"])
            epoch, best_score = ck["epoch"], ck["best_score"]
            log(f"resumed from {last} after epoch {epoch}")
        yt = y[train_k]
        # both kinds weigh the same in all
        cw = {c: len(yt) / (2 * max(1, int((yt == c).sum()))) for c in (0, 1)}
        sampler = torch.utils.data.WeightedRandomSampler([cw[int(v)] for v in yt], num_samples=len(yt),
                                                         generator=torch.Generator().manual_seed(s["seed"] + epoch))
        data = Crops(crops, index[train_k], yt, augment=True)
        loader = torch.utils.data.DataLoader(data, batch_size=s["batch"], sampler=sampler, num_workers=2)
        steps_per_epoch = len(loader)
        while epoch < s["epochs"]:
            model.train()
            t0, total, n = time.time(), 0.0, 0
            for b, (x, t) in enumerate(loader):
                step = epoch * steps_per_epoch + b
                lr = s["lr_min"] + 0.5 * (s["lr"] - s["lr_min"]) * (1 + math.cos(math.pi * step / (s["epochs"] * steps_per_epoch)))
                for g in opt.param_groups:
                    g["lr"] = lr
                loss = F.binary_cross_entropy_with_logits(model.logits(x), t.float())
                opt.zero_grad(set_to_none=True)
                loss.backward()
                opt.step()
                total += loss.item() * len(t)
                n += len(t)
            epoch += 1
            z = predict_logits(model, crops, index[pick_k])
            yp = y[pick_k]
            off = choose_offset(z, yp)  # the balanced rule alone: comparable from epoch to epoch
            r = figures(z, yp, off)
            score = r["content_vetoed"] - 2 * r["damage_vetoed"] if len(pick_k) else -total / max(1, n)
            log(f"epoch {epoch}: loss {total / max(1, n):.4f}, {time.time() - t0:.0f} s; kept-apart frames at offset {off:+.2f}: "
                + format_figures(r))
            if score > best_score:
                best_score = score
                torch.save({"model": model.state_dict(), "epoch": epoch, "offset": off, "settings": s}, best + ".tmp")
                os.replace(best + ".tmp", best)
                log(f"new best after epoch {epoch}")
            torch.save({"model": model.state_dict(), "opt": opt.state_dict(), "epoch": epoch,
                        "best_score": best_score}, last + ".tmp")
            os.replace(last + ".tmp", last)
        model.load_state_dict(torch.load(best, map_location="cpu")["model"])

    z = predict_logits(model, crops, index[pick_k])
    balanced = choose_offset(z, y[pick_k])
    off = choose_offset(z, y[pick_k], prior, content_cost=s.get("content_cost", 1.0))
    model.logit_offset = off
    held_out = os.path.join(work, "candidates-val.bin")
    vcrops, vh = read_candidates([held_out] if os.path.exists(held_out) else [])
    if len(vh):
        vy = targets(vh)
        keep = np.flatnonzero(vy >= 0)
        vindex = record_index(vcrops)[keep]
        vz = predict_logits(model, vcrops, vindex)
        for name, o in (("the exported offset", off), ("the balanced offset", balanced)):
            log(f"held-out candidates at {name} {o:+.2f}: " + format_figures(figures(vz, vy[keep], o, vh[keep])))
    size, diff = export_onnx(model, args.export)
    log(f"exported to {args.export}: {size} bytes, {sum(p.numel() for p in model.parameters())} weights, "
        f"logit offset {off:+.2f}, largest difference from the torch network {diff:.1e}")


if __name__ == "__main__":
    main()
