#!/usr/bin/python3
"""How far chroma blurred along the rows pulls the estimator's horizontal answer, on crops
whose every other property is held.

    blur_bias.py EVAL_TOOL CASE_DIR

Takes the `clean` cases of CASE_DIR (as make_cases.py made them), blurs their Cb and Cr along
the rows by a Gaussian of each sigma (as make_cases.py blurs its `blur` kind, nothing across),
and measures each version. Per sigma: the mean signed horizontal error against the truth, over
every axis and over those within 1 px (the gross misses are the confidence's business, not a
bias), and the mean signed change against the same crop unblurred. The `blur` kind's own
signed error mixes the blur's pull with the misregistration its crops carry of their own (a
different crop of each photo, at another scale); the change holds the crop and isolates the
blur.
"""
import json
import os
import subprocess
import sys

import numpy as np
from scipy import ndimage

SIGMAS = (0.0, 1.0, 2.0, 3.0)
# The bound on the mean signed error of chroma blurred along the rows.
LIMIT = 0.05


def read_y4m(path):
    with open(path, "rb") as f:
        data = f.read()
    header, rest = data.split(b"\n", 1)
    fields = header.split()
    w = int(next(t for t in fields if t.startswith(b"W"))[1:])
    h = int(next(t for t in fields if t.startswith(b"H"))[1:])
    if b"C444" not in fields or not rest.startswith(b"FRAME\n"):
        raise ValueError("%s: an 8-bit 4:4:4 frame was expected" % path)
    frame = np.frombuffer(rest[6:6 + 3 * w * h], np.uint8).reshape(3, h, w).astype(np.float64)
    return header, frame


def write_y4m(path, header, frame):
    with open(path, "wb") as f:
        f.write(header + b"\nFRAME\n" + np.clip(np.round(frame), 0, 255).astype(np.uint8).tobytes())


def main():
    tool, case_dir = sys.argv[1:3]
    with open(os.path.join(case_dir, "cases.json")) as f:
        cases = [c for c in json.load(f) if c["kind"] == "clean"]
    out_dir = os.path.join(case_dir, "blur-bias")
    os.makedirs(out_dir, exist_ok=True)
    paths, made = [], {}
    for c in cases:
        header, frame = read_y4m(c["path"])
        for sigma in SIGMAS:
            blurred = frame.copy()
            if sigma > 0:
                for p in (1, 2):
                    blurred[p] = ndimage.gaussian_filter1d(blurred[p], sigma, axis=1, mode="nearest")
            path = os.path.join(out_dir, "%s-%.1f.y4m" % (os.path.basename(c["path"])[:-4], sigma))
            write_y4m(path, header, blurred)
            paths.append(path)
            made[path] = (c, sigma)
    lines = subprocess.run([tool] + paths, check=True, capture_output=True, text=True).stdout.splitlines()
    error = {}
    for line in lines:
        r = json.loads(line)
        c, sigma = made[r["case"]]
        for plane in ("cb", "cr"):
            error[(c["path"], plane, sigma)] = r[plane][0] - c[plane][0]
    print()
    print("chroma blurred along the rows, the same %d clean crops at each sigma (px; horizontal axes):" % len(cases))
    print("%-6s %5s %12s %14s %12s %10s" % ("sigma", "axes", "mean signed", "within 1 px", "change", "mean |.|"))
    for sigma in SIGMAS:
        keys = [k for k in error if k[2] == sigma]
        e = np.array([error[k] for k in keys])
        change = np.array([error[k] - error[(k[0], k[1], 0.0)] for k in keys])
        near = np.abs(e) <= 1
        print("%-6.1f %5d %+12.3f %+9.3f (%3d) %+12.3f %10.3f" % (sigma, len(e), e.mean(), e[near].mean(), near.sum(),
                                                                 change[near].mean(), np.abs(e).mean()))
    worst = max(abs(np.mean([error[k] - error[(k[0], k[1], 0.0)] for k in error if k[2] == s and abs(error[k]) <= 1]))
                for s in SIGMAS[1:])
    print("  the blur's pull (change within 1 px), sigma 1 to 3: at most %.3f px   <= %.2f   %s" % (
        worst, LIMIT, "met" if worst <= LIMIT else "MISSED"))


if __name__ == "__main__":
    main()
