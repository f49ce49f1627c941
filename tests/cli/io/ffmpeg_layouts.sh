#!/usr/bin/env bash
# Debian's ffmpeg as a real peer for the subsampled layouts: it makes 4:2:0, 4:2:2 and 4:1:1
# clips at 8 to 16 bits and odd sizes (whose chroma planes round up), tavrelin filters them
# in a pipe, and ffmpeg reads the result back. Zero offsets give every frame's checksum back;
# moves by whole chroma samples (multiples of 4f quarter pixels along an axis subsampled by f)
# give the input with each chroma plane moved and the luma untouched, checked with numpy for
# both fills and, for 8-bit layouts, against ffmpeg's own crop, pad and edge smear of each plane
# (its plane merger refuses deeper samples); the header comes back byte for byte.
set -euo pipefail
tavrelin=$1
if ! command -v ffmpeg >/dev/null; then
    echo "SKIP: ffmpeg is not installed (make test installs it)"
    exit 77
fi
python=/usr/bin/python3
if ! "$python" -c 'import numpy' 2>/dev/null; then
    echo "SKIP: $python with numpy is not installed (make test installs python3-numpy)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
frames=6

# The frames of a clip, without ffmpeg's header lines.
md5s() { ffmpeg -v error -i "$1" -f framemd5 - | grep -v '^#'; }

# ffmpeg's filters for one plane moved by whole samples, dx right and dy down, the uncovered
# strip taking the edge sample: pad on one side, crop the other, smear the edge into the pad.
plane_move() {
    local dx=$1 dy=$2 f=""
    if [ "$dx" -gt 0 ]; then
        f="pad=iw+$dx:ih:$dx:0,crop=iw-$dx:ih:0:0,fillborders=left=$dx:mode=smear"
    elif [ "$dx" -lt 0 ]; then
        f="crop=iw-$((-dx)):ih:$((-dx)):0,pad=iw+$((-dx)):ih:0:0,fillborders=right=$((-dx)):mode=smear"
    fi
    f=${f:+$f,}
    if [ "$dy" -gt 0 ]; then
        f+="pad=iw:ih+$dy:0:$dy,crop=iw:ih-$dy:0:0,fillborders=top=$dy:mode=smear"
    elif [ "$dy" -lt 0 ]; then
        f+="crop=iw:ih-$((-dy)):0:$((-dy)),pad=iw:ih+$((-dy)):0:0,fillborders=bottom=$((-dy)):mode=smear"
    else
        f=${f%,}
    fi
    echo "$f"
}

# Reads both streams' planes and checks the output against the input moved by whole chroma
# samples: Cb by (cbx, cby), Cr by (crx, cry), the strips per axis keeping their own samples
# (keep) or taking the plane's edge (edge).
check_moved() {
    "$python" - "$@" <<'EOF'
import re
import sys
import numpy as np

src_path, out_path, fill, cbx, cby, crx, cry = sys.argv[1:8]
moves = [(int(cbx), int(cby)), (int(crx), int(cry))]
layouts = {"420jpeg": (2, 2), "420mpeg2": (2, 2), "420paldv": (2, 2), "420": (2, 2), "422": (2, 1), "411": (4, 1),
           "444": (1, 1)}

def read(path):
    data = open(path, "rb").read()
    end = data.index(b"\n")
    header = data[:end + 1]
    tags = {t[:1]: t[1:] for t in header.decode().split()[1:]}
    w, h = int(tags["W"]), int(tags["H"])
    colour = tags.get("C", "420jpeg")
    base, depth = re.fullmatch(r"(\d+(?:jpeg|mpeg2|paldv)?)(?:p(\d+))?", colour).groups()
    fx, fy = layouts[base]
    bits = int(depth) if depth else 8
    dtype = np.dtype("<u2" if bits > 8 else "u1")
    cw, ch = -(-w // fx), -(-h // fy)
    sizes = [(h, w), (ch, cw), (ch, cw)]
    frame_bytes = sum(r * c for r, c in sizes) * dtype.itemsize
    frames, pos = [], end + 1
    while pos < len(data):
        line_end = data.index(b"\n", pos)
        assert data[pos:pos + 5] == b"FRAME", "bad FRAME line"
        samples = np.frombuffer(data, dtype, frame_bytes // dtype.itemsize, line_end + 1)
        planes, at = [], 0
        for r, c in sizes:
            planes.append(samples[at:at + r * c].reshape(r, c))
            at += r * c
        frames.append(planes)
        pos = line_end + 1 + frame_bytes
    return header, frames

def moved(plane, dx, dy):
    rows, cols = plane.shape
    if fill == "edge":
        x = np.clip(np.arange(cols) - dx, 0, cols - 1)
        y = np.clip(np.arange(rows) - dy, 0, rows - 1)
    else:
        x = np.arange(cols) - dx
        x = np.where((x >= 0) & (x < cols), x, np.arange(cols))
        y = np.arange(rows) - dy
        y = np.where((y >= 0) & (y < rows), y, np.arange(rows))
    return plane[np.ix_(y, x)]

src_header, src = read(src_path)
out_header, out = read(out_path)
if src_header != out_header:
    sys.exit("header changed: %r" % out_header)
if len(src) != len(out):
    sys.exit("%d frames in, %d out" % (len(src), len(out)))
for n, (a, b) in enumerate(zip(src, out)):
    if not np.array_equal(a[0], b[0]):
        sys.exit("frame %d: luma changed" % n)
    for p in (1, 2):
        want = moved(a[p], *moves[p - 1])
        if not np.array_equal(want, b[p]):
            r, c = map(int, np.argwhere(want != b[p])[0])
            sys.exit("frame %d plane %d at (%d, %d): got %d, want %d" % (n, p, c, r, b[p][r, c], want[r, c]))
EOF
}

for fmt in yuv420p yuv422p yuv411p yuv420p10le yuv422p12le yuv420p16le; do
    case $fmt in
        yuv420p*) fx=2 fy=2 ;;
        yuv422p*) fx=2 fy=1 ;;
        yuv411p) fx=4 fy=1 ;;
    esac
    # This ffmpeg writes the chroma rows of an odd width half a sample short above 8 bits, and
    # cannot read them back itself: those clips are of an even width.
    size=177x99
    [ "${fmt%le}" = "$fmt" ] || size=176x99
    clip=$work/$fmt.y4m
    ffmpeg -v error -f lavfi -i testsrc2=size=180x100:rate=30000/1001 -vf scale=${size/x/:},format=$fmt \
        -frames:v $frames -pix_fmt $fmt -strict -1 -f yuv4mpegpipe - >"$clip"
    head -n 1 "$clip" | grep -q " W${size/x/ H} " || fail "$fmt: ffmpeg made $(head -n 1 "$clip")"

    md5s "$clip" >"$work/want.md5"
    "$tavrelin" apply --cb 0,0 --cr 0,0 - - <"$clip" >"$work/same.y4m"
    md5s "$work/same.y4m" >"$work/got.md5"
    diff "$work/want.md5" "$work/got.md5" >/dev/null || fail "$fmt: zero offsets changed the frames"
    [ "$(wc -l <"$work/got.md5")" -eq $frames ] || fail "$fmt: expected $frames frames"
    cmp -s "$clip" "$work/same.y4m" || fail "$fmt: zero offsets changed the bytes"

    # Cb two chroma samples right and one up, Cr three left and two down.
    cb="$((8 * fx)),$((-4 * fy))" cr="$((-12 * fx)),$((8 * fy))"
    for fill in keep edge; do
        option=$([ $fill = edge ] && echo --edge-fill || true)
        "$tavrelin" apply $option --threads 3 --cb "$cb" --cr "$cr" - - <"$clip" >"$work/moved-$fill.y4m"
        why=$(check_moved "$clip" "$work/moved-$fill.y4m" $fill 2 -1 -3 2 2>&1) || fail "$fmt $fill: $why"
    done
    if [ "${fmt%le}" = "$fmt" ]; then
        ffmpeg -v error -i "$clip" -filter_complex "[0:v]extractplanes=y+u+v[y][u][v];[u]$(plane_move 2 -1)[u2];\
[v]$(plane_move -3 2)[v2];[y][u2][v2]mergeplanes=0x001020:$fmt" -f framemd5 - | grep -v '^#' >"$work/want.md5"
        md5s "$work/moved-edge.y4m" >"$work/got.md5"
        diff "$work/want.md5" "$work/got.md5" >/dev/null || fail "$fmt: the edge-filled move differs from ffmpeg's"
    fi

    # Quarter pixels: ffmpeg still reads every frame, at the layout, size and rate given.
    "$tavrelin" apply --cb 5,-3 --cr -7,6 - - <"$clip" >"$work/fraction.y4m"
    head -n 1 "$work/fraction.y4m" | cmp -s - <(head -n 1 "$clip") || fail "$fmt: header changed"
    [ "$(md5s "$work/fraction.y4m" | wc -l)" -eq $frames ] || fail "$fmt: ffmpeg did not read $frames frames back"
    info=$(ffmpeg -hide_banner -i "$work/fraction.y4m" 2>&1 | grep 'Video:' || true)
    case "$info" in
        *" $fmt"[\(,]*$size*29.97\ fps*) ;;
        *) fail "$fmt: ffmpeg sees $info" ;;
    esac
    cmp -s "$clip" "$work/fraction.y4m" && fail "$fmt: offsets changed nothing"
    echo "ok: $fmt"
done
