#!/usr/bin/python3
"""Runs the estimator over the cases of make_cases.py and prints the figures.

    report.py EVAL_TOOL CASE_DIR [--check] [--baseline]

Per kind of case and overall: mean and 95th-percentile error per axis (pixels), the share of
cases whose four offsets are all within one quarter step of the truth's, the share of single
offsets within it, error against confidence, and the estimator's time per frame added (its answer, asked
for once per case, timed apart). Kinds
without chroma edges on an axis (grey, onedir) are counted for their confidence only. The
zero-displacement cases stand apart from the overall figures: what the estimator reads there,
per photo, is the photo's own misregistration (plus the estimator's bias), printed on its own.
With --check, exits 1 unless the regression guard's fixed thresholds hold. With --baseline, the
figures are those of a plain gradient cross-correlation with a parabolic peak instead of the
estimator's: how hard the set is, read the way other sets have been.
"""
import argparse
import json
import subprocess
import sys

import numpy as np

NOTHING = {"grey": ("h", "v"), "onedir": ("v",)}
APART = ("zero", "control")
# Clips of 20-30 frames in capture layouts: figures of their own, apart from the stills' and
# the 4-frame clips' (which the overall figures, the targets and the calibration stay on).
CLIPS = ("clip422i", "clip420m", "clip10", "clipcut", "clipblur")
ORDER = ("clean", "clean10", "blur", "noise", "422", "c422", "c420", "analog", "frames", "interlaced", "capture", "grey",
         "onedir", "zero", "control") + CLIPS
# The guard's thresholds: (figure, limit, whether it is a floor). About twice the errors the
# estimator made on the guard's cases when they were fixed (means 0.05 px, 95th percentiles
# 0.11 px, every offset within a quarter step), so that a real regression trips it. The
# confidence is calibrated: no band of 20 axes or more may claim more than 0.05 above the share
# it meets (it met every claim when fixed); the grey cases' axes, with nothing to measure, read
# at most 0.06. After --auto the stills were left 0.090 px off on the mean and no axis worse
# than before, nor any axis of the zero-displacement crops: none may be made worse by more than
# 0.05 px.
GUARD = (("mean_h", 0.08, False), ("mean_v", 0.08, False), ("p95_h", 0.2, False), ("p95_v", 0.2, False),
         ("p95_conf", 0.2, False), ("all4", 0.85, True), ("single", 0.95, True), ("nothing_max_conf", 0.29, False),
         ("calibration_gap", 0.05, False), ("auto_mean", 0.15, False), ("auto_worst", 0.05, False),
         ("auto_zero_worst", 0.05, False))

# The guard's clips (an interlaced 4:2:2 one, an MPEG-2 4:2:0 one and one that cuts, of the
# guard's first photo): about twice the errors when fixed (a mean of 0.051 px on the worse
# axis, 0.081 px left after --auto), no axis made worse by --auto, no gross miss acted on, and
# the cut found within one frame, nowhere else. The clip that cuts, answered from its longer
# shot alone, reads 0.087 px on its worse axis; its two shots pooled read 0.139, which the
# limit between them catches.
CLIP_GUARD = (("clip_mean", 0.10, False), ("clip_cut_mean", 0.12, False), ("clip_auto_mean", 0.13, False),
              ("clip_auto_worst", 0.05, False), ("clip_gross_acted", 0, False), ("clip_cuts_missed", 0, False),
              ("clip_cuts_extra", 0, False))


def offset(shift):
    return int(max(-128, min(128, round(-4 * shift))))


def arg(case):
    # Interlaced cases say so in their header; the tool measures them field by field. A clip
    # that cuts is also measured shot by shot.
    return ("scenes:" if "scenes" in case else "") + case["path"]


def run(tool, cases, baseline=False):
    out = subprocess.run([tool] + (["--baseline"] if baseline else []) + [arg(c) for c in cases], check=True,
                         capture_output=True, text=True).stdout
    results = {}
    for line in out.splitlines():
        r = json.loads(line)
        results[r["case"]] = r
    return results


def rows_of(cases, results):
    rows = []
    for c in cases:
        r = results[arg(c)]
        # An interlaced case counts as two, one per field, each with its own truth.
        parts = [(c["path"] + "#%d" % i, t, e) for i, (t, e) in enumerate(zip(c["fields"], r["fields"]))] \
            if "fields" in c else [(c["path"], c, r)]
        for name, truth, est in parts:
            for plane in ("cb", "cr"):
                for i, axis in enumerate(("h", "v")):
                    rows.append({"kind": c["kind"], "height": c["height"], "case": name, "axis": axis, "file": c["path"],
                                 "photo": c["photo"], "plane": plane, "factor": c.get("factor", 0.0),
                                 "rgb": c.get("rgb_misregistration"), "source": c.get("source_chroma", "-"),
                                 "rgb90": c.get("rgb_misregistration_p90"),
                                 "truth": truth[plane][i], "est": est[plane][i], "conf": est["conf_" + plane][i],
                                 "score": est.get("score_" + plane, [0, 0])[i], "err": est.get("err_" + plane, [0, 0])[i],
                                 "apply": est.get("apply_" + plane, [0, 0])[i],
                                 "windows": est.get("windows_" + plane, [0, 0])[i],
                                 "rival": est.get("rival_" + plane, [0, 0])[i],
                                 "ms": r["ms_per_frame"], "get_ms": r.get("get_ms", 0.0), "frames": r["frames"],
                                 "nothing": axis in NOTHING.get(c["kind"], ()),
                                 "scenes": c.get("scenes"), "found_scenes": r.get("scenes")})
    return rows


def pct(a, q):
    return float(np.percentile(a, q)) if len(a) else float("nan")


def summary(rows):
    measured = [r for r in rows if not r["nothing"]]
    s = {"cases": len({r["case"] for r in rows})}
    for axis in ("h", "v"):
        e = np.array([abs(r["est"] - r["truth"]) for r in measured if r["axis"] == axis])
        s["mean_" + axis] = float(e.mean()) if len(e) else float("nan")
        s["p95_" + axis] = pct(e, 95)
    within = {}
    for r in measured:
        ok = abs(offset(r["est"]) - offset(r["truth"])) <= 1
        within.setdefault(r["case"], []).append(ok)
    s["all4"] = float(np.mean([all(v) for v in within.values()])) if within else float("nan")
    s["single"] = float(np.mean([ok for v in within.values() for ok in v])) if within else float("nan")
    s["p95_conf"] = pct([abs(r["est"] - r["truth"]) for r in measured if r["conf"] >= 0.5], 95)
    nothing = [r["conf"] for r in rows if r["nothing"]]
    s["nothing_max_conf"] = max(nothing) if nothing else float("nan")
    s["ms"] = float(np.mean([r["ms"] for r in rows]))
    return s


def print_table(rows):
    kinds = [k for k in ORDER if any(r["kind"] == k for r in rows)]
    for r in rows:
        if r["kind"] not in kinds:
            kinds.append(r["kind"])
    print("%-10s %5s %6s %6s %6s %6s %6s %7s %9s %8s" % ("kind", "cases", "mean h", "mean v", "p95 h", "p95 v",
                                                        "all 4", "single", "conf<0.3*", "ms/frame"))
    groups = [(k, [r for r in rows if r["kind"] == k]) for k in kinds] + \
        [("overall", [r for r in rows if r["kind"] not in APART + CLIPS])] + \
        ([("clips", [r for r in rows if r["kind"] in CLIPS])] if any(r["kind"] in CLIPS for r in rows) else [])
    for name, g in groups:
        s = summary(g)
        print("%-10s %5d %6.3f %6.3f %6.3f %6.3f %5.0f%% %6.1f%% %9s %8.1f" % (
            name, s["cases"], s["mean_h"], s["mean_v"], s["p95_h"], s["p95_v"], 100 * s["all4"], 100 * s["single"],
            "-" if np.isnan(s["nothing_max_conf"]) else "%.2f" % s["nothing_max_conf"], s["ms"]))
    print("  (* the highest confidence reported on an axis that has nothing to measure)")
    print()
    # A case's answer is asked for once, after its frames: its time is apart from theirs.
    print("time per frame added by size (the answer asked for once per case, apart): " + ", ".join(
        "%dp %.1f ms, answer %.2f ms" % (h, np.mean([r["ms"] for r in rows if r["height"] == h]),
                                         np.mean([r["get_ms"] for r in rows if r["height"] == h]))
        for h in sorted({r["height"] for r in rows})))
    print()
    print("error against confidence (axes with something to measure):")
    print("%-12s %6s %7s %7s %7s" % ("confidence", "axes", "mean", "p95", "max"))
    measured = [r for r in rows if not r["nothing"] and r["kind"] not in APART + CLIPS]
    for lo, hi in ((0.0, 0.3), (0.3, 0.5), (0.5, 0.8), (0.8, 1.01)):
        e = np.array([abs(r["est"] - r["truth"]) for r in measured if lo <= r["conf"] < hi])
        if len(e):
            print("%4.1f .. %-4.1f %6d %7.3f %7.3f %7.3f" % (lo, min(hi, 1.0), len(e), e.mean(), pct(e, 95), e.max()))
        else:
            print("%4.1f .. %-4.1f %6d" % (lo, min(hi, 1.0), 0))
    e = np.array([abs(r["est"] - r["truth"]) for r in measured if r["conf"] >= 0.5])
    print("confidence >= 0.5: %d of %d axes, p95 %.3f px" % (len(e), len(measured), pct(e, 95)))
    stills = [r for r in rows if r["kind"] not in CLIPS]
    print_reliability(stills)
    print_auto(stills)
    print_targets(stills)
    print_clips(rows)
    print_photos(stills)
    print_own(rows)
    print_photo_pixels(rows)


# Confidence bands of the reliability table.
BANDS = ((0.0, 0.3), (0.3, 0.5), (0.5, 0.7), (0.7, 0.8), (0.8, 0.9), (0.9, 0.95), (0.95, 1.01))


def within(r):
    return abs(offset(r["est"]) - offset(r["truth"])) <= 1


def reliability(rows):
    """Per confidence band of the axes with something to measure: (band, axes, mean confidence,
    share within a quarter step)."""
    measured = [r for r in rows if not r["nothing"] and r["kind"] not in APART]
    out = []
    for lo, hi in BANDS:
        g = [r for r in measured if lo <= r["conf"] < hi]
        if g:
            out.append(((lo, hi), len(g), float(np.mean([r["conf"] for r in g])), float(np.mean([within(r) for r in g]))))
    return out


def calibration_gap(rows, least=20):
    """The most any band of at least `least` axes falls short of its mean confidence."""
    gaps = [conf - share for _, n, conf, share in reliability(rows) if n >= least]
    return max(gaps) if gaps else float("nan")


def print_reliability(rows, what=""):
    print()
    print("reliability%s: confidence bands against the share of axes within a quarter step (a confidence c" % what)
    print("claims at least c):")
    print("%-12s %6s %9s %8s" % ("confidence", "axes", "mean conf", "within"))
    for (lo, hi), n, conf, share in reliability(rows):
        print("%4.2f .. %-4.2f %6d %9.3f %7.1f%% %s" % (lo, min(hi, 1.0), n, conf, 100 * share,
                                                     "" if share >= conf else "short by %.3f" % (conf - share)))


def residuals(rows):
    """The chroma's residual displacement per axis, pixels: before any correction, after the
    correction --auto applies, and after every estimate taken as it stands."""
    before = np.array([abs(r["truth"]) for r in rows])
    after = np.array([abs(r["truth"] + r["apply"] / 4.0) for r in rows])
    every = np.array([abs(r["truth"] + offset(r["est"]) / 4.0) for r in rows])
    return before, after, every


def auto_groups(rows):
    measured = [r for r in rows if not r["nothing"]]
    return (("stills", [r for r in measured if r["frames"] == 1 and r["kind"] not in APART]),
            ("4-frame clips", [r for r in measured if r["frames"] > 1 and r["kind"] not in APART + CLIPS]),
            ("clips", [r for r in measured if r["kind"] in CLIPS]),
            ("zero-displacement", [r for r in measured if r["kind"] in APART]))


def print_auto(rows):
    print()
    print("--auto: mean residual per axis (px) before, after --auto, with every estimate taken; axes within")
    print("a quarter pixel after --auto; axes and cases made worse (a case by its worst axis):")
    print("%-18s %5s %6s %6s %6s %7s %9s %9s %7s %7s" % ("set", "axes", "before", "auto", "every", "<=0.25",
                                                       "worse>.05", "worse>.25", "worst", "cases>.05"))
    for name, g in auto_groups(rows):
        if not g:
            continue
        before, after, every = residuals(g)
        worse = after - before
        per_case = {}
        for r, w in zip(g, worse):
            per_case[r["case"]] = max(per_case.get(r["case"], -1e9), w)
        print("%-18s %5d %6.3f %6.3f %6.3f %6.1f%% %9d %9d %7.3f %3d/%-3d" % (
            name, len(g), before.mean(), after.mean(), every.mean(), 100 * np.mean(after <= 0.25),
            int(np.sum(worse > 0.05)), int(np.sum(worse > 0.25)), worse.max(),
            sum(w > 0.05 for w in per_case.values()), len(per_case)))
    stills = [r for r in rows if not r["nothing"] and r["kind"] not in APART + CLIPS]
    if stills:
        before, after, every = residuals(stills)
        worst = sorted(zip(after - before, stills), key=lambda t: -t[0])[:5]
        print("worst made worse:")
        for w, r in worst:
            print("  %+.3f  %-44s %s %s truth %+.3f est %+.3f conf %.2f applied %+d" % (
                w, r["case"].split("/")[-1], r["plane"], r["axis"], r["truth"], r["est"], r["conf"], r["apply"]))


# What the estimator is asked to reach on the clips: mean error per axis, the share of clips
# with every offset within one quarter step, gross misses, the bias on band-limited chroma, and
# after --auto the mean residual, the share of axes within 0.25 px and none made worse.
CLIP_TARGETS = {"mean": 0.06, "all_in": 0.97, "gross": 0.01, "bias": 0.05, "auto_mean": 0.10, "auto_within": 0.92,
                "worse": 0.05}


def clip_figures(g):
    """The figures of a set of clip rows; a clip is its file, both fields of it together."""
    f = {"clips": len({r["file"] for r in g}), "values": len(g)}
    for axis in ("h", "v"):
        e = np.array([abs(r["est"] - r["truth"]) for r in g if r["axis"] == axis])
        f["mean_" + axis] = float(e.mean()) if len(e) else float("nan")
        f["p95_" + axis] = pct(e, 95)
    per_clip = {}
    for r in g:
        per_clip.setdefault(r["file"], []).append(within(r))
    f["all_in"] = float(np.mean([all(v) for v in per_clip.values()])) if per_clip else float("nan")
    gross = [r for r in g if abs(r["est"] - r["truth"]) > 1.0]
    f["gross"] = len(gross)
    f["gross_share"] = len(gross) / len(g) if g else float("nan")
    f["gross_conf"] = max((r["conf"] for r in gross), default=float("nan"))
    f["gross_acted"] = sum(r["apply"] != 0 for r in gross)
    before, after, _ = residuals(g)
    f["before"] = float(before.mean())
    f["auto_mean"] = float(after.mean())
    f["auto_within"] = float(np.mean(after <= 0.25))
    f["worse"] = int(np.sum(after - before > CLIP_TARGETS["worse"]))
    f["worst"] = float((after - before).max())
    return f


def print_clips(rows):
    g = [r for r in rows if r["kind"] in CLIPS and not r["nothing"]]
    if not g:
        return
    print()
    print("clips of 20-30 frames in capture layouts (a clip is its file, an interlaced clip's two fields together;")
    print("a clip that cuts is held to its longest shot's offsets): mean and 95th percentile error per axis (px),")
    print("clips with every offset within a quarter step, values more than 1 px off (of all, the highest")
    print("confidence among them, and how many --auto acts on), and after --auto the mean residual, axes within")
    print("0.25 px and axes made worse by more than 0.05 px:")
    print("%-9s %5s %6s %6s %6s %6s %7s %12s %6s %6s %6s %7s %6s" % (
        "kind", "clips", "mean h", "mean v", "p95 h", "p95 v", "all in", "gross>1px", "conf", "acted", "auto", "<=0.25",
        "worse"))
    kinds = [k for k in CLIPS if any(r["kind"] == k for r in g)]
    for name, part in [(k, [r for r in g if r["kind"] == k]) for k in kinds] + [("all", g)]:
        f = clip_figures(part)
        print("%-9s %5d %6.3f %6.3f %6.3f %6.3f %6.1f%% %4d (%4.1f%%) %6s %6d %6.3f %6.1f%% %6d" % (
            name, f["clips"], f["mean_h"], f["mean_v"], f["p95_h"], f["p95_v"], 100 * f["all_in"], f["gross"],
            100 * f["gross_share"], "-" if np.isnan(f["gross_conf"]) else "%.2f" % f["gross_conf"], f["gross_acted"],
            f["auto_mean"], 100 * f["auto_within"], f["worse"]))
    f = clip_figures(g)
    blurred = [r for r in g if r["kind"] == "clipblur"]
    # The bias of band-limited chroma: the mean of (estimate - truth), and the same taken along
    # the truth's own direction (negative: read short of the truth, as a gain below one reads).
    bias = {a: float(np.mean([r["est"] - r["truth"] for r in blurred if r["axis"] == a])) for a in ("h", "v")} \
        if blurred else {}
    along = {a: float(np.mean([(r["est"] - r["truth"]) * np.sign(r["truth"]) for r in blurred if r["axis"] == a]))
             for a in ("h", "v")} if blurred else {}
    t = CLIP_TARGETS
    print()
    print("clip targets:")
    lines = [
        ("mean error per axis", "%.3f / %.3f" % (f["mean_h"], f["mean_v"]), "<= %.2f" % t["mean"],
         max(f["mean_h"], f["mean_v"]) <= t["mean"]),
        ("clips with every offset within one step", "%.1f%%" % (100 * f["all_in"]), ">= %.0f%%" % (100 * t["all_in"]),
         f["all_in"] >= t["all_in"]),
        ("values more than 1 px off", "%d of %d (%.1f%%)" % (f["gross"], f["values"], 100 * f["gross_share"]),
         "<= %.0f%%" % (100 * t["gross"]), f["gross_share"] <= t["gross"]),
        ("  of them acted on by --auto", "%d" % f["gross_acted"], "= 0", f["gross_acted"] == 0),
    ]
    if blurred:
        lines += [("blurred chroma: mean signed error h / v", "%+.3f / %+.3f" % (bias["h"], bias["v"]),
                   "within +-%.2f" % t["bias"], max(abs(bias["h"]), abs(bias["v"])) <= t["bias"]),
                  ("  along the truth's direction h / v", "%+.3f / %+.3f" % (along["h"], along["v"]),
                   "within +-%.2f" % t["bias"], max(abs(along["h"]), abs(along["v"])) <= t["bias"])]
    lines += [
        ("after --auto: mean residual (before %.3f)" % f["before"], "%.3f" % f["auto_mean"], "<= %.2f" % t["auto_mean"],
         f["auto_mean"] <= t["auto_mean"]),
        ("after --auto: axes within 0.25 px", "%.1f%%" % (100 * f["auto_within"]), ">= %.0f%%" % (100 * t["auto_within"]),
         f["auto_within"] >= t["auto_within"]),
        ("after --auto: axes made worse by > 0.05 px", "%d (worst %+.3f)" % (f["worse"], f["worst"]), "= 0",
         f["worse"] == 0),
    ]
    for what, shown, bound, met in lines:
        print("  %-44s %-18s %-12s %s" % (what, shown, bound, "met" if met else "MISSED"))
    print_scenes(rows)
    print_reliability([r for r in rows if r["kind"] in CLIPS], " on the clips")


def cut_counts(rows):
    """Over the clips that cut: the cuts not found within one frame, and those found where
    there is none."""
    missed = extra = 0
    for r in {r["file"]: r for r in rows if r.get("scenes")}.values():
        true_cuts = [s["first"] for s in r["scenes"][1:]]
        got_cuts = [s["first"] for s in r["found_scenes"][1:]]
        missed += sum(not any(abs(c - t) <= 1 for c in got_cuts) for t in true_cuts)
        extra += sum(not any(abs(c - t) <= 1 for t in true_cuts) for c in got_cuts)
    return missed, extra


def print_scenes(rows):
    """The clips that cut, each shot measured apart: whether the cut was found within one frame,
    cuts found where there is none, and the error of each shot found (of 3 frames or more)
    against the truth of the shot most of its frames belong to."""
    cut = {r["file"]: r for r in rows if r.get("scenes")}
    if not cut:
        return
    errors = {"h": [], "v": []}
    truths = sum(len(r["scenes"]) - 1 for r in cut.values())
    missed, extra = cut_counts(rows)
    found_near = truths - missed
    for r in cut.values():
        true, got = r["scenes"], r["found_scenes"]
        for s in got:
            if s["last"] - s["first"] + 1 < 3:
                continue
            share = [len(set(range(s["first"], s["last"] + 1)) & set(range(t["first"], t["last"] + 1))) for t in true]
            t = true[int(np.argmax(share))]
            for plane in ("cb", "cr"):
                for i, axis in enumerate(("h", "v")):
                    errors[axis].append(abs(s[plane][i] - t[plane][i]))
    print()
    print("clips that cut, each shot measured apart: %d of %d cuts found within one frame, %d found where there"
          % (found_near, truths, extra))
    print("is none; shots found of 3 frames or more against their own truth: mean error %.3f / %.3f px" % (
        np.mean(errors["h"]) if errors["h"] else float("nan"), np.mean(errors["v"]) if errors["v"] else float("nan")))


def print_photos(rows):
    """Per photo, over the displaced kinds: where the errors come from."""
    measured = [r for r in rows if not r["nothing"] and r["kind"] not in APART]
    if not measured:
        return
    print()
    print("per photo (displaced kinds):")
    print("%-14s %5s %6s %6s %7s %9s" % ("photo", "axes", "mean h", "mean v", "single", "mean conf"))
    for photo in sorted({r["photo"] for r in measured}):
        g = [r for r in measured if r["photo"] == photo]
        s = summary(g)
        print("%-14s %5d %6.3f %6.3f %6.1f%% %9.2f" % (photo[:14], len(g), s["mean_h"], s["mean_v"], 100 * s["single"],
                                                     np.mean([r["conf"] for r in g])))


# What the estimator is asked to reach on photographs: (what, kinds it is read on, figure, limit,
# whether the limit is a floor). Per axis figures must hold on both axes.
TARGETS = (
    ("mean error, clean", ("clean",), ("mean_h", "mean_v"), 0.08, False),
    ("mean error, chroma blur", ("blur",), ("mean_h", "mean_v"), 0.15, False),
    ("mean error, noise", ("noise",), ("mean_h", "mean_v"), 0.15, False),
    ("mean error, 4:2:2 round trip", ("422",), ("mean_h", "mean_v"), 0.15, False),
    ("mean error, 4:2:2 file", ("c422",), ("mean_h", "mean_v"), 0.15, False),
    ("mean error, 4:2:0 file", ("c420",), ("mean_h", "mean_v"), 0.15, False),
    ("mean error, interlaced", ("interlaced",), ("mean_h", "mean_v"), 0.15, False),
    ("mean error, analog (blur, 4:2:2, noise)", ("analog",), ("mean_h", "mean_v"), 0.15, False),
    ("mean error, capture (analog, interlaced, C422)", ("capture",), ("mean_h", "mean_v"), 0.15, False),
    ("95th percentile", None, ("p95_h", "p95_v"), 0.3, False),
    ("all four offsets within a quarter step", None, ("all4",), 0.9, True),
    ("single offsets within a quarter step", None, ("single",), 0.97, True),
    ("95th percentile where confidence >= 0.5", None, ("p95_conf",), 0.25, False),
    ("confidence with nothing to measure", None, ("nothing_max_conf",), 0.3, False),
)


def print_targets(rows):
    print()
    print("targets (overall: every kind but the zero-displacement ones):")
    for what, kinds, keys, limit, floor in TARGETS:
        g = [r for r in rows if (r["kind"] in kinds if kinds else r["kind"] not in APART)]
        if not g:
            continue
        s = summary(g)
        values = [s[k] for k in keys]
        if all(np.isnan(v) for v in values):
            continue
        met = all(v >= limit if floor else v < limit if k == "nothing_max_conf" else v <= limit
                  for k, v in zip(keys, values))
        shown = " / ".join(("%.1f%%" % (100 * v)) if floor else "%.3f" % v for v in values)
        bound = ("%.0f%%" % (100 * limit)) if floor else "%.2f" % limit
        sign = ">=" if floor else "<" if keys == ("nothing_max_conf",) else "<="
        print("  %-44s %-15s %-2s %-6s %s" % (what, shown, sign, bound, "met" if met else "MISSED"))
    heights = sorted({r["height"] for r in rows if r["height"] >= 1080})
    for h in heights:
        ms = float(np.mean([r["ms"] for r in rows if r["height"] == h]))
        print("  %-44s %-15s %s %-6s %s" % ("time per %dp frame, ms" % h, "%.1f" % ms, "<=", "20", "met" if ms <= 20 else "MISSED"))


def print_own(rows):
    """Per photo and size, the mean of what the estimator reads on the zero-displacement crops,
    weighted by its confidence, so that a crop with nothing to measure does not speak. The
    renders' lines are the estimator's own bias on pictures whose truth is exact; what a photo
    reads beyond that is the most its own misregistration can be. Beside it, how far the photo's
    red and blue sit from its green (a measure that owes nothing to the estimator), brought to
    the case's pixels: the largest component of the median over the photo's tiles and of the
    90th percentile of their sizes; and how the photo's file stores its chroma."""
    zero = [r for r in rows if r["kind"] in APART]
    if not zero:
        return
    print()
    print("own misregistration: what the estimator reads on zero-displacement crops (px, confidence-weighted")
    print("mean), the photo pixels per case pixel, and the photo's red and blue against its green (case px: the")
    print("median over its tiles and the 90th percentile of their sizes);")
    print("a photo's source: the sampling of its JPEG's chroma, or a lossless file:")
    print("%-14s %-9s %5s %6s %7s %7s %7s %7s %7s %5s" % ("picture", "source", "lines", "factor", "cb h", "cb v",
                                                        "cr h", "cr v", "R,B-G", "p90"))
    means = {"zero": [], "control": []}
    for kind, photo, height in sorted({(r["kind"], r["photo"], r["height"]) for r in zero}, key=lambda k: (k[0] != "zero", k)):
        line = []
        mine = [r for r in zero if (r["kind"], r["photo"], r["height"]) == (kind, photo, height)]
        for plane in ("cb", "cr"):
            for axis in ("h", "v"):
                g = [r for r in mine if (r["plane"], r["axis"]) == (plane, axis)]
                w = np.array([max(r["conf"], 1e-3) for r in g])
                line.append(float(np.sum(w * np.array([r["est"] for r in g])) / np.sum(w)))
        means[kind].append(line)
        factor = np.mean([r["factor"] for r in mine])
        rgb, rgb90 = mine[0]["rgb"], mine[0]["rgb90"]
        source = "render" if kind == "control" else "jpg " + mine[0]["source"] if mine[0]["source"][0].isdigit() \
            else mine[0]["source"]
        print("%-14s %-9s %5d %6.2f %+7.3f %+7.3f %+7.3f %+7.3f %7s %5s" % (
            (photo[:14], source, height, factor) + tuple(line) +
            tuple("-" if v is None else "%.3f" % (max(abs(c) for c in v) / factor) for v in (rgb, rgb90))))
    for kind, name in (("zero", "photos"), ("control", "renders")):
        if means[kind]:
            a = np.abs(np.array(means[kind]))
            print("%-30s %6s %7.3f %7.3f %7.3f %7.3f" % (("%s, mean |.|" % name, "") + tuple(a.mean(axis=0))))
            print("%-30s %6s %7.3f %7.3f %7.3f %7.3f" % (("%s, median |.|" % name, "") + tuple(np.median(a, axis=0))))


# Kinds whose chroma is neither blurred nor split into fields: a read there is the displacement,
# the photo's own misregistration and the estimator's error, nothing else.
PLAIN = ("clean", "clean10", "noise", "422", "c422", "c420", "frames", "zero", "control")


def print_photo_pixels(rows):
    """Per photo and size, the median signed error (estimate less truth) brought to the photo's
    own pixels (times the crop's factor), over the plain kinds' axes at confidence 0.3 or more.
    A photo's own misregistration is one displacement in its own pixels, whatever the scale of
    the crop, so it reads alike at both sizes and on the zero-displacement crops; the
    estimator's errors are in case pixels and do not. Converted back to case pixels, it is what
    the truth of that photo's cases is off by."""
    g = [r for r in rows if r["kind"] in PLAIN and not r["nothing"] and r["conf"] >= 0.3]
    if not g:
        return
    print()
    print("signed error in the photo's own pixels (median of (estimate - truth) x factor, plain kinds, confidence")
    print(">= 0.3; the number of axes in brackets): a photo's own misregistration reads alike at both sizes:")
    print("%-14s %5s %6s %12s %12s %12s %12s" % ("picture", "lines", "factor", "cb h", "cb v", "cr h", "cr v"))
    for photo, height in sorted({(r["photo"], r["height"]) for r in g}):
        mine = [r for r in g if (r["photo"], r["height"]) == (photo, height)]
        cells = []
        for plane in ("cb", "cr"):
            for axis in ("h", "v"):
                e = [(r["est"] - r["truth"]) * r["factor"] for r in mine if (r["plane"], r["axis"]) == (plane, axis)]
                cells.append("%+6.2f (%2d)" % (float(np.median(e)), len(e)) if e else "-")
        print("%-14s %5d %6.2f %12s %12s %12s %12s" % ((photo[:14], height, np.mean([r["factor"] for r in mine])) +
                                                      tuple(cells)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("cases")
    ap.add_argument("--check", action="store_true")
    ap.add_argument("--baseline", action="store_true", help="a plain gradient cross-correlation instead")
    ap.add_argument("--worst", type=int, default=0, help="also list the worst N axes")
    ap.add_argument("--by-height", metavar="TITLE",
                    help="a table per height of case and one for all, each headed by TITLE, from one run of the tool")
    args = ap.parse_args()
    with open(args.cases + "/cases.json") as f:
        cases = json.load(f)
    results = run(args.tool, cases, args.baseline)
    rows = rows_of(cases, results)
    if args.by_height:
        heights = sorted({r["height"] for r in rows})
        for h in heights + ([None] if len(heights) > 1 else []):
            print()
            print("== %s, %s ==" % (args.by_height, "both sizes" if h is None else "%d lines" % h))
            print_table([r for r in rows if h in (None, r["height"])])
    else:
        print_table(rows)
    if args.worst:
        measured = sorted((r for r in rows if not r["nothing"]), key=lambda r: -abs(r["est"] - r["truth"]))
        for r in measured[:args.worst]:
            print("  %-60s %s truth %+.3f est %+.3f conf %.2f" % (r["case"], r["axis"], r["truth"], r["est"], r["conf"]))
    if args.check:
        s = summary([r for r in rows if r["kind"] not in APART + CLIPS])
        s["calibration_gap"] = calibration_gap([r for r in rows if r["kind"] not in CLIPS])
        stills = [r for r in rows if not r["nothing"] and r["kind"] not in APART + CLIPS]
        before, after, _ = residuals(stills)
        s["auto_mean"] = float(after.mean())
        s["auto_worst"] = float((after - before).max())
        zero = [r for r in rows if not r["nothing"] and r["kind"] in APART]
        zero_before, zero_after, _ = residuals(zero)
        s["auto_zero_worst"] = float((zero_after - zero_before).max()) if zero else 0.0
        guard = GUARD
        clips = [r for r in rows if r["kind"] in CLIPS and not r["nothing"]]
        if clips:
            f = clip_figures(clips)
            s["clip_mean"] = max(f["mean_h"], f["mean_v"])
            cut = [r for r in clips if r["scenes"]]
            fc = clip_figures(cut) if cut else {"mean_h": 0.0, "mean_v": 0.0}
            s["clip_cut_mean"] = max(fc["mean_h"], fc["mean_v"])
            s["clip_auto_mean"] = f["auto_mean"]
            s["clip_auto_worst"] = f["worst"]
            s["clip_gross_acted"] = f["gross_acted"]
            s["clip_cuts_missed"], s["clip_cuts_extra"] = cut_counts(clips)
            guard = GUARD + CLIP_GUARD
        failures = ["%s %.3f %s %.2f" % (key, s[key], "below" if low else "above", limit)
                    for key, limit, low in guard if not (s[key] >= limit if low else s[key] <= limit)]
        if failures:
            print("regression guard failed: " + "; ".join(failures))
            sys.exit(1)
        print("regression guard: all thresholds hold")


if __name__ == "__main__":
    main()
