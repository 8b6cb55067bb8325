"""The dust detector: a small fully convolutional U-Net.

Input: RGB 0..1 (zeros past the picture's edge). Output: dust probability 0..1 per pixel.
The full-resolution level is kept narrow because it dominates the cost of a 1024 tile;
the context needed to tell hairs from branches comes from the deeper, cheaper levels.
"""

import torch
import torch.nn as nn


def block(cin, cout):
    return nn.Sequential(
        nn.Conv2d(cin, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True),
        nn.Conv2d(cout, cout, 3, padding=1, bias=False), nn.BatchNorm2d(cout), nn.ReLU(inplace=True),
    )


class DustDetector(nn.Module):
    def __init__(self, widths=(16, 32, 64, 96, 128)):
        super().__init__()
        self.widths = tuple(widths)
        self.enc = nn.ModuleList()
        cin = 3
        for w in widths:
            self.enc.append(block(cin, w))
            cin = w
        self.pool = nn.MaxPool2d(2)
        self.up = nn.ModuleList()
        self.dec = nn.ModuleList()
        for i in range(len(widths) - 1, 0, -1):
            # 1x1 at the coarse level, then nearest upsampling: as good as a transposed
            # convolution here and several times faster on the CPU
            self.up.append(nn.Sequential(nn.Conv2d(widths[i], widths[i - 1], 1), nn.Upsample(scale_factor=2, mode="nearest")))
            self.dec.append(block(2 * widths[i - 1], widths[i - 1]))
        self.head = nn.Conv2d(widths[0], 1, 1)
        # start at the prior (few pixels are damage) instead of 0.5 everywhere
        nn.init.constant_(self.head.bias, -4.0)

    def logits(self, x):
        # centre the input so black padding and mid-grey are both near zero activation scale
        x = x - 0.5
        skips = []
        for i, e in enumerate(self.enc):
            if i:
                x = self.pool(x)
            x = e(x)
            skips.append(x)
        for up, dec, skip in zip(self.up, self.dec, reversed(skips[:-1])):
            x = dec(torch.cat([up(x), skip], 1))
        return self.head(x)

    # Added to the logits of the shipped network; set from calibration frames at export so
    # that 0.5 sits where marks are worth showing. A plain attribute, not a weight.
    logit_offset = 0.0

    def forward(self, x):
        z = self.logits(x)
        if self.logit_offset:
            z = z + self.logit_offset
        return torch.sigmoid(z)


def parameter_count(m):
    return sum(p.numel() for p in m.parameters())
