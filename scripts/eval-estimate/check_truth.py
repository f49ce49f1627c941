#!/usr/bin/python3
"""Checks that make_cases.py puts the chroma where its truth says, without the estimator.

A smooth random texture stands in for a photo. Each row of the table renders it twice at the
same crop, once with the drawn displacement and once without; the second, moved by the truth
at the case's own pixels, must give the first, and the luma must not move at all. The 4:2:2
round trip and 4:2:0 chroma brought back from its sites must move nothing, and an interlaced frame's truth must be what each of its
fields shows, its chroma blur kept within each field. A mismatch is read as a displacement error: the residual's RMS over that of the
gradient, in case pixels.
Exits 1 naming the rows that fail, 77 when the libraries are missing.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import numpy as np
    from scipy import ndimage

    import make_cases as mc
except ImportError:
    sys.exit(77)

TOLERANCE = 0.01  # case pixels

# (width, height of the case, photo pixels per case pixel, Cb (dx, dy), Cr (dx, dy))
ROWS = [
    (360, 240, 2.0, (0.37, -1.21), (-2.4, 0.8)),
    (360, 240, 2.73, (-1.9, 2.45), (0.05, -0.6)),
    (480, 270, 1.31, (1.13, 0.71), (-0.5, 2.2)),
    (360, 240, 3.3, (0.0, 0.0), (2.5, -2.5)),
]


def texture(h, w, sigma, seed):
    rng = np.random.default_rng(seed)
    rgb = np.stack([ndimage.gaussian_filter(rng.random((h, w)), sigma) for _ in range(3)], axis=-1)
    rgb = (rgb - rgb.min()) / (rgb.max() - rgb.min())
    return rgb.astype(np.float32)


def error(moved, still, d):
    """How far `moved` is from `still` moved by d = (dx, dy), as a displacement in pixels; the
    borders, where the resampler repeats the edge, left out."""
    m = 10
    back = ndimage.shift(still.astype(np.float64), (d[1], d[0]), order=3, mode="nearest")
    residual = (moved - back)[m:-m, m:-m]
    gy, gx = np.gradient(still.astype(np.float64))
    return float(np.sqrt(np.mean(residual ** 2) / np.mean((gx ** 2 + gy ** 2)[m:-m, m:-m])))


def cut_at(shape, w, h, factor, rng):
    return mc.Cut(shape, w, h, rng, factor=factor)


def from_centred_420(half, shape):
    """Full size again by linear interpolation, each sample at the centre of its 2 x 2 block."""
    ys = (np.arange(shape[0]) - 0.5) / 2
    xs = (np.arange(shape[1]) - 0.5) / 2
    grid = np.meshgrid(ys, xs, indexing="ij")
    return ndimage.map_coordinates(half.astype(np.float64), grid, order=1, mode="nearest")


def from_mpeg2_420(half, shape):
    """Full size again by linear interpolation, each sample on its block's even column and
    between its two rows, as MPEG-2 sites 4:2:0."""
    ys = (np.arange(shape[0]) - 0.5) / 2
    xs = np.arange(shape[1]) / 2
    grid = np.meshgrid(ys, xs, indexing="ij")
    return ndimage.map_coordinates(half.astype(np.float64), grid, order=1, mode="nearest")


def shift_of(moved, still):
    """The displacement (dx, dy) that, with a blur of either axis, best explains moved - still:
    a least-squares fit on the gradient and the second derivatives of `still`."""
    m = 10
    s = still.astype(np.float64)
    gy, gx = np.gradient(s)
    gyy = np.gradient(gy, axis=0)
    gxx = np.gradient(gx, axis=1)
    basis = np.stack([b[m:-m, m:-m].ravel() for b in (gx, gy, gxx, gyy)], axis=1)
    coef = np.linalg.lstsq(basis, (moved - s)[m:-m, m:-m].ravel(), rcond=None)[0]
    return -float(coef[0]), -float(coef[1])


def main():
    failures = []

    def check(what, moved, still, d):
        e = error(moved, still, d)
        if not e <= TOLERANCE:
            failures.append("%s: off by %.4f px from (%+.3f, %+.3f)" % ((what, e) + tuple(d)))

    for i, (w, h, factor, cb, cr) in enumerate(ROWS):
        # Detail some two case pixels wide, at every scale.
        rgb = texture(int(h * factor) + 64, int(w * factor) + 64, 2.0 * factor, i)
        cut = mc.Cut(rgb.shape, w, h, np.random.default_rng(i), factor=factor)
        still = mc.render(rgb, cut, 601, [(0.0, 0.0), (0.0, 0.0)])
        moved = mc.render(rgb, cut, 601, [cb, cr])
        if not np.array_equal(moved[0], still[0]):
            failures.append("row %d: the luma moved" % i)
        check("row %d cb" % i, moved[1], still[1], cb)
        check("row %d cr" % i, moved[2], still[2], cr)
        # Subsampling blurs the chroma; brought back from the sites its layout names, it must
        # not have moved.
        for name, back in (("4:2:2 round trip", mc.round_trip_422([p.copy() for p in still])[1]),
                           ("4:2:0", from_centred_420(mc.to_420(still[1]), still[1].shape)),
                           ("MPEG-2 4:2:0", from_mpeg2_420(mc.to_420mpeg2(still[1]), still[1].shape))):
            dx, dy = shift_of(back, still[1])
            if not max(abs(dx), abs(dy)) <= TOLERANCE:
                failures.append("row %d: %s moves the chroma by (%+.4f, %+.4f) px" % (i, name, dx, dy))
    # An interlaced frame: each field's chroma against the same field drawn without a
    # displacement, in field lines. Detail wider, since a field has every other line.
    w, h, factor = 360, 240, 2.5
    rgb = texture(int(h * factor) + 64, int(w * factor) + 64, 4.0 * factor, 7)
    cut = mc.Cut(rgb.shape, w, h, np.random.default_rng(7), extra=mc.FIELD_MOTION, factor=factor)
    top, bottom = [(1.3, -1.7), (-0.4, 2.1)], [(-2.2, 0.9), (0.6, -2.3)]
    zero = [(0.0, 0.0), (0.0, 0.0)]
    frame = mc.weave(mc.render(rgb, cut, 601, top), mc.render(rgb, cut, 601, bottom, move=mc.FIELD_MOTION))
    still = mc.weave(mc.render(rgb, cut, 601, zero), mc.render(rgb, cut, 601, zero, move=mc.FIELD_MOTION))
    for parity, truth in enumerate(mc.per_field(top, bottom)):
        for p, d in zip((1, 2), truth):
            check("field %d plane %d" % (parity, p), frame[p][parity::2], still[p][parity::2], d)
    # A capture's chroma blur across the lines keeps to each field's own lines: blurred in the
    # woven frame, each field is what blurring it alone gives.
    woven = mc.blur_chroma([q.copy() for q in frame], np.random.default_rng(3), sy_range=(0.6, 0.7), fielded=True)
    for parity in (0, 1):
        alone = mc.blur_chroma([q[parity::2].copy() for q in frame], np.random.default_rng(3), sy_range=(0.6, 0.7))
        for p in (1, 2):
            apart = float(np.max(np.abs(woven[p][parity::2] - alone[p])))
            if not apart <= 1e-6:
                failures.append("field %d plane %d: its chroma blur took in the other field's lines (%.4f)" % (parity, p, apart))
    # A clip's shot: at every moment of the pan, the luma is the undisplaced shot's and the
    # chroma sits displaced by the truth; in an interlaced frame each field, taken half a frame
    # apart, by the truth in field lines.
    w, h, factor = 360, 240, 2.5
    pan, span = (3.5, -1.5), 4.5
    rgb = texture(int((h + 10) * factor) + 64, int((w + 20) * factor) + 64, 4.0 * factor, 9)
    truth = [(1.1, -2.3), (-1.9, 0.7)]

    def shot(shifts):
        return mc.Shot(rgb, w, h, np.random.default_rng(9), shifts, pan, span, 601, factor=factor)

    moved, still = shot(truth), shot(zero)
    for t in (0, 2, 4):
        a, b = moved.at(t), still.at(t)
        if not np.array_equal(a[0], b[0]):
            failures.append("clip frame %d: the luma moved" % t)
        for p, d in zip((1, 2), truth):
            check("clip frame %d plane %d" % (t, p), a[p], b[p], d)
        a, b = mc.weave(a, moved.at(t + 0.5)), mc.weave(b, still.at(t + 0.5))
        for parity in (0, 1):
            for p, (dx, dy) in zip((1, 2), truth):
                check("clip frame %d field %d plane %d" % (t, parity, p), a[p][parity::2], b[p][parity::2], (dx, dy / 2))
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("truth check: %d rows, two fields and a clip's frames and fields, every displacement within %.2f px"
          % (len(ROWS), TOLERANCE))


if __name__ == "__main__":
    main()
