#!/usr/bin/python3
"""Writes the tiny stand-in networks the C++ tests open.

Each network has the exact tensor names, element types and shapes of the
network it stands in for, but computes a simple closed-form function of its
input, so a test can predict every output value. tests/fixtures/models/README.md
gives the formulas; the checks at the end of this script evaluate every graph
with a small numpy interpreter and compare it with those formulas.

Run:  /usr/bin/python3 tools/testmodels/make_test_models.py [--out DIR]
Needs only Debian's python3-onnx and python3-numpy.
"""

import argparse
import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
IR_VERSION = 7
FLOAT = TensorProto.FLOAT
INT64 = TensorProto.INT64


class Graph:
    """Small builder: named values, nodes and constant initialisers."""

    def __init__(self, name):
        self.name = name
        self.nodes = []
        self.inits = []
        self.inputs = []
        self.outputs = []
        self.count = 0

    def input(self, name, shape, elem=FLOAT):
        self.inputs.append(helper.make_tensor_value_info(name, elem, shape))
        return name

    def output(self, name, shape, elem=FLOAT):
        self.outputs.append(helper.make_tensor_value_info(name, elem, shape))
        return name

    def const(self, values, dtype=np.float32):
        self.count += 1
        name = f"c{self.count}"
        self.inits.append(numpy_helper.from_array(np.asarray(values, dtype=dtype), name))
        return name

    def op(self, op_type, inputs, out=None, **attrs):
        self.count += 1
        out = out or f"t{self.count}"
        self.nodes.append(helper.make_node(op_type, inputs, [out], name=f"n{self.count}", **attrs))
        return out

    def model(self, doc):
        graph = helper.make_graph(self.nodes, self.name, self.inputs, self.outputs, self.inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)],
                                  producer_name="quenby-testmodels", doc_string=doc)
        model.ir_version = IR_VERSION
        return model


# ---------------------------------------------------------------------------
# Application networks
# ---------------------------------------------------------------------------

DETECTOR_WEIGHTS = (0.5, 0.375, 0.125)          # R, G, B
DIGITAL_DETECTOR_WEIGHTS = (0.125, 0.375, 0.5)  # R, G, B
LAMA_FILL = (0.2, 0.4, 0.6)                     # R, G, B
LUMA_WEIGHTS = (0.299, 0.587, 0.114)            # R, G, B
SPECK_SIDE = 5                                  # the largest speck the closing and opening see
SPECK_GAIN, SPECK_OFFSET = 8.0, 0.7             # p > 0.5 where the speck stands out by 0.15


def detector(weights):
    g = Graph("detector")
    x = g.input("image", [1, 3, 1024, 1024])
    w = g.const(np.array(weights, np.float32).reshape(1, 3, 1, 1))
    s = g.op("ReduceSum", [g.op("Mul", [x, w]), g.const([1], np.int64)], keepdims=1)
    g.op("Clip", [s, g.const(0.0), g.const(1.0)], out="probability")
    g.output("probability", [1, 1, 1024, 1024])
    return g.model("probability = clip(%g*R + %g*G + %g*B, 0, 1)" % weights)


def specks_detector():
    """A detector that marks what stands out of its 5 x 5 surround as a speck does: the grey
    closing less the grey opening of the luma, so that flat or gently graded picture (a sky) and
    straight edges stay unmarked, as with a real network, and a small light or dark speck is."""
    g = Graph("specks")
    x = g.input("image", [1, 3, 1024, 1024])
    w = g.const(np.array(LUMA_WEIGHTS, np.float32).reshape(1, 3, 1, 1))
    y = g.op("ReduceSum", [g.op("Mul", [x, w]), g.const([1], np.int64)], keepdims=1)
    half = SPECK_SIDE // 2
    pool = dict(kernel_shape=[SPECK_SIDE, SPECK_SIDE], strides=[1, 1], pads=[half] * 4)
    dilate = lambda v: g.op("MaxPool", [v], **pool)
    erode = lambda v: g.op("Neg", [dilate(g.op("Neg", [v]))])
    spread = g.op("Sub", [erode(dilate(y)), dilate(erode(y))])
    s = g.op("Sub", [g.op("Mul", [spread, g.const(SPECK_GAIN)]), g.const(SPECK_OFFSET)])
    g.op("Clip", [s, g.const(0.0), g.const(1.0)], out="probability")
    g.output("probability", [1, 1, 1024, 1024])
    return g.model("probability = clip(%g * (closing - opening of the luma, %d x %d) - %g, 0, 1)"
                   % (SPECK_GAIN, SPECK_SIDE, SPECK_SIDE, SPECK_OFFSET))


def verifier(plane):
    g = Graph("verifier")
    x = g.input("crop", ["N", 4, 256, 256])
    px = g.op("Slice", [x, g.const([plane, 128, 128], np.int64),
                        g.const([plane + 1, 129, 129], np.int64),
                        g.const([1, 2, 3], np.int64)])
    v = g.op("Div", [px, g.const(255.0)])
    g.op("Reshape", [v, g.const([-1], np.int64)], out="content")
    g.output("content", ["N"])
    return g.model(f"content[k] = crop[k, {plane}, 128, 128] / 255")


def lama():
    g = Graph("inpainter")
    img = g.input("image", [1, 3, 512, 512])
    mask = g.input("mask", [1, 1, 512, 512])
    keep = g.op("Mul", [img, g.op("Sub", [g.const(1.0), mask])])
    fill = g.op("Mul", [g.const(np.array(LAMA_FILL, np.float32).reshape(1, 3, 1, 1)), mask])
    g.op("Add", [keep, fill], out="output")
    g.output("output", [1, 3, 512, 512])
    return g.model("output = image*(1-mask) + (%g,%g,%g)*mask" % LAMA_FILL)


# Face network: for every cell of every stride the outputs are an affine
# function of 12 features, the means (/255) of the blue, green and red planes
# over the cell's four quadrants. Feature index = plane*4 + qy*2 + qx with
# plane 0 blue, 1 green, 2 red (the network's input order), qy/qx 0 = top/left.
FACE_STRIDES = (8, 16, 32)
B_TL, B_TR, B_BL, B_BR = 0, 1, 2, 3
G_BL, G_BR = 6, 7
R_TL, R_TR = 8, 9
LN2 = math.log(2.0)


def face_affine():
    """Weights W[12,16] and bias b[16]; columns: cls, obj, bbox(4), kps(10)."""
    w = np.zeros((12, 16), np.float32)
    b = np.zeros(16, np.float32)
    w[R_TL, 0] = w[R_TR, 0] = 0.5                  # cls: red in the top half
    w[G_BL, 1] = w[G_BR, 1] = 0.5                  # obj: green in the bottom half
    b[2] = 0.5                                     # box centre x: cell centre
    b[3] = 0.5; w[B_TR, 3] = 0.5                   # box centre y: moves down with blue TR
    w[B_BR, 4] = w[B_BR, 5] = LN2                  # box size: s * 2^(blue BR)
    b[6:16] = (0.25, 0.375, 0.75, 0.375, 0.5, 0.625, 0.3125, 0.8125, 0.6875, 0.8125)
    w[B_BL, 6] = -0.5; w[B_BL, 8] = 0.5            # eyes spread apart with blue BL
    w[B_TL, 7] = w[B_TL, 9] = 0.5                  # eyes move down with blue TL
    return w, b


def yunet():
    g = Graph("faces")
    x = g.input("input", [1, 3, 640, 640])
    x = g.op("Div", [x, g.const(255.0)])
    w, b = face_affine()
    wc, bc = g.const(w), g.const(b)
    outs = {}
    for s in FACE_STRIDES:
        n = 640 // s
        q = g.op("AveragePool", [x], kernel_shape=[s // 2, s // 2], strides=[s // 2, s // 2])
        q = g.op("Reshape", [q, g.const([1, 3, n, 2, n, 2], np.int64)])
        q = g.op("Transpose", [q], perm=[0, 2, 4, 1, 3, 5])
        f = g.op("Reshape", [q, g.const([1, n * n, 12], np.int64)])
        y = g.op("Add", [g.op("MatMul", [f, wc]), bc])
        for prefix, lo, hi in (("cls_", 0, 1), ("obj_", 1, 2), ("bbox_", 2, 6), ("kps_", 6, 16)):
            name = f"{prefix}{s}"
            g.op("Slice", [y, g.const([lo], np.int64), g.const([hi], np.int64),
                           g.const([2], np.int64)], out=name)
            outs[name] = [1, n * n, hi - lo]
    for prefix in ("cls_", "obj_", "bbox_", "kps_"):
        for s in FACE_STRIDES:
            g.output(f"{prefix}{s}", outs[f"{prefix}{s}"])
    return g.model("per-cell affine function of quadrant colour means; see README.md")


# ---------------------------------------------------------------------------
# Bridge test networks
# ---------------------------------------------------------------------------

def bridge_dynamic():
    g = Graph("dynamic")
    x = g.input("x", ["N", 4, 2, 2])
    g.op("Mul", [x, g.const(2.0)], out="y")
    g.output("y", ["N", 4, 2, 2])
    return g.model("y = 2*x, batch dimension dynamic")


def bridge_dynamic_rows():
    g = Graph("dynamic_rows")
    x = g.input("x", [1, 1, "H", 512])
    g.op("Add", [x, g.const(1.0)], out="y")
    g.output("y", [1, 1, "H", 512])
    return g.model("y = x + 1, rows dynamic")


def bridge_two_dynamic():
    g = Graph("two_dynamic")
    x = g.input("x", [1, 1, "H", "W"])
    g.op("Mul", [x, g.const(3.0)], out="y")
    g.output("y", [1, 1, "H", "W"])
    return g.model("y = 3*x, rows and columns dynamic")


def bridge_scalar():
    g = Graph("scalar")
    x = g.input("x", [1, 1, 2, 2])
    g.op("ReduceSum", [x], out="total", keepdims=0)
    g.output("total", [])
    return g.model("total = sum of x, a scalar")


def bridge_two_io():
    g = Graph("two_io")
    a = g.input("a", [1, 1, 2, 2])
    b = g.input("b", [1, 1, 2, 2])
    g.op("Add", [a, b], out="sum")
    g.op("Mul", [a, b], out="product")
    g.output("sum", [1, 1, 2, 2])
    g.output("product", [1, 1, 2, 2])
    return g.model("sum = a + b, product = a * b")


def bridge_inputs(count):
    g = Graph(f"inputs{count}")
    acc = None
    for k in range(count):
        term = g.op("Mul", [g.input(f"x{k}", [1, 1, 1, 4]), g.const(float(k + 1))])
        acc = term if acc is None else g.op("Add", [acc, term])
    g.op("Identity", [acc], out="y")
    g.output("y", [1, 1, 1, 4])
    return g.model(f"y = sum over k < {count} of (k+1)*xk")


def bridge_outputs(count):
    g = Graph(f"outputs{count}")
    x = g.input("x", [1, 1, 1, 4])
    for k in range(count):
        g.op("Add", [x, g.const(float(k))], out=f"y{k}")
        g.output(f"y{k}", [1, 1, 1, 4])
    return g.model(f"yk = x + k for k < {count}")


def bridge_int64_input():
    g = Graph("int64_input")
    x = g.input("x", [1, 1, 2, 2], INT64)
    g.op("Cast", [x], out="y", to=FLOAT)
    g.output("y", [1, 1, 2, 2])
    return g.model("y = float(x); x is int64")


def bridge_int64_output():
    g = Graph("int64_output")
    x = g.input("x", [1, 1, "H", "W"])
    g.op("Cast", [x], out="y", to=INT64)
    g.output("y", [1, 1, "H", "W"], INT64)
    return g.model("y = int64(x), shape left open")


def bridge_rank9_output():
    g = Graph("rank9_output")
    x = g.input("x", [1, 1, 1, 2])
    g.op("Reshape", [x, g.const([1] * 8 + [2], np.int64)], out="y")
    g.output("y", [1] * 8 + [2])
    return g.model("y = x reshaped to nine dimensions")


MODELS = {
    "DustDetector.onnx": lambda: detector(DETECTOR_WEIGHTS),
    "DustDetectorDigital.onnx": lambda: detector(DIGITAL_DETECTOR_WEIGHTS),
    "specks/DustDetector.onnx": specks_detector,
    "Verifier.onnx": lambda: verifier(0),
    "VerifierConfirm.onnx": lambda: verifier(1),
    "LamaInpainter.onnx": lama,
    "face_detection_yunet_2023mar.onnx": yunet,
    "bridge_dynamic.onnx": bridge_dynamic,
    "bridge_dynamic_rows.onnx": bridge_dynamic_rows,
    "bridge_two_dynamic.onnx": bridge_two_dynamic,
    "bridge_scalar.onnx": bridge_scalar,
    "bridge_two_io.onnx": bridge_two_io,
    "bridge_inputs8.onnx": lambda: bridge_inputs(8),
    "bridge_inputs9.onnx": lambda: bridge_inputs(9),
    "bridge_outputs16.onnx": lambda: bridge_outputs(16),
    "bridge_outputs17.onnx": lambda: bridge_outputs(17),
    "bridge_int64_input.onnx": bridge_int64_input,
    "bridge_int64_output.onnx": bridge_int64_output,
    "bridge_rank9_output.onnx": bridge_rank9_output,
}

# Not a model at all: the runtime must refuse to open it.
GARBAGE_NAME = "bridge_garbage.onnx"
GARBAGE_BYTES = b"this is not an ONNX model\n"


# ---------------------------------------------------------------------------
# Checks: a numpy interpreter for the handful of operators used above
# ---------------------------------------------------------------------------

def _avg_pool(x, k, s):
    assert k == s, "only non-overlapping pools are used"
    n, c, h, w = x.shape
    return x.reshape(n, c, h // k[0], k[0], w // k[1], k[1]).mean(axis=(3, 5), dtype=np.float64)


def _max_pool(x, k, s, pads):
    assert tuple(s) == (1, 1) and k[0] == k[1] and all(p == k[0] // 2 for p in pads)
    h, w = x.shape[2:]
    r = k[0] // 2
    padded = np.pad(x, ((0, 0), (0, 0), (r, r), (r, r)), constant_values=-np.inf)
    return np.max([padded[:, :, dy:dy + h, dx:dx + w] for dy in range(k[0]) for dx in range(k[1])], axis=0)


def _slice(x, starts, ends, axes):
    idx = [slice(None)] * x.ndim
    for st, en, ax in zip(starts, ends, axes):
        idx[int(ax)] = slice(int(st), int(en))
    return x[tuple(idx)]


ONNX_TO_NP = {FLOAT: np.float32, INT64: np.int64}


def run_graph(model, feeds):
    env = {t.name: numpy_helper.to_array(t) for t in model.graph.initializer}
    env.update(feeds)
    for node in model.graph.node:
        a = {x.name: helper.get_attribute_value(x) for x in node.attribute}
        i = [env[n] for n in node.input]
        t = node.op_type
        if t in ("Add", "Sub", "Mul", "Div", "MatMul"):
            f = {"Add": np.add, "Sub": np.subtract, "Mul": np.multiply,
                 "Div": np.divide, "MatMul": np.matmul}[t]
            r = f(i[0], i[1])
        elif t == "ReduceSum":
            axes = tuple(int(v) for v in i[1]) if len(i) > 1 else None
            r = np.sum(i[0], axis=axes, keepdims=bool(a.get("keepdims", 1)))
        elif t == "Clip":
            r = np.clip(i[0], i[1], i[2])
        elif t == "Slice":
            r = _slice(i[0], i[1], i[2], i[3])
        elif t == "Reshape":
            r = i[0].reshape([int(v) for v in i[1]])
        elif t == "Transpose":
            r = np.transpose(i[0], a["perm"])
        elif t == "AveragePool":
            r = _avg_pool(i[0], tuple(a["kernel_shape"]), tuple(a["strides"]))
        elif t == "MaxPool":
            r = _max_pool(i[0], tuple(a["kernel_shape"]), tuple(a["strides"]), tuple(a["pads"]))
        elif t == "Neg":
            r = np.negative(i[0])
        elif t == "Cast":
            r = i[0].astype(ONNX_TO_NP[a["to"]])
        elif t == "Identity":
            r = i[0]
        else:
            raise AssertionError(f"no interpreter for {t}")
        if np.asarray(r).dtype == np.float64:
            r = np.asarray(r, np.float32)
        env[node.output[0]] = np.asarray(r)
    return {o.name: env[o.name] for o in model.graph.output}


def declared_shape(value_info):
    return [d.dim_value if d.HasField("dim_value") else d.dim_param
            for d in value_info.type.tensor_type.shape.dim]


def check_shapes(model, feeds, outs):
    for o in model.graph.output:
        want = declared_shape(o)
        got = outs[o.name].shape
        assert len(want) == len(got), (o.name, want, got)
        for w, v in zip(want, got):
            assert isinstance(w, str) or w == v, (o.name, want, got)


def close(a, b, tol=1e-6):
    return np.allclose(np.asarray(a, np.float64), np.asarray(b, np.float64), atol=tol, rtol=0)


def decode_faces(outs, bar):
    """The face finder's candidate decoding and overlap suppression."""
    found = []
    for s in FACE_STRIDES:
        n = 640 // s
        cls = outs[f"cls_{s}"].reshape(-1)
        obj = outs[f"obj_{s}"].reshape(-1)
        bbox = outs[f"bbox_{s}"].reshape(-1)
        kps = outs[f"kps_{s}"].reshape(-1)
        for i in range(n * n):
            score = math.sqrt(min(max(cls[i], 0), 1) * min(max(obj[i], 0), 1))
            if score < bar:
                continue
            r, c = divmod(i, n)
            cx, cy = (bbox[4 * i] + c) * s, (bbox[4 * i + 1] + r) * s
            w, h = math.exp(bbox[4 * i + 2]) * s, math.exp(bbox[4 * i + 3]) * s
            lm = [((kps[10 * i + 2 * k] + c) * s, (kps[10 * i + 2 * k + 1] + r) * s) for k in range(5)]
            found.append((score, cx - w / 2, cy - h / 2, w, h, lm))
    found.sort(key=lambda f: -f[0])
    kept = []
    for f in found:
        if all(iou(f, k) <= 0.3 for k in kept):
            kept.append(f)
    return kept


def iou(a, b):
    ix = max(0.0, min(a[1] + a[3], b[1] + b[3]) - max(a[1], b[1]))
    iy = max(0.0, min(a[2] + a[4], b[2] + b[4]) - max(a[2], b[2]))
    inter = ix * iy
    return inter / (a[3] * a[4] + b[3] * b[4] - inter)


def face_picture():
    """BGR input planes 0..255 holding three faces (see README.md)."""
    bgr = np.zeros((3, 640, 640), np.float32)
    blue, green, red = 0, 1, 2
    # Upright face in stride-32 cell (row 2, column 3): red top half, green bottom half.
    bgr[red, 64:80, 96:128] = 255
    bgr[green, 80:96, 96:128] = 255
    # Upright face in stride-16 cell (row 30, column 5), its eyes pushed down by blue top-left.
    bgr[red, 480:488, 80:96] = 255
    bgr[green, 488:496, 80:96] = 255
    bgr[blue, 480:488, 80:88] = 255
    # Same face lying on its side (rotated a quarter turn counter-clockwise), stride-32 cell (10, 10).
    bgr[red, 320:352, 320:336] = 255
    bgr[green, 320:352, 336:352] = 255
    return bgr


def check_all(models):
    rng = np.random.default_rng(7)

    for name, weights in (("DustDetector.onnx", DETECTOR_WEIGHTS),
                          ("DustDetectorDigital.onnx", DIGITAL_DETECTOR_WEIGHTS)):
        x = rng.integers(0, 256, (1, 3, 1024, 1024)).astype(np.float32) / 255
        x[0, :, 0, 0] = (1, 0, 0)
        out = run_graph(models[name], {"image": x})
        check_shapes(models[name], None, out)
        p = out["probability"]
        want = np.clip(weights[0] * x[:, 0:1] + weights[1] * x[:, 1:2] + weights[2] * x[:, 2:3], 0, 1)
        assert close(p, want) and p[0, 0, 0, 0] == weights[0], name

    # A flat grey with a graded band, a straight step and two 3 x 3 specks, one light, one dark.
    x = np.full((1, 3, 1024, 1024), 0.5, np.float32)
    x[:, :, :, 600:] = np.linspace(0.5, 0.8, 424, dtype=np.float32)
    x[:, :, 300:, :] -= 0.3
    x[:, :, 100:103, 100:103] = 0.9
    x[:, :, 500:503, 400:403] = 0.0
    p = run_graph(models["specks/DustDetector.onnx"], {"image": x})["probability"][0, 0]
    y = np.sum(x * np.array(LUMA_WEIGHTS, np.float32).reshape(1, 3, 1, 1), axis=1)[0]
    k = SPECK_SIDE
    dil = lambda v: _max_pool(v[None, None], (k, k), (1, 1), (k // 2,) * 4)[0, 0]
    ero = lambda v: -dil(-v)
    want = np.clip(SPECK_GAIN * (ero(dil(y)) - dil(ero(y))) - SPECK_OFFSET, 0, 1)
    assert close(p, want, 1e-5), "specks/DustDetector.onnx"
    assert p[101, 101] == 1 and p[501, 401] > 0.5, "specks are marked"
    assert (p > 0.5).sum() == 18, "nothing but the two specks and the 3 x 3 of each"

    for name, plane in (("Verifier.onnx", 0), ("VerifierConfirm.onnx", 1)):
        x = rng.integers(0, 256, (3, 4, 256, 256)).astype(np.float32)
        out = run_graph(models[name], {"crop": x})
        check_shapes(models[name], None, out)
        assert out["content"].shape == (3,)
        assert close(out["content"], x[:, plane, 128, 128] / 255), name

    img = rng.random((1, 3, 512, 512), dtype=np.float32)
    mask = (rng.random((1, 1, 512, 512)) < 0.5).astype(np.float32)
    out = run_graph(models["LamaInpainter.onnx"], {"image": img, "mask": mask})["output"]
    fill = np.array(LAMA_FILL, np.float32).reshape(1, 3, 1, 1)
    assert np.array_equal(out, np.where(mask > 0, fill, img)), "LamaInpainter.onnx"

    yn = models["face_detection_yunet_2023mar.onnx"]
    bgr = face_picture()
    outs = run_graph(yn, {"input": bgr[None]})
    check_shapes(yn, None, outs)
    assert [o.name for o in yn.graph.output] == [f"{p}{s}" for p in ("cls_", "obj_", "bbox_", "kps_")
                                                 for s in FACE_STRIDES]
    faces = decode_faces(outs, 0.8)
    assert len(faces) == 2, faces
    # equal scores keep stride order, so the stride-16 face comes first
    (s1, x1, y1, w1, h1, lm1), (s0, x0, y0, w0, h0, lm0) = faces
    assert close([s0, x0, y0, w0, h0], [1, 96, 64, 32, 32], 1e-5)
    assert close(lm0, [(104, 76), (120, 76), (112, 84), (106, 90), (118, 90)], 1e-4)
    assert close([s1, x1, y1, w1, h1], [1, 80, 480, 16, 16], 1e-5)
    # blue covers the top-left quadrant, so the eyes sit 0.875 of the way down
    assert close(lm1[:2], [(84, 494), (92, 494)], 1e-4)
    # the lying face scores sqrt(0.5 * 0.5) in this orientation ...
    f = outs["cls_32"].reshape(-1)[10 * 20 + 10], outs["obj_32"].reshape(-1)[10 * 20 + 10]
    assert close(f, (0.5, 0.5))
    # ... and 1 once the picture is turned a quarter clockwise
    turned = np.stack([np.rot90(p, k=-1) for p in bgr])
    turned_faces = decode_faces(run_graph(yn, {"input": turned[None]}), 0.8)
    assert any(close(f[1:5], [288, 320, 32, 32], 1e-5) for f in turned_faces), turned_faces
    # blue bottom-right doubles the box; blue top-right moves it down half a cell
    pic = np.zeros((3, 640, 640), np.float32)
    pic[2, 0:16, 0:32] = 255
    pic[1, 16:32, 0:32] = 255
    pic[0, 16:32, 16:32] = 255
    pic[0, 0:16, 16:32] = 255
    got = decode_faces(run_graph(yn, {"input": pic[None]}), 0.8)
    assert len(got) == 1 and close(got[0][1:5], [-16, 0, 64, 64], 1e-4), got

    x = rng.random((5, 4, 2, 2), dtype=np.float32)
    out = run_graph(models["bridge_dynamic.onnx"], {"x": x})
    assert np.array_equal(out["y"], 2 * x)
    x = rng.random((1, 1, 7, 512), dtype=np.float32)
    assert np.array_equal(run_graph(models["bridge_dynamic_rows.onnx"], {"x": x})["y"], x + 1)
    x = rng.random((1, 1, 3, 5), dtype=np.float32)
    assert np.array_equal(run_graph(models["bridge_two_dynamic.onnx"], {"x": x})["y"], 3 * x)
    x = np.array([1, 2, 3, 4], np.float32).reshape(1, 1, 2, 2)
    out = run_graph(models["bridge_scalar.onnx"], {"x": x})["total"]
    assert out.shape == () and out == 10
    a, b = x, x + 10
    out = run_graph(models["bridge_two_io.onnx"], {"a": a, "b": b})
    assert np.array_equal(out["sum"], a + b) and np.array_equal(out["product"], a * b)
    for count in (8, 9):
        xs = {f"x{k}": np.full((1, 1, 1, 4), 2.0 ** k, np.float32) for k in range(count)}
        y = run_graph(models[f"bridge_inputs{count}.onnx"], xs)["y"]
        assert np.array_equal(y.reshape(-1), [sum((k + 1) * 2 ** k for k in range(count))] * 4)
    for count in (16, 17):
        x = np.array([0.5, 1, 2, 3], np.float32).reshape(1, 1, 1, 4)
        out = run_graph(models[f"bridge_outputs{count}.onnx"], {"x": x})
        assert len(out) == count and all(np.array_equal(out[f"y{k}"], x + k) for k in range(count))
    xi = np.array([1, -2, 3, 4], np.int64).reshape(1, 1, 2, 2)
    assert np.array_equal(run_graph(models["bridge_int64_input.onnx"], {"x": xi})["y"], xi)
    xf = np.array([1.5, -2.5, 3, 4], np.float32).reshape(1, 1, 2, 2)
    out = run_graph(models["bridge_int64_output.onnx"], {"x": xf})["y"]
    assert out.dtype == np.int64 and out.tolist() == [[[[1, -2], [3, 4]]]]
    out = run_graph(models["bridge_rank9_output.onnx"], {"x": xf[:, :, :1, :]})["y"]
    assert out.shape == (1,) * 8 + (2,)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    default_out = os.path.normpath(os.path.join(here, "..", "..", "tests", "fixtures", "models"))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=default_out, help="folder to write into")
    args = parser.parse_args()

    models = {}
    for name, make in MODELS.items():
        model = make()
        onnx.checker.check_model(model, full_check=True)
        models[name] = model
    check_all(models)

    os.makedirs(args.out, exist_ok=True)
    for name, model in models.items():
        os.makedirs(os.path.dirname(os.path.join(args.out, name)), exist_ok=True)
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(model.SerializeToString())
    with open(os.path.join(args.out, GARBAGE_NAME), "wb") as f:
        f.write(GARBAGE_BYTES)
    print(f"wrote {len(models) + 1} files to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
