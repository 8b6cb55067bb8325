#!/usr/bin/python3
"""Make a training checkpoint from an exported detector (DustDetector.onnx).

The export folds batch norm into the convolutions and drops the optimiser, so a new machine
with only the shipped network would start training from nothing. This reads the folded
weights back into the U-Net and gives every batch norm the statistics its layer's output
has on training frames, with scale and shift chosen so the network computes exactly what
the file does (in evaluation mode, and nearly so on training batches).

    from_onnx.py DustDetector.onnx OUT.pt [--widths 16,32,64,128,192] [--step N]
"""

import argparse
import json
import os
import sys

import numpy as np
import onnx
import torch
from onnx import numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import synth  # noqa: E402
from model import DustDetector  # noqa: E402


def folded_convs(path):
    """(weight, bias, logit offset) of the file's convolutions in graph order."""
    m = onnx.load(path)
    init = {i.name: numpy_helper.to_array(i) for i in m.graph.initializer}
    consts = {}
    convs = []
    for n in m.graph.node:
        if n.op_type == "Constant":
            consts[n.output[0]] = numpy_helper.to_array(n.attribute[0].t)
        elif n.op_type == "Conv":
            convs.append((init[n.input[1]], init[n.input[2]] if len(n.input) > 2 else None))
    offset = 0.0
    last = m.graph.node[-1]
    add = [n for n in m.graph.node if n.op_type == "Add" and n.output[0] == last.input[0]]
    if add:
        offset = float(np.asarray(consts.get(add[0].input[1], init.get(add[0].input[1]))).ravel()[0])
    return convs, offset


def conv_order(model):
    """The model's convolutions and the batch norm after each, in the order forward runs them."""
    out = []

    def seq(s):
        mods = list(s)
        for i, mod in enumerate(mods):
            if isinstance(mod, torch.nn.Conv2d):
                bn = mods[i + 1] if i + 1 < len(mods) and isinstance(mods[i + 1], torch.nn.BatchNorm2d) else None
                out.append((mod, bn))
    for e in model.enc:
        seq(e)
    for up, dec in zip(model.up, model.dec):
        seq(up)
        seq(dec)
    out.append((model.head, None))
    return out


def load_folded(model, convs):
    order = conv_order(model)
    if len(order) != len(convs):
        raise SystemExit(f"the file has {len(convs)} convolutions, the network {len(order)}")
    for (conv, bn), (w, b) in zip(order, convs):
        if tuple(conv.weight.shape) != w.shape:
            raise SystemExit(f"convolution of shape {tuple(conv.weight.shape)} against {w.shape} in the file")
        with torch.no_grad():
            conv.weight.copy_(torch.from_numpy(w))
            if bn is None:
                conv.bias.copy_(torch.from_numpy(b))
            else:
                bn.weight.fill_(1.0)
                bn.bias.copy_(torch.from_numpy(b))
                bn.running_mean.zero_()
                bn.running_var.fill_(1.0 - bn.eps)
    return order


def restandardise(model, order, x):
    """Give each batch norm its input's statistics on x while keeping the function."""
    stats = {}
    hooks = []
    for conv, bn in order:
        if bn is None:
            continue

        def hook(mod, inp, out, bn=bn):
            o = out.detach().double()
            stats[bn] = (o.mean((0, 2, 3)), o.var((0, 2, 3), unbiased=False))
        hooks.append(conv.register_forward_hook(hook))
    model.eval()
    with torch.no_grad():
        model.logits(x)
    for h in hooks:
        h.remove()
    with torch.no_grad():
        for bn, (mean, var) in stats.items():
            var = var.clamp_min(1e-8)
            scale = torch.sqrt(var + bn.eps)
            bn.bias.add_(mean.float())
            bn.weight.copy_(scale.float())
            bn.running_mean.copy_(mean.float())
            bn.running_var.copy_(var.float())


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("onnx")
    ap.add_argument("out")
    ap.add_argument("--widths", default="16,32,64,128,192")
    ap.add_argument("--step", type=int, default=0, help="the step to record in the checkpoint")
    ap.add_argument("--settings", default=os.path.join(HERE, "detector.json"))
    args = ap.parse_args()
    torch.set_num_threads(4)
    widths = [int(v) for v in args.widths.split(",")]
    model = DustDetector(widths)
    convs, offset = folded_convs(args.onnx)
    order = load_folded(model, convs)
    x = torch.from_numpy(np.stack([synth.make_frame(synth.frame_seed(4242, i), synth.Library("train"),
                                                     synth.FrameSpec(size=192)).image for i in range(16)])).permute(0, 3, 1, 2)
    with torch.no_grad():
        before = model.eval().logits(x)
    restandardise(model, order, x)
    with torch.no_grad():
        after_eval = model.eval().logits(x)
        after_train = model.train().logits(x)
    print(f"logit offset in the file {offset:+.2f}; largest change of the logits: evaluation mode "
          f"{float((after_eval - before).abs().max()):.2e}, training mode {float((after_train - before).abs().max()):.2e}")
    with open(args.settings) as fh:
        s = json.load(fh)
    s = dict(s, arch="unet", widths=widths)
    for k in ("tophat", "context"):
        s.pop(k, None)
    torch.save({"model": model.state_dict(), "step": args.step, "settings": s, "offset": offset}, args.out)


if __name__ == "__main__":
    main()
