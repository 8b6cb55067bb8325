#!/usr/bin/python3
"""Run an exported network graph (detector or verifier) op by op and compare it with the torch network.

There is no ONNX runtime for Python here, so this small interpreter executes the handful
of operators the detector uses straight from the file's nodes and initializers. It catches
export faults (wrong resize mode, lost batch-norm folding, transposed weights) before the
C++ bridge ever loads the file.

    onnx_check.py model.onnx [checkpoint.pt]
"""

import sys

import numpy as np
import onnx
import torch
import torch.nn.functional as F
from onnx import numpy_helper


def _attrs(node):
    return {a.name: onnx.helper.get_attribute_value(a) for a in node.attribute}


def run(path, x, outputs=None):
    """The graph's first output for input `x`, or the named `outputs` as a list."""
    m = onnx.load(path)
    env = {i.name: torch.from_numpy(numpy_helper.to_array(i).copy()) for i in m.graph.initializer}
    env[m.graph.input[0].name] = x
    for n in m.graph.node:
        a = _attrs(n)
        ins = [env[i] if i else None for i in n.input]
        op = n.op_type
        if op == "Constant":
            out = torch.from_numpy(numpy_helper.to_array(a["value"]).copy())
        elif op == "Conv":
            pads = a.get("pads", [0, 0, 0, 0])
            assert pads[:2] == pads[2:], pads
            out = F.conv2d(ins[0], ins[1], ins[2] if len(ins) > 2 else None, stride=a.get("strides", [1, 1]),
                           padding=pads[:2], dilation=a.get("dilations", [1, 1]), groups=a.get("group", 1))
        elif op == "Identity":
            out = ins[0]
        elif op == "Relu":
            out = F.relu(ins[0])
        elif op == "Sigmoid":
            out = torch.sigmoid(ins[0])
        elif op == "Neg":
            out = -ins[0]
        elif op == "Sub":
            out = ins[0] - ins[1]
        elif op == "Add":
            out = ins[0] + ins[1]
        elif op == "Mul":
            out = ins[0] * ins[1]
        elif op == "Min":
            out = ins[0]
            for other in ins[1:]:
                out = torch.minimum(out, other)
        elif op == "MaxPool":
            out = F.max_pool2d(ins[0], a["kernel_shape"], a.get("strides"), a.get("pads", [0, 0, 0, 0])[:2])
        elif op == "DepthToSpace":
            assert a.get("mode", b"DCR") in (b"CRD", "CRD"), a
            out = F.pixel_shuffle(ins[0], a["blocksize"])
        elif op == "Concat":
            out = torch.cat(ins, a["axis"])
        elif op == "Resize":
            assert a.get("mode", b"nearest") in (b"nearest", "nearest"), a
            assert a.get("coordinate_transformation_mode") in (b"asymmetric", "asymmetric"), a
            scales = ins[2].tolist()
            assert scales[:2] == [1.0, 1.0], scales
            out = F.interpolate(ins[0], scale_factor=scales[2:], mode="nearest")
        elif op in ("ReduceMean", "ReduceMax"):
            axes, keep = a["axes"], bool(a.get("keepdims", 1))
            out = ins[0].mean(axes, keepdim=keep) if op == "ReduceMean" else ins[0].amax(axes, keepdim=keep)
        elif op == "Gemm":
            w = ins[1].T if a.get("transB", 0) else ins[1]
            xa = ins[0].T if a.get("transA", 0) else ins[0]
            out = a.get("alpha", 1.0) * (xa @ w)
            if len(ins) > 2 and ins[2] is not None:
                out = out + a.get("beta", 1.0) * ins[2]
        elif op == "Slice":
            starts, ends = ins[1].tolist(), ins[2].tolist()
            axes = ins[3].tolist() if len(ins) > 3 and ins[3] is not None else list(range(len(starts)))
            steps = ins[4].tolist() if len(ins) > 4 and ins[4] is not None else [1] * len(starts)
            out = ins[0]
            for ax, b, e, st in zip(axes, starts, ends, steps):
                idx = [slice(None)] * out.dim()
                idx[ax] = slice(b, min(e, out.shape[ax]), st)
                out = out[tuple(idx)]
        elif op == "Reshape":
            out = ins[0].reshape([int(v) for v in ins[1].tolist()])
        else:
            raise SystemExit(f"{path}: operator {op} is not known to this checker")
        env[n.output[0]] = out
    if outputs is not None:
        return [env[o] for o in outputs]
    return env[m.graph.output[0].name]


def compare(path, model, seed=5):
    """Largest absolute difference of the two on a textured test tile with a black margin."""
    g = torch.Generator().manual_seed(seed)
    x = torch.rand(1, 3, 1024, 1024, generator=g)
    x = F.avg_pool2d(x, 5, 1, 2) * 0.5 + x * 0.1 + 0.2
    x[..., 900:, :] = 0
    x[..., :, 950:] = 0
    with torch.no_grad():
        want = model.eval()(x.contiguous(memory_format=torch.channels_last))
        got = run(path, x)
    return float((want - got).abs().max())


if __name__ == "__main__":
    import os
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import validate
    torch.set_num_threads(4)
    model, ck = validate.load_model(sys.argv[2] if len(sys.argv) > 2 else os.path.join(validate.cache_dir(), "detector", "best.pt"))
    print("max |torch - onnx graph| = %.2e" % compare(sys.argv[1], model))
