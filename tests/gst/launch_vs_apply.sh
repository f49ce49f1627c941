#!/usr/bin/env bash
# End to end: videotestsrc -> tavrelin -> a file, with gst-launch-1.0, beside `tavrelin apply`
# on the same frames, for every layout the two share. The frames travel as raw files at sizes
# whose GStreamer layout has no padding (widths a multiple of 16, even heights), so that each
# is a Y4M frame's planes as they stand; odd sizes and padded strides are the harness tests'.
set -euo pipefail
tavrelin=$1
plugin_dir=$2
for tool in gst-launch-1.0 /usr/bin/python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (make test installs it)"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH_1_0=$plugin_dir GST_REGISTRY_1_0=$work/registry.bin
frames=4
fail() { echo "FAIL: $*" >&2; exit 1; }

# One run: GStreamer format, Y4M colour tag, size, the element's properties, apply's options.
check() {
    local format=$1 tag=$2 w=$3 h=$4 props=$5 opts=$6
    local name="$format ${w}x$h [$props]" pattern=${PATTERN:-colors}
    gst-launch-1.0 -q videotestsrc num-buffers=$frames pattern=$pattern \
        ! "video/x-raw,format=$format,width=$w,height=$h,framerate=25/1" ! tee name=t \
        t. ! queue ! filesink location="$work/in.raw" \
        t. ! queue ! tavrelin $props ! filesink location="$work/out.raw" >/dev/null ||
        fail "$name: gst-launch-1.0 failed"
    /usr/bin/python3 - "$work" "$tag" "$w" "$h" "$frames" write <<'PY'
import sys
work, tag, w, h, frames = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
raw = open(f"{work}/in.raw", "rb").read()
size = len(raw) // frames
assert size * frames == len(raw), "frames of unequal size"
with open(f"{work}/in.y4m", "wb") as out:
    out.write(f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1 C{tag}\n".encode())
    for i in range(frames):
        out.write(b"FRAME\n" + raw[i * size:(i + 1) * size])
PY
    "$tavrelin" apply -q $opts "$work/in.y4m" "$work/ref.y4m" || fail "$name: tavrelin apply failed"
    /usr/bin/python3 - "$work" "$frames" <<'PY' || fail "$name: the element's frames differ from tavrelin apply's"
import sys
work, frames = sys.argv[1], int(sys.argv[2])
ref = open(f"{work}/ref.y4m", "rb").read()
got = open(f"{work}/out.raw", "rb").read()
body = ref[ref.index(b"\n") + 1:]
size = len(got) // frames
want = b"".join(body[i * (size + 6) + 6:(i + 1) * (size + 6)] for i in range(frames))
if want != got:
    first = next(i for i in range(min(len(want), len(got))) if want[i] != got[i]) if len(want) == len(got) else -1
    print(f"lengths {len(got)} and {len(want)}, first difference at byte {first}", file=sys.stderr)
    sys.exit(1)
PY
    cmp -s "$work/in.raw" "$work/out.raw" && [ -n "$opts" ] && fail "$name: nothing moved"
    echo "ok: $name ($pattern)"
}

layouts=(
    "I420 420jpeg" "Y42B 422" "Y41B 411" "Y444 444"
    "I420_10LE 420p10" "I422_10LE 422p10" "Y444_10LE 444p10"
    "I420_12LE 420p12" "I422_12LE 422p12" "Y444_12LE 444p12" "Y444_16LE 444p16"
)
for layout in "${layouts[@]}"; do
    read -r format tag <<<"$layout"
    check "$format" "$tag" 64 36 "" ""
    check "$format" "$tag" 64 36 "cb-h=-6 cr-h=5 cb-v=3 cr-v=-7" "--cb -6,3 --cr 5,-7"
    check "$format" "$tag" 96 20 "cb-h=37 cr-h=-61 cb-v=-2 cr-v=9 edge-fill=true" "--cb 37,-2 --cr -61,9 --edge-fill"
    check "$format" "$tag" 48 24 "fields=tff cb-h=3 cb-v=-5 cr-h=-2 cr-v=6 own-bottom=true cb-bottom-h=-7 cb-bottom-v=2 cr-bottom-h=1 cr-bottom-v=-3" \
        "--fields tff --cb 3,-5 --cr -2,6 --cb-bottom -7,2 --cr-bottom 1,-3"
done
echo "$(( ${#layouts[@]} * 4 )) passed, 0 failed"
