#!/usr/bin/env bash
# Interlaced clips from Debian's ffmpeg (setfield marks them top or bottom field first, which
# its Y4M writer puts in the header as It or Ib) through tavrelin's field passes. Zero offsets
# must give ffmpeg's frames back; whole-line moves of each field must equal the input's fields
# moved, as numpy computes it from the input alone; the header must survive and ffmpeg must
# read the result back as it wrote the input.
set -euo pipefail
tavrelin=$1
if ! command -v ffmpeg >/dev/null; then
    echo "SKIP: ffmpeg is not installed (make test installs it)"
    exit 77
fi
if ! /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
    echo "SKIP: python3-numpy is not installed (make test installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect IN OUT MOVES: OUT must be IN with each field of each chroma plane moved by whole
# samples, the strips a move uncovers left as they were, and the luma unchanged. MOVES lists
# "plane:field:H,V" in quarter pixels of luma (plane cb or cr, field top or bottom), each a
# multiple of four times the plane's subsampling along its axis, and moving along one axis.
expect() {
    /usr/bin/python3 - "$@" <<'EOF'
import re
import sys
import numpy as np

def read(path):
    data = open(path, "rb").read()
    end = data.index(b"\n")
    tags = {t[:1]: t[1:] for t in data[:end].decode().split()[1:]}
    w, h = int(tags["W"]), int(tags["H"])
    c = tags.get("C", "420")
    depth = re.fullmatch(r"\d{3}p(\d+)", c)
    bits = int(depth.group(1)) if depth else 8
    fx, fy = {"444": (1, 1), "422": (2, 1), "420": (2, 2), "411": (4, 1)}[c[:3]]
    cw, ch = -(-w // fx), -(-h // fy)
    dtype = np.dtype("<u2") if bits > 8 else np.dtype("u1")
    frames, pos = [], end + 1
    while pos < len(data):
        pos = data.index(b"\n", pos) + 1
        planes = []
        for pw, ph in ((w, h), (cw, ch), (cw, ch)):
            n = pw * ph * dtype.itemsize
            planes.append(np.frombuffer(data[pos:pos + n], dtype).reshape(ph, pw))
            pos += n
        frames.append(planes)
    return data[:end], frames, (fx, fy)

def moved(field, dx, dy):
    out = field.copy()
    if dy > 0:
        out[dy:] = field[:-dy]
    elif dy < 0:
        out[:dy] = field[-dy:]
    if dx > 0:
        out[:, dx:] = field[:, :-dx]
    elif dx < 0:
        out[:, :dx] = field[:, -dx:]
    return out

src, dst, moves = sys.argv[1], sys.argv[2], sys.argv[3:]
head_in, frames_in, (fx, fy) = read(src)
head_out, frames_out, _ = read(dst)
assert head_in == head_out, f"header changed: {head_out!r}"
assert len(frames_in) == len(frames_out), f"{len(frames_out)} frames out of {len(frames_in)}"
for n, (fin, fout) in enumerate(zip(frames_in, frames_out)):
    want = [p.copy() for p in fin]
    for m in moves:
        plane, field, hv = m.split(":")
        h, v = map(int, hv.split(","))
        assert h % (4 * fx) == 0 and v % (4 * fy) == 0 and (h == 0 or v == 0), m
        p = 1 if plane == "cb" else 2
        f = 0 if field == "top" else 1
        want[p][f::2] = moved(fin[p][f::2], h // (4 * fx), v // (4 * fy))
    for p, name in enumerate(("Y", "Cb", "Cr")):
        bad = np.argwhere(fout[p] != want[p])
        if len(bad):
            r, col = bad[0]
            sys.exit(f"frame {n + 1} {name} row {r} column {col}: {fout[p][r, col]}, want {want[p][r, col]}")
EOF
}

# The sizes are odd in lines, so that the top field holds one line more. A whole chroma sample
# is 4 x the subsampling quarter pixels.
checked=0
for fmt in yuv444p yuv444p10le yuv422p yuv420p yuv411p yuv422p10le; do
    case $fmt in
        yuv420p*) fx=2 fy=2 ;;
        yuv422p*) fx=2 fy=1 ;;
        yuv411p*) fx=4 fy=1 ;;
        *) fx=1 fy=1 ;;
    esac
    line=$((4 * fy)) across=$((8 * fx))
    for order in tff bff; do
        clip=$work/$fmt-$order.y4m
        ffmpeg -v error -f lavfi -i testsrc2=size=96x56:rate=25 -frames:v 6 -vf crop=96:55:0:0:exact=1,setfield=$order \
            -pix_fmt $fmt -strict -1 -f yuv4mpegpipe - >"$clip"
        tag=$([ $order = tff ] && echo It || echo Ib)
        head -n 1 "$clip" | grep -q " $tag " || fail "$fmt $order: ffmpeg wrote no $tag: $(head -n 1 "$clip")"

        ffmpeg -v error -i "$clip" -f framemd5 - | grep -v '^#' >"$work/want.md5"
        ffmpeg -v error -f yuv4mpegpipe -i <("$tavrelin" apply --quiet --cb 0,0 --cr 0,0 - - <"$clip") \
            -f framemd5 - | grep -v '^#' >"$work/got.md5"
        diff "$work/want.md5" "$work/got.md5" >/dev/null || fail "$fmt $order: zero offsets changed the frames"
        [ "$(wc -l <"$work/got.md5")" -eq 6 ] || fail "$fmt $order: expected 6 frames"

        # Each field's Cb one chroma line of its own down; then the bottom field's up instead,
        # and Cr two chroma samples right in both.
        "$tavrelin" apply --quiet --fields $order --cb 0,$line "$clip" "$work/down.y4m"
        expect "$clip" "$work/down.y4m" cb:top:0,$line cb:bottom:0,$line || fail "$fmt $order: --cb 0,$line"
        "$tavrelin" apply --quiet --cb 0,$line - - <"$clip" >"$work/auto.y4m"
        cmp -s "$work/down.y4m" "$work/auto.y4m" || fail "$fmt $order: the header's $tag did not choose fields"
        "$tavrelin" apply --quiet --cb 0,$line --cb-bottom 0,-$line --cr $across,0 --threads 3 "$clip" "$work/split.y4m"
        expect "$clip" "$work/split.y4m" cb:top:0,$line cb:bottom:0,-$line cr:top:$across,0 cr:bottom:$across,0 \
            || fail "$fmt $order: --cb-bottom 0,-$line"

        info=$(ffmpeg -hide_banner -i "$work/split.y4m" 2>&1 | grep 'Video:' || true)
        want_order=$([ $order = tff ] && echo "top first" || echo "bottom first")
        case "$info" in
            *"$fmt"*"$want_order"*96x55*) ;;
            *) fail "$fmt $order: ffmpeg sees $info" ;;
        esac
        checked=$((checked + 1))
    done
done
echo "ok: $checked interlaced clips"
