#!/usr/bin/env bash
# The first thing a user tries: videotestsrc's colour bars, moved by one tavrelin and measured
# back by another with auto=once. Bars carry sharp flat-colour edges, which along an axis the
# chroma is subsampled on once read most of a pixel off; so each layout is tried, and no axis
# may end further from right than it began (a picture that is right stays untouched), and the
# rows, where the bars give edges enough, must come back within one step.
set -euo pipefail
plugin_dir=$1
if ! command -v gst-launch-1.0 >/dev/null || ! command -v /usr/bin/python3 >/dev/null; then
    echo "SKIP: gst-launch-1.0 or python3 is missing (make test installs them)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH_1_0=$plugin_dir GST_REGISTRY_1_0=$work/registry.bin
failed=0
# format, then the displacement drawn: cb-h cb-v cr-h cr-v in quarter pixels
while read -r format moves; do
    set -- $moves
    gst-launch-1.0 -m videotestsrc num-buffers=90 ! "video/x-raw,format=$format,width=720,height=480" \
        ! tavrelin cb-h=$1 cb-v=$2 cr-h=$3 cr-v=$4 ! tavrelin auto=once ! fakesink \
        >"$work/log" 2>&1 || { echo "FAIL: $format: gst-launch-1.0 failed: $(tail -3 "$work/log")"; failed=1; continue; }
    /usr/bin/python3 - "$work/log" "$format" $moves <<'PY' || failed=1
import re, sys
log, layout, drawn = sys.argv[1], sys.argv[2], [int(v) for v in sys.argv[3:7]]
messages = [l for l in open(log) if "tavrelin-estimate" in l]
if not messages:
    sys.exit(f"FAIL: {layout} {drawn}: auto=once posted no estimate")
fields = dict(re.findall(r"([a-z-]+)=\(int\)(-?\d+)", messages[0]))
got = [int(fields[k]) for k in ("cb-h", "cb-v", "cr-h", "cr-v")]
left = [d + g for d, g in zip(drawn, got)]
bad = [name for name, d, r in zip(("cb h", "cb v", "cr h", "cr v"), drawn, left) if abs(r) > abs(d)]
bad += [name + " not within one step" for name, r in (("cb h", left[0]), ("cr h", left[2])) if abs(r) > 1]
if bad:
    sys.exit(f"FAIL: {layout}, drawn {drawn}: auto=once set {got}, leaving {left}: {', '.join(bad)}")
print(f"ok: {layout}, drawn {drawn}: auto=once set {got}")
PY
done <<'CASES'
I420 0 0 0 0
NV12 0 0 0 0
YUY2 0 0 0 0
Y444 0 0 0 0
I420 8 0 -6 4
YUY2 8 0 -6 4
I420 -3 2 5 -1
NV12 12 -8 0 6
CASES
exit $failed
