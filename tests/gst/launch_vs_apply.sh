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

# v210 has no Y4M form: its frames are unpacked to C422p10 for `tavrelin apply`, and apply's
# chroma packed back into the input's bytes, which keeps their luma, unused bits and padding;
# the element's output is to be those bytes.
cat >"$work/v210.py" <<'PY'
import sys
mode, work, w, h, frames = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
stride = (w + 47) // 48 * 128
cw = (w + 1) // 2
# Twelve samples a group of six pixels, three to a little-endian word from the low bits up.
order = {"y": [2 * k + 1 for k in range(6)], "cb": [4 * k for k in range(3)], "cr": [4 * k + 2 for k in range(3)]}
def place(kind, x):
    per = len(order[kind])
    s = order[kind][x % per]
    return (x // per) * 16 + (s // 3) * 4, 10 * (s % 3)
def get(row, kind, x):
    at, shift = place(kind, x)
    return int.from_bytes(row[at:at + 4], "little") >> shift & 0x3ff
def put(row, kind, x, v):
    at, shift = place(kind, x)
    word = int.from_bytes(row[at:at + 4], "little") & ~(0x3ff << shift) | v << shift
    row[at:at + 4] = word.to_bytes(4, "little")
def planes(frame):
    out = bytearray()
    for kind, n in (("y", w), ("cb", cw), ("cr", cw)):
        for r in range(h):
            row = frame[r * stride:(r + 1) * stride]
            out += b"".join(get(row, kind, x).to_bytes(2, "little") for x in range(n))
    return out
raw = open(f"{work}/in.raw", "rb").read()
size = stride * h
assert size * frames == len(raw), f"{len(raw)} bytes for {frames} frames of {size}"
if mode == "to-y4m":
    with open(f"{work}/in.y4m", "wb") as out:
        out.write(f"YUV4MPEG2 W{w} H{h} F25:1 Ip A1:1 C422p10\n".encode())
        for i in range(frames):
            out.write(b"FRAME\n" + planes(raw[i * size:(i + 1) * size]))
    sys.exit(0)
ref = open(f"{work}/ref.y4m", "rb").read()
body = ref[ref.index(b"\n") + 1:]
plane_bytes = 2 * (w + 2 * cw) * h
want = bytearray(raw)
for i in range(frames):
    start = i * (plane_bytes + 6) + 6
    p = body[start:start + plane_bytes]
    for k, kind in ((1, "cb"), (2, "cr")):
        base = 2 * w * h + (k - 1) * 2 * cw * h
        for r in range(h):
            row = bytearray(want[i * size + r * stride:i * size + (r + 1) * stride])
            for x in range(cw):
                at = base + 2 * (r * cw + x)
                put(row, kind, x, int.from_bytes(p[at:at + 2], "little"))
            want[i * size + r * stride:i * size + (r + 1) * stride] = row
got = open(f"{work}/out.raw", "rb").read()
if bytes(want) != got:
    first = next(i for i in range(min(len(want), len(got))) if want[i] != got[i]) if len(want) == len(got) else -1
    print(f"lengths {len(got)} and {len(want)}, first difference at byte {first}", file=sys.stderr)
    sys.exit(1)
PY
check_v210() {
    local w=$1 h=$2 props=$3 opts=$4
    local name="v210 ${w}x$h [$props]"
    gst-launch-1.0 -q videotestsrc num-buffers=$frames pattern=${PATTERN:-colors} \
        ! "video/x-raw,format=v210,width=$w,height=$h,framerate=25/1" ! tee name=t \
        t. ! queue ! filesink location="$work/in.raw" \
        t. ! queue ! tavrelin $props ! filesink location="$work/out.raw" >/dev/null ||
        fail "$name: gst-launch-1.0 failed"
    /usr/bin/python3 "$work/v210.py" to-y4m "$work" "$w" "$h" "$frames" || fail "$name: could not convert to Y4M"
    "$tavrelin" apply -q $opts "$work/in.y4m" "$work/ref.y4m" || fail "$name: tavrelin apply failed"
    /usr/bin/python3 "$work/v210.py" compare "$work" "$w" "$h" "$frames" ||
        fail "$name: the element's frames differ from tavrelin apply's"
    cmp -s "$work/in.raw" "$work/out.raw" && [ -n "$opts" ] && fail "$name: nothing moved"
    echo "ok: $name"
}
check_v210 64 36 "" ""
check_v210 64 36 "cb-h=-6 cr-h=5 cb-v=3 cr-v=-7" "--cb -6,3 --cr 5,-7"
check_v210 71 20 "cb-h=37 cr-h=-61 cb-v=-2 cr-v=9 edge-fill=true" "--cb 37,-2 --cr -61,9 --edge-fill"
check_v210 50 24 "fields=tff cb-h=3 cb-v=-5 cr-h=-2 cr-v=6 own-bottom=true cb-bottom-h=-7 cb-bottom-v=2 cr-bottom-h=1 cr-bottom-v=-3" \
    "--fields tff --cb 3,-5 --cr -2,6 --cb-bottom -7,2 --cr-bottom 1,-3"
echo "$(( ${#layouts[@]} * 4 + 4 )) passed, 0 failed"
