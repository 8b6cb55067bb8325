#!/usr/bin/python3
"""Reference timing for the repair benchmark: OpenCV's Telea inpainting of the same 24 MP
picture and mask ("dusty-24mp.png", "dusty-24mp-mask.png", written by bench_App_Pipeline into
the benchmark folder). Prints the seconds of the inpainting call alone; time the whole process
from outside to compare with a whole repair. Usage: telea.py [folder] [radius]"""

import os
import sys
import tempfile
import time

import cv2

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tempfile.gettempdir(), "quenby-bench")
radius = float(sys.argv[2]) if len(sys.argv) > 2 else 3.0
picture = cv2.imread(os.path.join(folder, "dusty-24mp.png"), cv2.IMREAD_COLOR)
mask = cv2.imread(os.path.join(folder, "dusty-24mp-mask.png"), cv2.IMREAD_GRAYSCALE)
if picture is None or mask is None:
    sys.exit("run bench_App_Pipeline --benchmark_filter=Repair/mp:24 first to write the picture and mask")
start = time.perf_counter()
repaired = cv2.inpaint(picture, mask, radius, cv2.INPAINT_TELEA)
print(f"telea: {time.perf_counter() - start:.2f} s for {picture.shape[1]}x{picture.shape[0]}, "
      f"{int((mask > 0).sum())} px masked")
