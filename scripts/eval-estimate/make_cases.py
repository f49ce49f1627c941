#!/usr/bin/python3
"""Builds the estimator's evaluation cases from photographs that Debian packages ship.

Each case is a picture whose Cb and Cr planes sit displaced from the luma by known,
continuous amounts, both axes, each plane its own: the photo is rendered at twice the size,
the chroma is moved there with scipy's cubic spline resampler, and all planes are brought
down to the case's size by the same area average. Degraded kinds then blur the chroma, add
noise, make a 4:2:2 round trip, or store 10 bits. Writes CASE.y4m and cases.json into the
output folder.

    make_cases.py OUT_DIR SPLIT [--small] [--seed N]

SPLIT is "tune" or "report": two disjoint sets of photographs, so that the figures reported
come from pictures the method was not tuned on.
"""
import argparse
import json
import os
import sys

import numpy as np
from PIL import Image
from scipy import ndimage

SKIMAGE = "/usr/lib/python3/dist-packages/skimage/data/"
MATE = "/usr/share/backgrounds/mate/"
PHOTOS = {
    "tune": [SKIMAGE + "astronaut.png", SKIMAGE + "coffee.png", SKIMAGE + "motorcycle_left.png",
             MATE + "nature/Aqua.jpg", MATE + "nature/Blinds.jpg", MATE + "nature/Dune.jpg",
             MATE + "nature/Garden.jpg", MATE + "nature/GreenMeadow.jpg", MATE + "abstract/Elephants.jpg"],
    "report": [SKIMAGE + "chelsea.png", SKIMAGE + "rocket.jpg", SKIMAGE + "ihc.png", SKIMAGE + "retina.jpg",
               SKIMAGE + "hubble_deep_field.jpg", MATE + "nature/FreshFlower.jpg", MATE + "nature/LadyBird.jpg",
               MATE + "nature/RainDrops.jpg", MATE + "nature/Storm.jpg", MATE + "nature/TwoWings.jpg",
               MATE + "nature/Wood.jpg", MATE + "nature/YellowFlower.jpg"],
}
# The small set that `make test` keeps: two photos of the report split at 720x480.
SMALL = [SKIMAGE + "chelsea.png", SKIMAGE + "rocket.jpg"]

KINDS = ["clean", "clean10", "blur", "noise", "422", "analog", "frames", "grey", "onedir", "interlaced"]
SIZES = [(720, 480), (1920, 1080)]
RENDER = 2
MAX_SHIFT = 2.5

MATRIX = {601: (0.299, 0.114), 709: (0.2126, 0.0722)}


def load(path):
    im = Image.open(path).convert("RGB")
    return np.asarray(im, dtype=np.float32) / 255.0


def fit(rgb, w, h, rng):
    """A crop of the photo at the case's aspect, resized to w x h (Lanczos)."""
    ph, pw = rgb.shape[:2]
    scale = min(pw / w, ph / h) * rng.uniform(0.8, 1.0)
    cw, ch = int(w * scale), int(h * scale)
    x0 = rng.integers(0, pw - cw + 1)
    y0 = rng.integers(0, ph - ch + 1)
    crop = rgb[y0:y0 + ch, x0:x0 + cw]
    out = np.empty((h, w, 3), np.float32)
    for c in range(3):
        out[..., c] = np.asarray(Image.fromarray(crop[..., c], mode="F").resize((w, h), Image.LANCZOS))
    return np.clip(out, 0, 1)


def to_ycbcr(rgb, matrix):
    kr, kb = MATRIX[matrix]
    kg = 1 - kr - kb
    y = kr * rgb[..., 0] + kg * rgb[..., 1] + kb * rgb[..., 2]
    cb = (rgb[..., 2] - y) / (2 * (1 - kb))
    cr = (rgb[..., 0] - y) / (2 * (1 - kr))
    return y, cb, cr


def area_down(plane, k):
    h, w = plane.shape
    return plane.reshape(h // k, k, w // k, k).mean(axis=(1, 3))


def render(rgb_hi, matrix, shifts):
    """Planes at the case size; the chroma content moved by shifts[p] = (dx, dy) pixels."""
    y, cb, cr = to_ycbcr(rgb_hi, matrix)
    planes = [area_down(y, RENDER)]
    for plane, (dx, dy) in zip((cb, cr), shifts):
        moved = ndimage.shift(plane, (dy * RENDER, dx * RENDER), order=3, mode="nearest")
        planes.append(area_down(moved, RENDER))
    return planes


def blur_chroma(planes, rng, sx_range=(1.5, 3.5), sy_range=(0.0, 0.7)):
    sx = rng.uniform(*sx_range)
    sy = rng.uniform(*sy_range)
    for p in (1, 2):
        planes[p] = ndimage.gaussian_filter1d(planes[p], sx, axis=1, mode="nearest")
        if sy > 0.05:
            planes[p] = ndimage.gaussian_filter1d(planes[p], sy, axis=0, mode="nearest")
    return planes


def add_noise(planes, rng, codes):
    for p in range(3):
        planes[p] = planes[p] + rng.normal(0, codes / 255.0, planes[p].shape).astype(np.float32)
    return planes


def round_trip_422(planes):
    """Chroma to half width (pairs averaged) and back by linear interpolation."""
    for p in (1, 2):
        c = planes[p]
        half = 0.5 * (c[:, 0::2] + c[:, 1::2])
        im = Image.fromarray(half.astype(np.float32), mode="F").resize((c.shape[1], c.shape[0]), Image.BILINEAR)
        planes[p] = np.asarray(im, dtype=np.float32)
    return planes


def quantise(planes, bits):
    scale = 1 << (bits - 8)
    y = np.clip(np.round((16 + 219 * planes[0]) * scale), 0, 255 * scale + scale - 1)
    cb = np.clip(np.round((128 + 224 * planes[1]) * scale), 0, 255 * scale + scale - 1)
    cr = np.clip(np.round((128 + 224 * planes[2]) * scale), 0, 255 * scale + scale - 1)
    dtype = np.uint8 if bits == 8 else np.dtype("<u2")
    return [a.astype(dtype) for a in (y, cb, cr)]


def write_y4m(path, frames, w, h, bits):
    tag = "C444" if bits == 8 else "C444p%d" % bits
    with open(path, "wb") as f:
        f.write(("YUV4MPEG2 W%d H%d F25:1 Ip A1:1 %s XCOLORRANGE=LIMITED\n" % (w, h, tag)).encode())
        for planes in frames:
            f.write(b"FRAME\n")
            for p in planes:
                f.write(p.tobytes())


def make_case(photo, kind, w, h, rng):
    matrix = 601 if h <= 576 else 709
    truth = [(float(rng.uniform(-MAX_SHIFT, MAX_SHIFT)), float(rng.uniform(-MAX_SHIFT, MAX_SHIFT))) for _ in range(2)]
    second = [(float(rng.uniform(-MAX_SHIFT, MAX_SHIFT)), float(rng.uniform(-MAX_SHIFT, MAX_SHIFT))) for _ in range(2)]
    rgb = load(photo)
    bits = 10 if kind == "clean10" else 8
    frames = []
    count = 4 if kind == "frames" else 1
    base = fit(rgb, w * RENDER + 64 * RENDER, h * RENDER + 64 * RENDER, rng) if kind == "frames" else None
    for i in range(count):
        if kind == "frames":
            # A pan across the photo: the picture moves, the chroma's displacement does not.
            ox, oy = 12 * RENDER * i, 6 * RENDER * i
            hi = base[oy:oy + h * RENDER, ox:ox + w * RENDER]
        else:
            hi = fit(rgb, w * RENDER, h * RENDER, rng)
        if kind == "onedir":
            # Structure along one direction only: every row is the same, so nothing tells
            # where the chroma sits vertically.
            hi = np.repeat(hi[hi.shape[0] // 2][None, :, :], hi.shape[0], axis=0)
        planes = render(hi, matrix, truth)
        if kind == "interlaced":
            # Two fields woven into one frame, each with its own displacement (motion between
            # the fields moves the chroma's timing too): the top field's rows from a picture
            # drawn with the first, the bottom field's from one drawn with the second.
            other = render(hi, matrix, second)
            planes = [np.where((np.arange(p.shape[0]) % 2 == 0)[:, None], p, q) for p, q in zip(planes, other)]
        if kind in ("blur", "analog"):
            planes = blur_chroma(planes, rng)
        if kind in ("422", "analog"):
            planes = round_trip_422(planes)
        if kind in ("noise", "analog"):
            planes = add_noise(planes, rng, rng.uniform(2.0, 4.0))
        if kind == "grey":
            planes[1] = np.zeros_like(planes[1])
            planes[2] = np.zeros_like(planes[2])
            planes = add_noise(planes, rng, 1.0)
        frames.append(quantise(planes, bits))
    if kind == "interlaced":
        # Per field: horizontal in pixels, vertical in field lines (two frame lines each).
        return [[(dx, dy / 2) for dx, dy in t] for t in (truth, second)], frames, bits, matrix
    return truth, frames, bits, matrix


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("split", choices=sorted(PHOTOS))
    ap.add_argument("--small", action="store_true", help="the few cases of the regression guard")
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--height", type=int, help="only the cases of this height")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    photos = SMALL if args.small else PHOTOS[args.split]
    kinds = ["clean", "blur", "noise", "422", "grey"] if args.small else KINDS
    sizes = SIZES[:1] if args.small else [s for s in SIZES if args.height in (None, s[1])]
    cases = []
    for pi, photo in enumerate(photos):
        if not os.path.exists(photo):
            sys.exit("make_cases: %s is missing; install the package that ships it" % photo)
        for kind in kinds:
            for w, h in sizes:
                rng = np.random.default_rng([args.seed, pi, KINDS.index(kind), w])
                name = "%s-%s-%d" % (os.path.splitext(os.path.basename(photo))[0], kind, h)
                path = os.path.join(args.out, name + ".y4m")
                truth, frames, bits, matrix = make_case(photo, kind, w, h, rng)
                write_y4m(path, frames, w, h, bits)
                case = {"path": path, "kind": kind, "photo": os.path.basename(photo), "width": w, "height": h,
                        "bits": bits}
                if kind == "interlaced":
                    case["fields"] = [{"cb": t[0], "cr": t[1]} for t in truth]
                else:
                    case.update({"cb": truth[0], "cr": truth[1]})
                cases.append(case)
                print("made %s" % name, file=sys.stderr)
    with open(os.path.join(args.out, "cases.json"), "w") as f:
        json.dump(cases, f, indent=1)


if __name__ == "__main__":
    main()
