"""The dust detector networks.

Input: RGB 0..1 (zeros past the picture's edge). Output: dust probability 0..1 per pixel.

`HalfResUNet` (arch "halfres"): a residual U-Net that works from half the
resolution down to 1/16. Dust is local, but telling a speck from picture detail of the same
size (window frames, railings, leaves) takes capacity at the scale of the detail and some
tens of pixels of context, which the half and coarser levels give cheaply. The way in is a
2x2 stride-2 convolution (space-to-depth: no pixel is lost), the way out four logits per
half-resolution pixel put back in place (depth-to-space), and a small full-resolution
refinement that sees the picture beside those logits sharpens the edges. Full-resolution
layers with few channels are what makes a U-Net slow on the CPU, in training even more than
in the runtime, so there is only that one. Skips are added, not concatenated; down is max
pooling then a convolution; up is a 1x1 convolution then nearest upsampling (a transposed
convolution is several times slower on the CPU).

`ResUNet` (arch "resunet"): the same with a full-resolution stem; kept for its checkpoints.

`DustDetector` (arch "unet", the shipped one): the first sitting's plain U-Net. At equal steps it
learned faster than the half-resolution network (which lags most on marks under 3 px), so the
short second sitting trained it on.
"""

import math

import torch
import torch.nn as nn
import torch.nn.functional as F


def cbr(cin, cout):
    return nn.Sequential(nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True))


def block(cin, cout):
    return nn.Sequential(*cbr(cin, cout), *cbr(cout, cout))


class Residual(nn.Module):
    def __init__(self, c):
        super().__init__()
        self.a = cbr(c, c)
        self.b = nn.Sequential(nn.Conv2d(c, c, 3, padding=1, bias=False), nn.BatchNorm2d(c))

    def forward(self, x):
        return F.relu(x + self.b(self.a(x)))


class _Calibrated(nn.Module):
    # Added to the logits of the shipped network; set from calibration frames at export so
    # that 0.5 sits where marks are worth showing. A plain attribute, not a weight.
    logit_offset = 0.0
    # A mark grows along its own faint continuation: up to `grow_steps` pixels (8-connected)
    # into pixels whose odds are at least 1 / `grow_odds` of the mark's. The network is sure of
    # a thin hair or scratch in stretches and hesitant between them; this joins the stretches
    # without making a mark where nothing reached 0.5. Set at export; 0 steps: off.
    grow_odds = 0.0
    grow_steps = 0
    # The grown logits are multiplied by it before the sigmoid: below 1 the map's low levels
    # reach further into the network's doubt, so that the sensitivity slider (map cut 1 - S/100)
    # spans from only the surest marks to nearly every mark the network saw, while 0.5 stays
    # where the offset put it. Set at export; 1: off.
    logit_scale = 1.0

    def forward(self, x):
        z = self.logits(x)
        if self.logit_offset:
            z = z + self.logit_offset
        if self.grow_steps and self.grow_odds > 1:
            z = grow_marks(z, self.grow_odds, self.grow_steps)
        if self.logit_scale != 1.0:
            z = z * self.logit_scale
        return torch.sigmoid(z)


def grow_marks(z, odds, steps):
    """Geodesic reconstruction of the logits `z` under `z + log(odds)`, `steps` dilations deep."""
    ceiling = z + math.log(odds)
    r = z
    for _ in range(steps):
        r = torch.minimum(ceiling, F.max_pool2d(r, 3, stride=1, padding=1))
    return r


class ResUNet(_Calibrated):
    def __init__(self, stem=16, widths=(32, 64, 128, 160), blocks=(2, 2, 2, 1)):
        super().__init__()
        ws = [stem] + list(widths)
        self.stem = block(3, stem)
        self.enc = nn.ModuleList(
            nn.Sequential(nn.MaxPool2d(2), cbr(ws[i], ws[i + 1]), *[Residual(ws[i + 1]) for _ in range(blocks[i])])
            for i in range(len(widths)))
        self.lat = nn.ModuleList(nn.Conv2d(ws[i + 1], ws[i], 1) for i in reversed(range(len(widths))))
        self.dec = nn.ModuleList(cbr(ws[i], ws[i]) for i in reversed(range(len(widths))))
        self.head = nn.Conv2d(stem, 1, 1)
        # start at the prior (few pixels are damage) instead of 0.5 everywhere
        nn.init.constant_(self.head.bias, -4.0)
        # residual branches start near zero so the deep levels begin as identities
        for m in self.modules():
            if isinstance(m, Residual):
                nn.init.constant_(m.b[1].weight, 0.1)

    def logits(self, x):
        # centre the input so black padding and mid-grey are both near zero activation scale
        skips = [self.stem(x - 0.5)]
        for e in self.enc:
            skips.append(e(skips[-1]))
        y = skips.pop()
        for lat, dec in zip(self.lat, self.dec):
            y = dec(F.interpolate(lat(y), scale_factor=2.0, mode="nearest") + skips.pop())
        return self.head(y)


class HalfResUNet(_Calibrated):
    def __init__(self, widths=(32, 64, 128, 160), blocks=(2, 3, 2, 1), refine=8):
        super().__init__()
        w0 = widths[0]
        self.inp = nn.Sequential(nn.Conv2d(3, w0, 2, stride=2, bias=False), nn.BatchNorm2d(w0), nn.ReLU(inplace=True))
        self.enc = nn.ModuleList()
        for i, w in enumerate(widths):
            layers = [] if i == 0 else [nn.MaxPool2d(2), cbr(widths[i - 1], w)]
            self.enc.append(nn.Sequential(*layers, *[Residual(w) for _ in range(blocks[i])]))
        self.lat = nn.ModuleList(nn.Conv2d(widths[i + 1], widths[i], 1) for i in reversed(range(len(widths) - 1)))
        self.dec = nn.ModuleList(cbr(widths[i], widths[i]) for i in reversed(range(len(widths) - 1)))
        self.head = nn.Conv2d(w0, 4, 1)
        nn.init.constant_(self.head.bias, -4.0)
        self.refine = nn.Sequential(nn.Conv2d(4, refine, 3, padding=1), nn.ReLU(inplace=True),
                                    nn.Conv2d(refine, 1, 3, padding=1))
        # the refinement starts as nothing and learns what to add
        nn.init.zeros_(self.refine[2].weight)
        nn.init.zeros_(self.refine[2].bias)
        for m in self.modules():
            if isinstance(m, Residual):
                nn.init.constant_(m.b[1].weight, 0.1)

    def logits(self, x):
        x = x - 0.5
        skips = []
        y = self.inp(x)
        for e in self.enc:
            y = e(y)
            skips.append(y)
        y = skips.pop()
        for lat, dec in zip(self.lat, self.dec):
            y = dec(F.interpolate(lat(y), scale_factor=2.0, mode="nearest") + skips.pop())
        z = F.pixel_shuffle(self.head(y), 2)
        return z + self.refine(torch.cat([z, x], 1))


class TopHats(nn.Module):
    """Fixed classical cues: white and black top-hats of the luminance at a few radii.

    A speck or a line narrower than the square of side 2r+1 stands out of its opening
    (bright) or closing (dark); the network gets these for a few max and min poolings
    instead of having to learn them. Square windows are pooled along rows and columns.
    """

    def __init__(self, radii=(2, 4, 8), gain=4.0):
        super().__init__()
        self.radii = tuple(int(r) for r in radii)
        self.gain = gain

    @staticmethod
    def _dilate(y, r):
        k = 2 * r + 1
        y = F.max_pool2d(y, (1, k), 1, (0, r))
        return F.max_pool2d(y, (k, 1), 1, (r, 0))

    def _erode(self, y, r):
        return -self._dilate(-y, r)

    def forward(self, x):
        y = x.mean(1, keepdim=True)
        out = []
        for r in self.radii:
            white = y - self._dilate(self._erode(y, r), r)
            black = self._erode(self._dilate(y, r), r) - y
            out += [white, black]
        return torch.cat(out, 1) * self.gain


class Context(nn.Module):
    """Dilated residual blocks at the coarsest level: long hairs and scratches run for
    hundreds of pixels, past what the U-Net's own levels see. Each block narrows to `mid`
    channels around its dilated convolution (the network must stay within 8 MB). The last
    batch norm of each block starts at zero, so a network grown from one without them
    starts as it was."""

    def __init__(self, c, dilations, mid=96):
        super().__init__()
        self.blocks = nn.ModuleList(
            nn.Sequential(nn.Conv2d(c, mid, 1, bias=False), nn.BatchNorm2d(mid), nn.ReLU(inplace=True),
                          nn.Conv2d(mid, mid, 3, padding=d, dilation=d, bias=False), nn.BatchNorm2d(mid),
                          nn.ReLU(inplace=True), nn.Conv2d(mid, c, 1, bias=False), nn.BatchNorm2d(c))
            for d in dilations)
        for b in self.blocks:
            nn.init.zeros_(b[7].weight)

    def forward(self, x):
        for b in self.blocks:
            x = F.relu(x + b(x))
        return x


class DustDetector(_Calibrated):
    def __init__(self, widths=(16, 32, 64, 96, 128), tophat=(), context=()):
        super().__init__()
        self.widths = tuple(widths)
        self.tophat = TopHats(tophat) if tophat else None
        self.enc = nn.ModuleList()
        cin = 3 + (2 * len(tophat) if tophat else 0)
        for w in widths:
            self.enc.append(block(cin, w))
            cin = w
        self.context = Context(widths[-1], context) if context else None
        self.pool = nn.MaxPool2d(2)
        self.up = nn.ModuleList()
        self.dec = nn.ModuleList()
        for i in range(len(widths) - 1, 0, -1):
            self.up.append(nn.Sequential(nn.Conv2d(widths[i], widths[i - 1], 1), nn.Upsample(scale_factor=2, mode="nearest")))
            self.dec.append(block(2 * widths[i - 1], widths[i - 1]))
        self.head = nn.Conv2d(widths[0], 1, 1)
        nn.init.constant_(self.head.bias, -4.0)

    def logits(self, x):
        if self.tophat is not None:
            x = torch.cat([x - 0.5, self.tophat(x)], 1)
        else:
            x = x - 0.5
        skips = []
        for i, e in enumerate(self.enc):
            if i:
                x = self.pool(x)
            x = e(x)
            skips.append(x)
        if self.context is not None:
            x = self.context(x)
        for up, dec, skip in zip(self.up, self.dec, reversed(skips[:-1])):
            x = dec(torch.cat([up(x), skip], 1))
        return self.head(x)


def grow(model, state):
    """Load the weights of a smaller network of the same U-Net into `model`: the first
    convolution's new input channels (the top-hats) start at zero, new blocks as they were
    made (identities), so the grown network computes what the old one did."""
    own = model.state_dict()
    for k, v in state.items():
        if k not in own:
            raise SystemExit(f"grow: {k} is not in the new network")
        if own[k].shape == v.shape:
            own[k] = v
        elif k == "enc.0.0.weight" and own[k].shape[1] > v.shape[1] and own[k].shape[2:] == v.shape[2:]:
            w = torch.zeros_like(own[k])
            w[:, :v.shape[1]] = v
            own[k] = w
        else:
            raise SystemExit(f"grow: {k} has shape {tuple(v.shape)}, the new network {tuple(own[k].shape)}")
    model.load_state_dict(own)
    return model


def build(settings):
    """The network a settings dictionary (detector.json or a checkpoint's copy) describes."""
    arch = settings.get("arch", "unet")
    if arch == "halfres":
        return HalfResUNet(settings["widths"], settings["blocks"], settings["refine"])
    if arch == "resunet":
        return ResUNet(settings["stem"], settings["widths"], settings["blocks"])
    return DustDetector(settings["widths"], settings.get("tophat", ()), settings.get("context", ()))


def shape_of(settings):
    """What must agree for a checkpoint to be loaded into a network of these settings."""
    return (settings.get("arch", "unet"), settings.get("stem"), list(settings["widths"]), list(settings.get("blocks", [])),
            settings.get("refine"), list(settings.get("tophat", [])), list(settings.get("context", [])))


def parameter_count(m):
    return sum(p.numel() for p in m.parameters())
