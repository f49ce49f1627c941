#!/usr/bin/env bash
# auto=once and auto=continuous in a gst-launch-1.0 pipeline, on a clip with a known chroma
# displacement (a photograph moved by `tavrelin apply`): the element's message carries the
# displacement `tavrelin estimate` measures on the same frames, and the offsets it settles on
# are those estimate suggests on every axis it trusts (the others stay at 0). auto=continuous,
# pooling half the frames at a time, settles on the same offsets and then changes nothing.
set -euo pipefail
tavrelin=$1
plugin_dir=$2
photo=/usr/share/backgrounds/mate/nature/Garden.jpg
for need in gst-launch-1.0 /usr/bin/python3 "$photo"; do
    if ! command -v "$need" >/dev/null && [ ! -e "$need" ]; then
        echo "SKIP: $need is missing (make test installs it)"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GST_PLUGIN_PATH_1_0=$plugin_dir GST_REGISTRY_1_0=$work/registry.bin
fail() { echo "FAIL: $*" >&2; exit 1; }
w=640 h=360 frames=8

gst-launch-1.0 -q filesrc location="$photo" ! jpegdec ! videoconvert ! videoscale \
    ! "video/x-raw,format=I420,width=$w,height=$h" ! imagefreeze num-buffers=$frames \
    ! video/x-raw,framerate=10/1 ! filesink location="$work/photo.raw" >/dev/null || fail "cannot draw the clip"
/usr/bin/python3 - "$work" $w $h $frames <<'PY'
import sys
work, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
raw = open(f"{work}/photo.raw", "rb").read()
size = w * h * 3 // 2
assert len(raw) == n * size, (len(raw), n * size)
with open(f"{work}/photo.y4m", "wb") as out:
    out.write(f"YUV4MPEG2 W{w} H{h} F10:1 Ip A1:1 C420jpeg\n".encode())
    for i in range(n):
        out.write(b"FRAME\n" + raw[i * size:(i + 1) * size])
PY
"$tavrelin" apply -q --cb 10,-6 --cr -7,5 "$work/photo.y4m" "$work/clip.y4m" || fail "tavrelin apply failed"
"$tavrelin" estimate --json --frames $frames "$work/clip.y4m" >"$work/estimate.json" || fail "tavrelin estimate failed"
/usr/bin/python3 - "$work" $w $h $frames <<'PY'
import sys
work, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
data = open(f"{work}/clip.y4m", "rb").read()
body = data[data.index(b"\n") + 1:]
size = w * h * 3 // 2
open(f"{work}/clip.raw", "wb").write(b"".join(body[i * (size + 6) + 6:(i + 1) * (size + 6)] for i in range(n)))
PY

for mode in once continuous; do
    pool=$frames
    [ $mode = continuous ] && pool=$((frames / 2))
    # Played in real time, as a capture comes, so that the measuring keeps up with every frame.
    gst-launch-1.0 -m filesrc location="$work/clip.raw" \
        ! rawvideoparse format=i420 width=$w height=$h framerate=10/1 \
        ! tavrelin auto=$mode auto-frames=$pool ! fakesink sync=true \
        >"$work/$mode.log" 2>&1 || fail "auto=$mode: gst-launch-1.0 failed: $(tail -3 "$work/$mode.log")"
    /usr/bin/python3 - "$work" "$mode" $frames <<'PY' || fail "auto=$mode: the element's estimate differs from tavrelin estimate's"
import json, re, sys
work, mode, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
want = json.load(open(f"{work}/estimate.json"))
messages = [l for l in open(f"{work}/{mode}.log") if "tavrelin-estimate" in l]
# once settles once; continuous posts on a change only, and the second pool of the same
# picture changes nothing.
if len(messages) != 1:
    sys.exit(f"{len(messages)} tavrelin-estimate messages, not 1")
fields = dict(re.findall(r"([a-z-]+)=\([a-z]+\)([^,;]+)", messages[0]))
pooled = n if mode == "once" else n // 2
if int(fields["frames"]) != pooled:
    sys.exit(f"{fields['frames']} frames pooled, not {pooled}")
for p, plane in enumerate(["cb", "cr"]):
    for a, axis in enumerate(["h", "v"]):
        name = f"{plane}-{axis}"
        shift, offset = float(fields[name + "-shift"]), int(fields[name])
        # What `tavrelin apply --auto` would apply to the same frames; an axis it declines keeps
        # its offset, 0 here.
        expect = want["apply"][plane][a]
        print(f"{mode} {name}: shift {shift:.3f} (estimate {want['displacement'][plane][a]:.3f}), offset {offset} (want {expect})")
        # The same frames give the same figures; half of them (continuous) nearly the same.
        tolerance = 0.0005 if mode == "once" else 0.05
        if abs(shift - want["displacement"][plane][a]) > tolerance + 1e-9 or offset != expect:
            sys.exit(1)
PY
done
echo "2 passed, 0 failed"
