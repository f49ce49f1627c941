#!/usr/bin/python3
"""Builds the estimator's evaluation cases from photographs that Debian packages ship.

Each case is a picture whose Cb and Cr planes sit displaced from the luma by known,
continuous amounts, both axes, each plane its own. The case is cut from a photo well larger
than itself and rendered at the photo's own pixels: there the chroma is moved by scipy's
cubic spline resampler, then all three planes are brought down to the case's size by the
same Lanczos filter. Working from the photo's own pixels, and only from photos at least twice
the case's size, shrinks whatever misregistration of its own the photo carries (lens, demosaicing,
JPEG chroma) by the factor of the downsampling instead of magnifying it. Degraded kinds then
blur the chroma, add noise, make a 4:2:2 round trip, store 10 bits, or store the chroma
subsampled (4:2:2, 4:2:0). Writes CASE.y4m and cases.json into the output folder.

    make_cases.py OUT_DIR SPLIT [--small] [--seed N] [--height H] [--jobs N]

SPLIT is "tune" or "report": two disjoint sets of photographs, so that the figures reported
come from pictures the method was not tuned on.
"""
import argparse
import json
import math
import os
import sys
from multiprocessing import Pool

import numpy as np
from PIL import Image
from scipy import ndimage

MATE = "/usr/share/backgrounds/mate/"
PLASMA = "/usr/share/wallpapers/%s/contents/images/2560x1600.jpg"
PLASMA_4K = "/usr/share/wallpapers/%s/contents/images/3840x2160.png"
PHOTOS = {
    "tune": [MATE + "nature/Aqua.jpg", MATE + "nature/Blinds.jpg", MATE + "nature/Dune.jpg",
             MATE + "nature/Garden.jpg", MATE + "abstract/Elephants_5640x3172.jpg",
             PLASMA % "BytheWater", PLASMA % "OneStandsOut"],
    "report": [MATE + "nature/FreshFlower.jpg", MATE + "nature/LadyBird.jpg", MATE + "nature/RainDrops.jpg",
               MATE + "nature/Storm.jpg", MATE + "nature/TwoWings.jpg", MATE + "nature/Wood.jpg",
               MATE + "nature/YellowFlower.jpg", PLASMA % "ColorfulCups", PLASMA % "EveningGlow",
               PLASMA % "FallenLeaf", PLASMA % "Path"],
}
LOMIRI = "/usr/share/backgrounds/%s.jpg"
# Photos of Ubuntu Touch's wallpaper packages, Plasma's low-colour ones and libjxl's lossless
# test photo, added after the ones above. Kleiber, seeding, Dragonfly, sunset and Bridge are
# large enough for 1920x1080 cases at twice their pixels. Split by a fixed rule: ordered by pixel
# count, largest first (ties by name), they go alternately to the report split and to the tune
# split. Plasma's ColdRipple and Grey are left out: their red, green and blue are equal, so
# their chroma is flat and a case cut from them is a grey one.
MORE_PHOTOS = {
    "report": [LOMIRI % "Kleiber_by_Lukas_Baubkus", LOMIRI % "Dragonfly_by_Bolly", LOMIRI % "Bridge_by_Sander_Klootwijk",
               LOMIRI % "picosdeeuropa_by_Aitzol_Berasategi", LOMIRI % "friends_by_Aitzol_Berasategi",
               LOMIRI % "free_by_Peter_Nerlich", LOMIRI % "Picture_0B_by_freespace", PLASMA % "Kite",
               "/usr/share/libjxl-testdata/jxl/flower/flower.png"],
    "tune": [LOMIRI % "seeding_by_Clements_Engelhardt", LOMIRI % "sunset_by_Aitzol_Berasategi",
             LOMIRI % "Wine_by_Jakkub_Mede", LOMIRI % "aitzgorri_by_Aitzol_Berasategi",
             LOMIRI % "life_by_Aitzol_Berasategi", LOMIRI % "greentock_by_Peter_Nerlich", PLASMA % "DarkestHour",
             PLASMA % "summer_1am"],
}
# Digital renders, stored losslessly: their chroma sits on their luma by construction. Only
# zero-displacement crops are cut from them, to tell the estimator's own bias on a picture
# whose truth is exact from what a photo's own misregistration adds.
CONTROL = {
    "tune": ["/usr/share/wallpapers/Altai/contents/images/5120x2880.png", PLASMA_4K % "Canopee"],
    "report": [PLASMA_4K % "Cascade", PLASMA_4K % "Kokkini", PLASMA_4K % "Opal"],
}
# A photo's place here seeds its cases: the photos added later come after the others, so that
# the cases of those stay as they were.
SEED_ORDER = (PHOTOS["tune"] + PHOTOS["report"] + CONTROL["tune"] + CONTROL["report"] + MORE_PHOTOS["tune"] +
              MORE_PHOTOS["report"])
# The small set that `make test` keeps: three photos of the report split at 720x480, chosen
# among those whose own misregistration reads smallest, so that the guard watches the method.
SMALL = [PLASMA % "FallenLeaf", MATE + "nature/YellowFlower.jpg", PLASMA % "Path"]

# A kind's place here seeds its cases: new kinds go at the end, so that the others stay as they were.
KINDS = ["clean", "clean10", "blur", "noise", "422", "analog", "frames", "grey", "onedir", "interlaced", "zero",
         "control", "c422", "c420", "capture", "clip422i", "clip420m", "clip10", "clipcut", "clipblur"]
# Interlaced kinds: two fields, each with its own displacement.
FIELDED = ("interlaced", "capture")
SIZES = [(720, 480), (1920, 1080)]
# How many photo pixels a case pixel covers at the least: twice, at either size, so that what
# misregistration a photo carries of its own comes down at least by half. Photos smaller than
# that give no cases of the size.
MIN_FACTOR = {480: 2.0, 1080: 2.0}
MAX_SHIFT = 2.5
# How far the picture moves between the two fields of an interlaced case, case pixels.
FIELD_MOTION = (2, 1)
# Zero-displacement crops per photo and size: what the estimator reads there is the photo's own
# misregistration (plus the estimator's bias).
ZERO_CROPS = 3
# Crops per photo of each displaced kind, by size: few photos are large enough for 1920x1080
# cases at twice, so each of those gives two, from places of its own drawn at random.
CROPS = {480: 1, 1080: 2}

MATRIX = {601: (0.299, 0.114), 709: (0.2126, 0.0722)}


_loaded = {}


def load(path):
    """The photo as 8-bit RGB: a crop becomes float only when it is rendered, so that a
    20-megapixel photo costs a worker 60 MB rather than 240. A worker keeps the last photo it
    decoded, since it is mostly given the cases of one photo in a row."""
    if path not in _loaded:
        _loaded.clear()
        _loaded[path] = np.asarray(Image.open(path).convert("RGB"))
    return _loaded[path]


def as_float(rgb):
    return rgb.astype(np.float32) / 255.0 if rgb.dtype == np.uint8 else rgb


def factor_of(shape, w, h):
    return min(shape[1] / w, shape[0] / h)


def eligible(photo_shape, w, h):
    return factor_of(photo_shape, w, h) >= MIN_FACTOR[h]


class Cut:
    """A crop of the photo at the case's aspect, in the photo's own pixels, with the room
    around it that a move of the chroma reads from (where the photo has it)."""

    def __init__(self, shape, w, h, rng, extra=(0, 0), factor=None):
        self.w, self.h = w, h
        # Drawn over the whole range the photo allows, for crops of varied content and scale.
        most = factor_of(shape, w + extra[0], h + extra[1])
        f = factor if factor is not None else rng.uniform(min(MIN_FACTOR[h], most), most)
        self.cw, self.ch = int(round(w * f)), int(round(h * f))
        self.fx, self.fy = self.cw / w, self.ch / h
        ew, eh = int(round(extra[0] * self.fx)), int(round(extra[1] * self.fy))
        self.x0 = int(rng.integers(0, shape[1] - self.cw - ew + 1))
        self.y0 = int(rng.integers(0, shape[0] - self.ch - eh + 1))

    def region(self, rgb, move=(0.0, 0.0)):
        """The crop moved by `move` case pixels, with its margin; and where the crop sits in it."""
        x0 = self.x0 + int(round(move[0] * self.fx))
        y0 = self.y0 + int(round(move[1] * self.fy))
        m = int(math.ceil(MAX_SHIFT * max(self.fx, self.fy))) + 8
        ax, ay = max(0, x0 - m), max(0, y0 - m)
        bx, by = min(rgb.shape[1], x0 + self.cw + m), min(rgb.shape[0], y0 + self.ch + m)
        return rgb[ay:by, ax:bx], (x0 - ax, y0 - ay)


def to_ycbcr(rgb, matrix):
    kr, kb = MATRIX[matrix]
    kg = 1 - kr - kb
    y = kr * rgb[..., 0] + kg * rgb[..., 1] + kb * rgb[..., 2]
    cb = (rgb[..., 2] - y) / (2 * (1 - kb))
    cr = (rgb[..., 0] - y) / (2 * (1 - kr))
    return y, cb, cr


def down(plane, w, h):
    return np.asarray(Image.fromarray(plane.astype(np.float32), mode="F").resize((w, h), Image.LANCZOS))


def render(rgb, cut, matrix, shifts, move=(0.0, 0.0)):
    """Planes at the case size; the chroma content moved by shifts[p] = (dx, dy) case pixels,
    in the photo's own pixels before coming down."""
    region, (ox, oy) = cut.region(rgb, move)
    y, cb, cr = to_ycbcr(as_float(region), matrix)
    inner = (slice(oy, oy + cut.ch), slice(ox, ox + cut.cw))
    planes = [down(y[inner], cut.w, cut.h)]
    for plane, (dx, dy) in zip((cb, cr), shifts):
        moved = ndimage.shift(plane, (dy * cut.fy, dx * cut.fx), order=3, mode="nearest")
        planes.append(down(moved[inner], cut.w, cut.h))
    return planes


def blur_chroma(planes, rng, sx_range=(1.5, 3.5), sy_range=(0.0, 0.7), fielded=False):
    """Chroma low-pass along the rows and a little across them. In an interlaced frame the
    rows across are those of the same field: the two fields are scanned apart, and what blurs
    the chroma of one never sees the other's lines."""
    sx = rng.uniform(*sx_range)
    sy = rng.uniform(*sy_range)
    for p in (1, 2):
        planes[p] = ndimage.gaussian_filter1d(planes[p], sx, axis=1, mode="nearest")
        if sy > 0.05:
            if fielded:
                out = np.empty_like(planes[p])
                for parity in (0, 1):
                    out[parity::2] = ndimage.gaussian_filter1d(planes[p][parity::2], sy, axis=0, mode="nearest")
                planes[p] = out
            else:
                planes[p] = ndimage.gaussian_filter1d(planes[p], sy, axis=0, mode="nearest")
    return planes


def add_noise(planes, rng, codes):
    for p in range(3):
        planes[p] = planes[p] + rng.normal(0, codes / 255.0, planes[p].shape).astype(np.float32)
    return planes


def to_422(c):
    """Half width, sited on the even luma columns as 4:2:2 video has it ([1 2 1] / 4)."""
    padded = np.pad(c, ((0, 0), (1, 1)), mode="edge")
    return (0.25 * padded[:, 0:-2] + 0.5 * padded[:, 1:-1] + 0.25 * padded[:, 2:])[:, 0::2]


def to_420(c):
    """Half width and height, each sample the mean of its 2 x 2 block, so sited at its centre
    (4:2:0 as JPEG and Y4M's plain C420 have it)."""
    return 0.25 * (c[0::2, 0::2] + c[0::2, 1::2] + c[1::2, 0::2] + c[1::2, 1::2])


def round_trip_422(planes):
    """Chroma to 4:2:2 and back by linear interpolation between its sites."""
    for p in (1, 2):
        c = planes[p]
        half = to_422(c)
        up = np.empty_like(c)
        up[:, 0::2] = half[:, :c.shape[1] - c.shape[1] // 2]
        right = np.concatenate([half[:, 1:], half[:, -1:]], axis=1)
        up[:, 1::2] = (0.5 * (half + right))[:, :c.shape[1] // 2]
        planes[p] = up
    return planes


# Kinds stored with subsampled chroma: the Y4M tag and the function that brings a plane there.
# `capture` is what an analog capture card gives: interlaced, the chroma blurred along the
# rows, noise, and 4:2:2 sampling.
SUBSAMPLED = {"c422": ("C422", to_422), "c420": ("C420jpeg", to_420), "capture": ("C422", to_422)}


def quantise(planes, bits):
    scale = 1 << (bits - 8)
    top = 256 * scale - 1
    y = np.clip(np.round((16 + 219 * planes[0]) * scale), 0, top)
    cb = np.clip(np.round((128 + 224 * planes[1]) * scale), 0, top)
    cr = np.clip(np.round((128 + 224 * planes[2]) * scale), 0, top)
    dtype = np.uint8 if bits == 8 else np.dtype("<u2")
    return [a.astype(dtype) for a in (y, cb, cr)]


def write_y4m(path, frames, w, h, bits, interlaced, tag=None):
    tag = tag or ("C444" if bits == 8 else "C444p%d" % bits)
    with open(path, "wb") as f:
        f.write(("YUV4MPEG2 W%d H%d F25:1 %s A1:1 %s XCOLORRANGE=LIMITED\n"
                 % (w, h, "It" if interlaced else "Ip", tag)).encode())
        for planes in frames:
            f.write(b"FRAME\n")
            for p in planes:
                f.write(p.tobytes())


def draw_shifts(rng):
    return [(float(rng.uniform(-MAX_SHIFT, MAX_SHIFT)), float(rng.uniform(-MAX_SHIFT, MAX_SHIFT))) for _ in range(2)]


def make_case(rgb, kind, w, h, rng):
    matrix = 601 if h <= 576 else 709
    truth = draw_shifts(rng)
    second = draw_shifts(rng)
    if kind in ("zero", "control"):
        truth = [(0.0, 0.0), (0.0, 0.0)]
    bits = 10 if kind == "clean10" else 8
    frames = []
    count = 4 if kind == "frames" else 1
    cut = Cut(rgb.shape, w, h, rng, extra=FIELD_MOTION if kind in FIELDED else (36, 18) if kind == "frames" else (0, 0))
    for i in range(count):
        src = rgb
        if kind == "onedir":
            # Structure along one direction only: every row is the same, so nothing tells
            # where the chroma sits vertically.
            src = np.repeat(rgb[cut.y0 + cut.ch // 2][None, :, :], rgb.shape[0], axis=0)
        # A pan across the photo: the picture moves, the chroma's displacement does not.
        planes = render(src, cut, matrix, truth, move=(12 * i, 6 * i))
        if kind in FIELDED:
            # Two fields woven into one frame, each with its own displacement, and the picture
            # moved between them as it is in a moving scene: the top field's rows from one
            # rendering, the bottom field's from another drawn later.
            planes = weave(planes, render(src, cut, matrix, second, move=FIELD_MOTION))
        if kind in ("blur", "analog", "capture"):
            planes = blur_chroma(planes, rng, fielded=kind in FIELDED)
        if kind in ("422", "analog"):
            planes = round_trip_422(planes)
        if kind in ("noise", "analog", "capture"):
            planes = add_noise(planes, rng, rng.uniform(2.0, 4.0))
        if kind == "grey":
            planes[1] = np.zeros_like(planes[1])
            planes[2] = np.zeros_like(planes[2])
            planes = add_noise(planes, rng, 1.0)
        if kind in SUBSAMPLED:
            planes[1:] = [SUBSAMPLED[kind][1](p) for p in planes[1:]]
        frames.append(quantise(planes, bits))
    info = {"factor": round(cut.fx, 3), "crop": [cut.x0, cut.y0, cut.cw, cut.ch]}
    if kind in FIELDED:
        return per_field(truth, second), frames, bits, info
    return truth, frames, bits, info


def weave(top, bottom):
    """One frame of the rows of two: the top field's (0, 2, ...) from `top`."""
    return [np.where((np.arange(p.shape[0]) % 2 == 0)[:, None], p, q) for p, q in zip(top, bottom)]


def per_field(top, bottom):
    """The truth of each field: horizontal in pixels, vertical in field lines (two frame lines each)."""
    return [[(dx, dy / 2) for dx, dy in t] for t in (top, bottom)]


def to_420mpeg2(c):
    """Half width and height as MPEG-2 has it: on the even luma columns along the rows ([1 2 1] / 4)
    and between each pair of rows across them."""
    half = to_422(c)
    return 0.5 * (half[0::2] + half[1::2])


# Clips of 20 to 30 frames in the layouts captures come in, the camera panning across the photo:
# kind: (size, Y4M tag, bits, interlaced, what brings a chroma plane to the layout).
#   clip422i  a tape through a capture card: 4:2:2, interlaced, the two fields taken apart in time
#   clip420m  a DVD: MPEG-2's 4:2:0, progressive
#   clip10    10-bit HD 4:2:0
#   clipcut   a DVD-like clip that cuts to another photograph partway, each shot with its own offsets
#   clipblur  the tape again, its chroma band-limited along the rows as analog video carries it
CLIPS = {
    "clip422i": ((720, 480), "C422", 8, True, to_422),
    "clip420m": ((720, 480), "C420mpeg2", 8, False, to_420mpeg2),
    "clip10": ((1920, 1080), "C420p10", 10, False, to_420),
    "clipcut": ((720, 480), "C420mpeg2", 8, False, to_420mpeg2),
    "clipblur": ((720, 480), "C422", 8, True, to_422),
}
CLIP_FRAMES = (20, 30)
# The most the picture moves from one frame to the next, case pixels, per axis.
CLIP_PAN = {480: (6.0, 3.0), 1080: (4.0, 2.0)}
# Analog chroma bandwidth: the blur along the rows, luma pixels.
CLIP_BLUR = (1.0, 3.0)
# Noise of every clip, 8-bit codes.
CLIP_NOISE = (0.5, 2.0)


def draw_pan(rng, shape, w, h, span):
    """Case pixels a frame, each axis its own sign: at least one pixel along the rows where the
    photo has room for it, and never further than the photo reaches at the least factor."""
    room_x = (shape[1] / MIN_FACTOR[h] - w - 2) / span
    room_y = (shape[0] / MIN_FACTOR[h] - h - 2) / span
    most_x, most_y = min(CLIP_PAN[h][0], room_x), min(CLIP_PAN[h][1], room_y)
    return (float(rng.choice((-1, 1)) * rng.uniform(min(1.0, most_x), most_x)),
            float(rng.choice((-1, 1)) * rng.uniform(0.0, most_y)))


def pan_extent(pan, span):
    return (int(math.ceil(abs(pan[0]) * span)) + 1, int(math.ceil(abs(pan[1]) * span)) + 1)


class Shot:
    """One photo panned across for a run of frames: the chroma is moved once, over the whole
    region the pan covers, at the photo's own pixels; each moment is then a crop of it brought
    down to the case's size, so luma and chroma pan alike and the displacement stays."""

    def __init__(self, rgb, w, h, rng, shifts, pan, span, matrix, factor=None):
        self.w, self.h, self.pan, self.span = w, h, pan, span
        extent = pan_extent(pan, span)
        self.cut = Cut(rgb.shape, w, h, rng, extra=extent, factor=factor)
        c = self.cut
        m = int(math.ceil(MAX_SHIFT * max(c.fx, c.fy))) + 8
        ex, ey = int(round(extent[0] * c.fx)), int(round(extent[1] * c.fy))
        ax, ay = max(0, c.x0 - m), max(0, c.y0 - m)
        bx, by = min(rgb.shape[1], c.x0 + c.cw + ex + m), min(rgb.shape[0], c.y0 + c.ch + ey + m)
        self.origin = (c.x0 - ax, c.y0 - ay)
        y, cb, cr = to_ycbcr(as_float(rgb[ay:by, ax:bx]), matrix)
        self.planes = [y] + [ndimage.shift(p, (dy * c.fy, dx * c.fx), order=3, mode="nearest").astype(np.float32)
                             for p, (dx, dy) in zip((cb, cr), shifts)]

    def at(self, t):
        """The planes at time t (frames since the shot began), at the case's size."""
        c = self.cut
        ox = self.pan[0] * t if self.pan[0] >= 0 else -self.pan[0] * (self.span - t)
        oy = self.pan[1] * t if self.pan[1] >= 0 else -self.pan[1] * (self.span - t)
        x = self.origin[0] + int(round(ox * c.fx))
        y = self.origin[1] + int(round(oy * c.fy))
        return [down(p[y:y + c.ch, x:x + c.cw], self.w, self.h) for p in self.planes]


def clip_photos(split, w, h):
    return [p for p in PHOTOS[split] + MORE_PHOTOS[split] if eligible(photo_shape(p), w, h)]


def photo_shape(path):
    with Image.open(path) as im:
        return (im.size[1], im.size[0])


def make_clip(photo, kind, split, rng):
    """A clip's frames, its truth and what it is made of. Each shot's chroma sits displaced by
    its own draw, the same in both fields of an interlaced frame (a deck's chroma delay is one
    for the tape); vertical truth is in field lines when the frames are interlaced."""
    (w, h), _, bits, interlaced, _ = CLIPS[kind]
    matrix = 601 if h <= 576 else 709
    count = int(rng.integers(CLIP_FRAMES[0], CLIP_FRAMES[1] + 1))
    # A field is half a frame later than the one before it: the bottom field of frame i is
    # the picture at i + 0.5 (top field first).
    span = count - 0.5 if interlaced else count - 1
    starts = [0]
    photos = [photo]
    if kind == "clipcut":
        starts.append(int(rng.integers(int(0.3 * count), int(0.7 * count) + 1)))
        others = clip_photos(split, w, h)
        photos.append(others[(others.index(photo) + 1) % len(others)])
    shots = []
    for i, p in enumerate(photos):
        rgb = load(p) if i == 0 else np.asarray(Image.open(p).convert("RGB"))
        truth = draw_shifts(rng)
        pan = draw_pan(rng, rgb.shape, w, h, span)
        shots.append((truth, pan, Shot(rgb, w, h, rng, truth, pan, span, matrix)))
    sigma = float(rng.uniform(*CLIP_BLUR)) if kind == "clipblur" else 0.0
    noise = float(rng.uniform(*CLIP_NOISE))
    frames = []
    for i in range(count):
        k = max(j for j, s in enumerate(starts) if s <= i)
        shot = shots[k][2]
        planes = shot.at(i)
        if interlaced:
            planes = weave(planes, shot.at(i + 0.5))
        if sigma > 0:
            for p in (1, 2):
                planes[p] = ndimage.gaussian_filter1d(planes[p], sigma, axis=1, mode="nearest")
        planes = add_noise(planes, rng, noise)
        planes[1:] = [CLIPS[kind][4](p) for p in planes[1:]]
        frames.append(quantise(planes, bits))
    ends = starts[1:] + [count]
    scenes = [{"first": a, "last": b - 1, "photo": photo_name(p), "cb": t[0], "cr": t[1], "pan": pan}
              for a, b, p, (t, pan, _) in zip(starts, ends, photos, shots)]
    # The clip's truth is the dominant shot's: the one a single estimate of the clip is made of most.
    main = max(scenes, key=lambda s: s["last"] - s["first"])
    info = {"factor": round(shots[0][2].cut.fx, 3), "crop": [shots[0][2].cut.x0, shots[0][2].cut.y0, shots[0][2].cut.cw,
                                                             shots[0][2].cut.ch],
            "clip_frames": count, "pan": scenes[0]["pan"], "chroma_blur": round(sigma, 3), "noise": round(noise, 3)}
    if kind == "clipcut":
        info["scenes"] = scenes
    if interlaced:
        field = {"cb": (main["cb"][0], main["cb"][1] / 2), "cr": (main["cr"][0], main["cr"][1] / 2)}
        info["fields"] = [field, dict(field)]
    else:
        info.update({"cb": main["cb"], "cr": main["cr"]})
    return frames, bits, info


def clip_job(args):
    out, seed, pi, photo, kind, split, rep = args
    (w, h), tag, _, interlaced, _ = CLIPS[kind]
    rng = np.random.default_rng([seed, pi, KINDS.index(kind), w, rep])
    name = "%s-%s-%d" % (photo_name(photo), kind, h) + ("-%d" % rep if rep else "")
    path = os.path.join(out, name + ".y4m")
    frames, bits, info = make_clip(photo, kind, split, rng)
    write_y4m(path, frames, w, h, bits, interlaced, tag)
    case = {"path": path, "kind": kind, "photo": photo_name(photo), "width": w, "height": h, "bits": bits}
    case.update(info)
    print("made %s" % name, file=sys.stderr)
    return case


def job(args):
    out, seed, pi, photo, kind, rep, w, h = args
    rgb = load(photo)
    rng = np.random.default_rng([seed, pi, KINDS.index(kind), w, rep])
    name = "%s-%s-%d" % (photo_name(photo), kind, h) + ("-%d" % rep if kind in ("zero", "control") or rep else "")
    path = os.path.join(out, name + ".y4m")
    truth, frames, bits, info = make_case(rgb, kind, w, h, rng)
    write_y4m(path, frames, w, h, bits, kind in FIELDED, SUBSAMPLED.get(kind, (None,))[0])
    case = {"path": path, "kind": kind, "photo": photo_name(photo), "width": w, "height": h, "bits": bits}
    case.update(info)
    if kind in FIELDED:
        case["fields"] = [{"cb": t[0], "cr": t[1]} for t in truth]
    else:
        case.update({"cb": truth[0], "cr": truth[1]})
    print("made %s" % name, file=sys.stderr)
    return case


def rgb_misregistration(path, tile=512):
    """How far the photo's red and blue sit from its green, in its own pixels: (dx, dy) of each,
    by a phase correlation of their fine detail in overlapping tiles; the median over the tiles,
    and the 90th percentile of the size, since a lens's colour fringes grow toward the corners
    and change direction around the centre. Demosaicing shows here too; this measure owes
    nothing to the estimator."""
    from skimage.registration import phase_cross_correlation
    rgb = load(path)
    detail = [c - ndimage.gaussian_filter(c, 4) for c in (as_float(rgb[..., i]) for i in range(3))]
    found = []
    for y in range(0, rgb.shape[0] - tile + 1, tile // 2):
        for x in range(0, rgb.shape[1] - tile + 1, tile // 2):
            g = detail[1][y:y + tile, x:x + tile]
            if g.std() < 0.004:
                continue
            pair = []
            for c in (0, 2):
                shift = phase_cross_correlation(detail[c][y:y + tile, x:x + tile], g, upsample_factor=50,
                                                normalization=None)[0]
                pair += [float(shift[1]), float(shift[0])]
            found.append(pair)
    if not found:
        return None, None
    found = np.array(found)
    return ([round(float(v), 3) for v in np.median(found, axis=0)],
            [round(float(v), 3) for v in np.percentile(np.abs(found), 90, axis=0)])


def source_chroma(path):
    """How the photo's file stores its chroma: a JPEG's sampling, or lossless."""
    with Image.open(path) as im:
        if im.format != "JPEG":
            return "lossless"
        from PIL import JpegImagePlugin
        return {0: "4:4:4", 1: "4:2:2", 2: "4:2:0"}.get(JpegImagePlugin.get_sampling(im), "other")


def photo_name(path):
    # Plasma's wallpapers are named by their folder, every file being a size of the same picture;
    # Ubuntu Touch's by their title, without the author's name that follows it.
    if "/contents/images/" in path:
        return path.split("/")[-4]
    return os.path.splitext(os.path.basename(path))[0].split("_by_")[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("split", choices=sorted(PHOTOS))
    ap.add_argument("--small", action="store_true", help="the few cases of the regression guard")
    ap.add_argument("--seed", type=int, default=11)
    ap.add_argument("--height", type=int, help="only the cases of this height")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--clips", action="store_true", help="the clips in capture layouts instead of the stills")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.clips:
        return main_clips(args)
    photos = SMALL if args.small else PHOTOS[args.split] + MORE_PHOTOS[args.split] + CONTROL[args.split]
    kinds = ["clean", "blur", "noise", "422", "c422", "c420", "interlaced", "grey", "zero"] if args.small else \
        [k for k in KINDS if k not in CLIPS]
    sizes = SIZES[:1] if args.small else [s for s in SIZES if args.height in (None, s[1])]
    jobs = []
    for photo in photos:
        if not os.path.exists(photo):
            sys.exit("make_cases: %s is missing; install the package that ships it" % photo)
        with Image.open(photo) as im:
            shape = (im.size[1], im.size[0])
        pi = SEED_ORDER.index(photo)
        control = photo in CONTROL["tune"] + CONTROL["report"]
        for kind in ["control"] if control else [k for k in kinds if k != "control"]:
            for w, h in sizes:
                if not eligible(shape, w, h):
                    continue
                for rep in range(ZERO_CROPS if kind in ("zero", "control") else CROPS[h]):
                    jobs.append((args.out, args.seed, pi, photo, kind, rep, w, h))
    with Pool(max(1, args.jobs)) as pool:
        cases = pool.map(job, jobs, chunksize=1)
        if not args.small:
            names = sorted({c["photo"] for c in cases})
            paths = {photo_name(p): p for p in photos}
            rgb = dict(zip(names, pool.map(rgb_misregistration, [paths[n] for n in names])))
            for c in cases:
                c["rgb_misregistration"], c["rgb_misregistration_p90"] = rgb[c["photo"]]
                c["source_chroma"] = source_chroma(paths[c["photo"]])
    with open(os.path.join(args.out, "cases.json"), "w") as f:
        json.dump(cases, f, indent=1)


def main_clips(args):
    """Every clip kind from every photo of the split large enough for it (the photo of the guard's
    set, with --small, for a clip or two of its own)."""
    jobs = []
    for kind, ((w, h), _, _, _, _) in CLIPS.items():
        if args.height not in (None, h):
            continue
        photos = clip_photos(args.split, w, h)
        for photo in photos:
            if args.small and photo != SMALL[0]:
                continue
            for rep in range(CROPS[h]):
                jobs.append((args.out, args.seed, SEED_ORDER.index(photo), photo, kind, args.split, rep))
    if args.small:
        jobs = [j for j in jobs if j[4] in SMALL_CLIPS]
    with Pool(max(1, args.jobs)) as pool:
        cases = pool.map(clip_job, jobs, chunksize=1)
    with open(os.path.join(args.out, "cases.json"), "w") as f:
        json.dump(cases, f, indent=1)


# The guard's clips: few, small, quick to measure.
SMALL_CLIPS = ("clip422i", "clip420m", "clipcut")


if __name__ == "__main__":
    main()
