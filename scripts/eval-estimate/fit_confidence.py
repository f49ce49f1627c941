#!/usr/bin/python3
"""Fits the estimator's calibration on the tune split and prints it as the constants of
estimate/combine.cpp.

    fit_confidence.py EVAL_TOOL CASE_DIR

CASE_DIR is the tune split's joined cases (build/eval-estimate/tune-all, which
`make eval-estimate SPLIT=tune` makes). Every axis counts but those of the zero-displacement
crops: the axes with nothing to measure (grey pictures, edges of one direction) too, since a
user's pictures hold such axes as well, and what the estimator reads there is noise that the
confidence must not vouch for. The spread is fitted on the axes with something to measure.

- Confidence: the share of axes whose offset lands within one quarter step of the truth's, as a
  curve of the raw score. Axes are put in bins of the score (finer where it is small, where the
  share changes fastest), the shares made non-decreasing (pool-adjacent-violators), then each
  lowered by one binomial standard error and made non-decreasing again: a confidence c is then a
  share that the tune split meets with room to spare, not one it meets on average.
- Gross misses: the share of axes more than 1 pixel off, the same way, non-increasing, raised
  by one standard error.
- Both curves once per grid of an axis: whole (one chroma sample a luma pixel along it) and
  subsampled along it (4:2:2 and 4:2:0 files, captures, the clips), whose raw score says more
  than the chroma's samples can back.
- Spread: the error of the axes not missed, taken as normal with a standard deviation of
  sqrt((k * error)^2 + floor^2), k and floor by maximum likelihood.

Then the chance of a gross miss as `--auto` weighs it (the constants of estimate/decide.cpp): a
logistic fit, by maximum likelihood, of being more than 1 pixel off on the log of the standard
error, the coarse rival, the calibrated miss of the plane's other axis and the mean of the other
plane's two; over the axes with something to measure and a score above 0.
"""
import json
import math
import sys

import numpy as np
from scipy.optimize import minimize

sys.path.insert(0, __import__("os").path.dirname(__file__))
import report  # noqa: E402

# Bin edges on the quantiles of the score: finer in the lower half.
QUANTILES = np.concatenate([np.linspace(0, 0.5, 11), np.linspace(0.6, 1, 5)])


def monotone(y, w, increasing):
    """Pool-adjacent-violators: the weighted least-squares monotone fit of y."""
    sign = 1 if increasing else -1
    blocks = []
    for v, n in zip(y, w):
        blocks.append([sign * v, n, 1])
        while len(blocks) > 1 and blocks[-2][0] > blocks[-1][0]:
            a, b = blocks.pop(), blocks.pop()
            blocks.append([(a[0] * a[1] + b[0] * b[1]) / (a[1] + b[1]), a[1] + b[1], a[2] + b[2]])
    out = []
    for v, _, k in blocks:
        out += [sign * v] * k
    return np.array(out)


def subsampling(path):
    """A Y4M file's chroma samples per luma pixel, (across, down), from its colour space tag."""
    with open(path, "rb") as f:
        header = f.readline().decode("ascii", "replace").split()
    tag = next((t[1:] for t in header[1:] if t.startswith("C")), "420jpeg")
    if tag.startswith("mono") or tag.startswith("444"):
        return 1, 1
    if tag.startswith("422"):
        return 2, 1
    if tag.startswith("411"):
        return 4, 1
    return 2, 2


def curve(score, hit, increasing):
    edges = np.unique(np.quantile(score, QUANTILES))
    which = np.digitize(score, edges[1:-1])
    xs, ys, ns = [], [], []
    for b in range(len(edges) - 1):
        m = which == b
        if m.any():
            xs.append(float(score[m].mean()))
            ys.append(float(hit[m].mean()))
            ns.append(int(m.sum()))
    ns = np.array(ns)
    p = monotone(ys, ns, increasing)
    se = np.sqrt(np.maximum(p * (1 - p), 0.01) / ns)
    p = np.clip(p - se if increasing else p + se, 0, 1)
    p = monotone(p, ns, increasing)
    return xs, p, ns


def main():
    tool, case_dir = sys.argv[1:3]
    with open(case_dir + "/cases.json") as f:
        cases = json.load(f)
    results = report.run(tool, cases)
    rows = [r for r in report.rows_of(cases, results) if r["kind"] not in report.APART]
    score = np.array([r["score"] for r in rows])
    err = np.array([r["err"] for r in rows])
    d = np.array([r["est"] - r["truth"] for r in rows])
    within = np.array([abs(report.offset(r["est"]) - report.offset(r["truth"])) <= 1 for r in rows], dtype=float)
    missed = (np.abs(d) > 1).astype(float)
    grids = {}
    for r in rows:
        if r["file"] not in grids:
            grids[r["file"]] = subsampling(r["file"])
    sub = np.array([grids[r["file"]][0 if r["axis"] == "h" else 1] for r in rows])
    for name, keep in (("", sub == 1), ("Subsampled", sub > 1)):
        print("// %s: %d axes of %d cases of the tune split; %.1f%% within a quarter step, %.1f%% more than 1 px off" % (
            "subsampled along the axis" if name else "whole along the axis", int(keep.sum()),
            len({r["case"] for r, k in zip(rows, keep) if k}), 100 * within[keep].mean(), 100 * missed[keep].mean()))
        for table, hit, inc in (("kWithin", within, True), ("kMiss", missed, False)):
            xs, p, ns = curve(score[keep], hit[keep], inc)
            # A score of 0 is no measure at all (nothing seen, or a tie in the coarse search).
            xs, p = [0.0] + xs, [0.0 if inc else 1.0] + list(p)
            print("constexpr Knot %s%s[] = {" % (table, name))
            print("    " + ", ".join("{%.4f, %.3f}" % (x, v) for x, v in zip(xs, p)) + "};")
    nothing = np.array([r["nothing"] for r in rows])
    keep = (missed == 0) & (err < 5) & ~nothing

    def nll(q):
        k, floor = np.exp(q)
        v = (k * err[keep]) ** 2 + floor ** 2
        return 0.5 * float(np.sum(np.log(v) + d[keep] ** 2 / v))

    k, floor = np.exp(minimize(nll, [0.0, math.log(0.05)]).x)
    print("constexpr double kErrorScale = %.3f;" % k)
    print("constexpr double kErrorFloor = %.3f;" % floor)
    print_miss_in_context(cases, results, rows)


def logistic(x, y, ridge=1e-3):
    """Maximum-likelihood weights of a logistic model (Newton's method, a touch of ridge)."""
    w = np.zeros(x.shape[1])
    for _ in range(50):
        p = 1 / (1 + np.exp(-x @ w))
        gradient = x.T @ (p - y) + ridge * w
        hessian = (x * (p * (1 - p))[:, None]).T @ x + ridge * np.eye(len(w))
        w -= np.linalg.solve(hessian, gradient)
    return w


def print_miss_in_context(cases, results, rows):
    # The calibrated miss of every axis, by case (a field of an interlaced case is one).
    miss = {}
    for c in cases:
        r = results[report.arg(c)]
        for name, e in ([(c["path"] + "#%d" % i, e) for i, e in enumerate(r["fields"])] if "fields" in c
                        else [(c["path"], r)]):
            for plane in ("cb", "cr"):
                for i, axis in enumerate(("h", "v")):
                    miss[name, plane, axis] = e["miss_" + plane][i]
    x, y = [], []
    for r in rows:
        if r["nothing"] or r["score"] <= 0:
            continue
        other = "cr" if r["plane"] == "cb" else "cb"
        partner = miss[r["case"], r["plane"], "v" if r["axis"] == "h" else "h"]
        other_plane = 0.5 * (miss[r["case"], other, "h"] + miss[r["case"], other, "v"])
        x.append([1.0, math.log(max(r["err"], 1e-3)), r["rival"], partner, other_plane])
        y.append(float(abs(r["est"] - r["truth"]) > 1))
    w = logistic(np.array(x), np.array(y))
    print("// The miss in context: %d axes, %d of them more than 1 px off" % (len(y), int(sum(y))))
    for name, v in zip(("kMissBias", "kMissPerLogError", "kMissPerRival", "kMissPerPartner", "kMissPerOtherPlane"), w):
        print("constexpr double %s = %.3f;" % (name, v))


if __name__ == "__main__":
    main()
