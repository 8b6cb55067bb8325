#!/usr/bin/python3
"""Split an exported detector (DustDetector.onnx) into its network body and the fixed stages
the application computes itself.

The top-hats at the way in and the growth of marks at the way out are one-channel max and min
poolings, which the runtime spreads over channels only: on a 1024 tile they ran on one thread
for about a fifth of the network's time. The body file holds every other node, unchanged, and
takes the way in's output ("features": the centred picture and the gained top-hats) as its
input; it answers the logits and the growth's ceiling. The tail file is the sigmoid the whole
graph ends in, alone, for the grown logits: the runtime's own sigmoid, so that the application
gives the whole graph's floats to the last bit. The body's metadata says what the application
must compute around it and names the whole file it came from (64-bit FNV-1a of its bytes), so
that a body left beside a newer whole file is not used.

    split_detector.py DustDetector.onnx [FOLDER]  (writes DustDetector.body.onnx and
                                                   DustDetector.tail.onnx beside it or into FOLDER)
"""

import os
import sys

import numpy as np
import onnx
import onnx.utils
import torch
import torch.nn.functional as F
from onnx import helper, numpy_helper


def fnv64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def _const(m, name):
    for n in m.graph.node:
        if n.op_type == "Constant" and n.output[0] == name:
            return numpy_helper.to_array(n.attribute[0].t)
    for i in m.graph.initializer:
        if i.name == name:
            return numpy_helper.to_array(i)
    raise SystemExit(f"split: {name} is not a constant")


def _attrs(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def find_stages(m):
    """The way in's output, its radii, gain and centre; the growth's logits, ceiling and steps."""
    nodes = list(m.graph.node)
    producer = {o: n for n in nodes for o in n.output}
    first_conv = next(n for n in nodes if n.op_type == "Conv")
    features = first_conv.input[0]
    cat = producer[features]
    if cat.op_type != "Concat" or len(cat.input) != 2:
        raise SystemExit("split: the first convolution does not take the picture beside its top-hats")
    centred, gained = (producer[i] for i in cat.input)
    if centred.op_type != "Sub" or centred.input[0] != m.graph.input[0].name:
        raise SystemExit("split: the way in does not centre the picture")
    centre = float(_const(m, centred.input[1]))
    if gained.op_type != "Mul":
        raise SystemExit("split: the top-hats are not gained")
    gain = float(_const(m, gained.input[1]))
    head = {id(n) for n in nodes[:nodes.index(first_conv)]}
    pools = [n for n in nodes if id(n) in head and n.op_type == "MaxPool"]
    radii = sorted({(_attrs(n)["kernel_shape"][1] - 1) // 2 for n in pools if _attrs(n)["kernel_shape"][0] == 1})
    if len(pools) != 8 * len(radii):
        raise SystemExit(f"split: {len(pools)} pools in the way in for radii {radii}")

    out = m.graph.output[0].name
    sig = producer[out]
    if sig.op_type != "Sigmoid":
        raise SystemExit("split: the network does not end in a sigmoid")
    steps, t, ceiling, scale = 0, sig.input[0], None, 1.0
    if producer[t].op_type == "Mul":
        # the map's spread: a constant times the grown logits
        mul = producer[t]
        k = next(i for i in mul.input if i not in producer or producer[i].op_type == "Constant")
        scale = float(_const(m, k))
        t = next(i for i in mul.input if i != k)
    while producer[t].op_type == "Min":
        mn = producer[t]
        pool = next(producer[i] for i in mn.input if producer[i].op_type == "MaxPool")
        other = next(i for i in mn.input if i != pool.output[0])
        if ceiling not in (None, other):
            raise SystemExit("split: the growth changes its ceiling")
        a = _attrs(pool)
        if a["kernel_shape"] != [3, 3] or a.get("pads") != [1, 1, 1, 1] or a.get("strides", [1, 1]) != [1, 1]:
            raise SystemExit("split: a growth step is not a 3 x 3 pool")
        ceiling, t, steps = other, pool.input[0], steps + 1
    logits = t
    if steps == 0:
        ceiling = None
    return dict(features=features, centre=centre, gain=gain, radii=radii, logits=logits, ceiling=ceiling, steps=steps,
                scale=scale)


def tail_model(m, scale=1.0):
    """The sigmoid the whole graph ends in, alone (after the map's spread, when it has one): the
    application grows the logits first."""
    shape = [d.dim_value for d in m.graph.output[0].type.tensor_type.shape.dim]
    nodes, init, into = [], [], "logits"
    if scale != 1.0:
        init = [numpy_helper.from_array(np.array(scale, np.float32), "spread")]
        nodes.append(helper.make_node("Mul", ["logits", "spread"], ["spread_logits"], name="/tail/Mul"))
        into = "spread_logits"
    nodes.append(helper.make_node("Sigmoid", [into], ["probability"], name="/tail/Sigmoid"))
    g = helper.make_graph(nodes, "tail", [helper.make_tensor_value_info("logits", onnx.TensorProto.FLOAT, shape)],
                          [helper.make_tensor_value_info("probability", onnx.TensorProto.FLOAT, shape)],
                          initializer=init)
    tail = helper.make_model(g, opset_imports=list(m.opset_import), producer_name=m.producer_name,
                             producer_version=m.producer_version)
    tail.ir_version = m.ir_version
    return tail


def body_model(m, s, whole_hash):
    outputs = [s["logits"]] + ([s["ceiling"]] if s["ceiling"] else [])
    e = onnx.utils.Extractor(m)
    body = e.extract_model([s["features"]], outputs)
    g = body.graph
    for n in g.node:
        n.input[:] = ["features" if i == s["features"] else i for i in n.input]
        n.output[:] = ["logits" if o == s["logits"] else "ceiling" if o == s["ceiling"] else o for o in n.output]
        n.input[:] = ["logits" if i == s["logits"] else "ceiling" if i == s["ceiling"] else i for i in n.input]
    g.input[0].name = "features"
    names = ["logits"] + (["ceiling"] if s["ceiling"] else [])
    shape = [d.dim_value for d in m.graph.output[0].type.tensor_type.shape.dim]
    del g.output[:]
    for name in names:
        g.output.append(helper.make_tensor_value_info(name, onnx.TensorProto.FLOAT, shape))
    body.ir_version = m.ir_version
    del body.opset_import[:]
    body.opset_import.extend(m.opset_import)
    body.producer_name = m.producer_name
    body.producer_version = m.producer_version
    meta = {
        "quenby.split": "1",
        "quenby.whole_fnv64": "%016x" % whole_hash,
        "quenby.centre": repr(s["centre"]),
        "quenby.tophat_radii": " ".join(str(r) for r in s["radii"]),
        "quenby.tophat_gain": repr(s["gain"]),
        "quenby.grow_steps": str(s["steps"]),
    }
    for k, v in meta.items():
        body.metadata_props.append(onnx.StringStringEntryProto(key=k, value=v))
    return body


def stages_torch(x, s, body_run, tail_run):
    """The way in, the body and the way out as the application computes them, in torch; `tail_run`
    is the tail graph."""
    def dilate(y, r):
        k = 2 * r + 1
        return F.max_pool2d(F.max_pool2d(y, (1, k), 1, (0, r)), (k, 1), 1, (r, 0))

    y = x.mean(1, keepdim=True)
    hats = []
    for r in s["radii"]:
        hats += [y - dilate(-dilate(-y, r), r), -dilate(-dilate(y, r), r) - y]
    features = torch.cat([x - s["centre"], torch.cat(hats, 1) * s["gain"]], 1)
    p, c = body_run(features)
    for _ in range(s["steps"]):
        p = torch.minimum(c, F.max_pool2d(p, 3, 1, 1))
    return tail_run(p)


def split(src, folder=None):
    """Writes the body and the tail of the whole detector `src` beside it (or into `folder`)."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import onnx_check
    folder = folder or os.path.dirname(os.path.abspath(src))
    stem = os.path.splitext(os.path.basename(src))[0]
    body_path = os.path.join(folder, stem + ".body.onnx")
    tail_path = os.path.join(folder, stem + ".tail.onnx")
    with open(src, "rb") as f:
        data = f.read()
    m = onnx.load_from_string(data)
    s = find_stages(m)
    body, tail = body_model(m, s, fnv64(data)), tail_model(m, s["scale"])
    onnx.checker.check_model(body)
    onnx.checker.check_model(tail)
    tmp = body_path + ".tmp"
    onnx.save(body, tmp)
    # The split must compute what the whole graph does (both run op by op in torch).
    g = torch.Generator().manual_seed(5)
    x = torch.rand(1, 3, 256, 256, generator=g)
    x = F.avg_pool2d(x, 5, 1, 2) * 0.5 + x * 0.1 + 0.2
    x[..., 200:, :] = 0
    with torch.no_grad():
        want = onnx_check.run(src, x)
        names = ["logits"] + (["ceiling"] if s["ceiling"] else [])

        def body_run(features):
            out = onnx_check.run(tmp, features, names)
            return out[0], (out[1] if len(out) > 1 else None)

        tail_tmp = tail_path + ".tmp"
        onnx.save(tail, tail_tmp)
        # the tail as the application runs it, on the logits it grew
        got = stages_torch(x, s, body_run, lambda z: onnx_check.run(tail_tmp, z))
    diff = float((want - got).abs().max())
    if diff > 1e-6:
        os.remove(tmp)
        os.remove(tail_tmp)
        raise SystemExit(f"split: the body and its stages differ from the whole graph by {diff:.2e}")
    os.replace(tail_tmp, tail_path)
    os.replace(tmp, body_path)
    return body_path, tail_path, s


def main():
    body, tail, s = split(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
    print(f"{body}, {tail}: radii {s['radii']} gain {s['gain']} centre {s['centre']} grow steps {s['steps']}")


if __name__ == "__main__":
    main()
