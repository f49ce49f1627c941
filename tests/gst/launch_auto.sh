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
# Two shots: the photograph above, cut to another moved otherwise. auto=continuous with pools
# of 4 frames follows each; the pool under way at the cut (frames 4 and 5 of the first shot) is
# dropped, so no estimate is of frames of both, and each shot's estimate is what `tavrelin
# estimate` measures on that shot alone.
second=/usr/share/backgrounds/mate/nature/LadyBird.jpg
first_frames=6
if [ -e "$second" ]; then
    gst-launch-1.0 -q filesrc location="$second" ! jpegdec ! videoconvert ! videoscale \
        ! "video/x-raw,format=I420,width=$w,height=$h" ! imagefreeze num-buffers=$frames \
        ! video/x-raw,framerate=10/1 ! filesink location="$work/second.raw" >/dev/null || fail "cannot draw the second shot"
    /usr/bin/python3 - "$work" $w $h $frames <<'PY'
import sys
work, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
size = w * h * 3 // 2
raw = open(f"{work}/second.raw", "rb").read()
with open(f"{work}/second.y4m", "wb") as out:
    out.write(f"YUV4MPEG2 W{w} H{h} F10:1 Ip A1:1 C420jpeg\n".encode())
    for i in range(n):
        out.write(b"FRAME\n" + raw[i * size:(i + 1) * size])
PY
    "$tavrelin" apply -q --cb -5,4 --cr 6,-3 "$work/second.y4m" "$work/clip2.y4m" || fail "tavrelin apply failed"
    "$tavrelin" estimate --json --frames 4 "$work/clip2.y4m" >"$work/estimate2.json" || fail "tavrelin estimate failed"
    /usr/bin/python3 - "$work" $w $h $frames $first_frames <<'PY'
import sys
work, w, h, n, first = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
size = w * h * 3 // 2
data = open(f"{work}/clip2.y4m", "rb").read()
body = data[data.index(b"\n") + 1:]
second = b"".join(body[i * (size + 6) + 6:(i + 1) * (size + 6)] for i in range(n))
open(f"{work}/cut.raw", "wb").write(open(f"{work}/clip.raw", "rb").read()[:first * size] + second)
PY
    gst-launch-1.0 -m filesrc location="$work/cut.raw" \
        ! rawvideoparse format=i420 width=$w height=$h framerate=10/1 \
        ! tavrelin auto=continuous auto-frames=4 ! fakesink sync=true \
        >"$work/cut.log" 2>&1 || fail "across a cut: gst-launch-1.0 failed: $(tail -3 "$work/cut.log")"
    /usr/bin/python3 - "$work" <<'PY' || fail "across a cut: an estimate is not its shot's"
import json, re, sys
work = sys.argv[1]
want = [json.load(open(f"{work}/estimate.json")), json.load(open(f"{work}/estimate2.json"))]
messages = [dict(re.findall(r"([a-z-]+)=\([a-z]+\)([^,;]+)", l)) for l in open(f"{work}/cut.log") if "tavrelin-estimate" in l]
shots = [int(m["shot"]) for m in messages]
# Each shot's first pool changes the offsets; a later pool of the same picture changes nothing.
if shots[:2] != [0, 1] or any(s != 1 for s in shots[2:]):
    sys.exit(f"estimates of shots {shots}, not one of the first then the second")
in_force = {}
for m in messages:
    shot = int(m["shot"])
    if int(m["frames"]) > 4:
        sys.exit(f"{m['frames']} frames pooled, not at most 4")
    for plane in ["cb", "cr"]:
        for a, axis in enumerate(["h", "v"]):
            name = f"{plane}-{axis}"
            shift, offset = float(m[name + "-shift"]), int(m[name])
            # An axis `apply --auto` declines (its offset not the one suggested) keeps the
            # offset in force: the first shot's, or 0.
            taken = want[shot]["apply"][plane][a] == want[shot]["offsets"][plane][a]
            expect = want[shot]["apply"][plane][a] if taken else in_force.get(name, 0)
            in_force[name] = offset
            print(f"cut, shot {shot} {name}: shift {shift:.3f} (estimate {want[shot]['displacement'][plane][a]:.3f}), offset {offset} (want {expect})")
            if abs(shift - want[shot]["displacement"][plane][a]) > 0.05 or offset != expect:
                sys.exit(1)
PY
    echo "3 passed, 0 failed"
else
    echo "2 passed, 0 failed (no second photograph: the cut not tried)"
fi
