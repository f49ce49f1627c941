#!/usr/bin/env bash
# Files whose tag misnames their siting: ffmpeg (a black-box peer) turns an RGB picture into
# yuv422p and yuv411p with centred chroma and tags them C422 and C411, which name cosited
# chroma. Read as the tag says, a registered picture's chroma sits half a luma pixel (4:2:2) or
# one and a half (4:1:1) to the left on both planes; estimate and apply --auto say the siting
# may be centre (apply --auto --scenes too), and --siting centre reads it as registered, so that --auto leaves it alone.
# A 4:2:0 file, tagged C420jpeg (centred) and sited so, reads 0 with no such note.
set -euo pipefail
tavrelin=$1
if ! command -v ffmpeg >/dev/null; then
    echo "SKIP: ffmpeg is not installed (make test installs it)"
    exit 77
fi
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Checks an estimate's JSON: both planes at H,V px within TOL, and the siting it names.
check_json() {
    "$python" - "$@" <<'PY'
import json, sys
path, h, v, tol, siting = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
e = json.load(open(path))
bad = [f"{p} {a} {e['displacement'][p][i]:+.3f}" for p in ("cb", "cr") for i, (a, want) in enumerate((("h", h), ("v", v)))
       if abs(e["displacement"][p][i] - want) > tol]
if e.get("siting") != siting:
    bad.append(f"siting {e.get('siting')!r}, not {siting!r}")
if bad:
    sys.exit(f"want {h:+.2f},{v:+.2f} px within {tol} and siting {siting}: " + "; ".join(bad))
PY
}

# A moving test pattern as RGB: registered, and sited only by the conversion below.
ffmpeg -v error -f lavfi -i testsrc2=size=352x288 -frames:v 4 -pix_fmt rgb24 -f rawvideo "$work/rgb.raw"
for case in "yuv422p C422 -0.5" "yuv411p C411 -1.5" "yuv420p C420jpeg 0"; do
    read -r fmt tag h <<<"$case"
    clip=$work/$fmt.y4m
    ffmpeg -v error -f rawvideo -pix_fmt rgb24 -s 352x288 -i "$work/rgb.raw" -pix_fmt "$fmt" -strict -1 \
        -f yuv4mpegpipe - >"$clip"
    head -n 1 "$clip" | grep -q " $tag" || fail "$fmt: ffmpeg wrote $(head -n 1 "$clip"), not $tag"
    tagged=cosited
    [ "$fmt" = yuv420p ] && tagged=centre

    "$tavrelin" estimate --json "$clip" >"$work/tag.json" || fail "$fmt: estimate failed"
    check_json "$work/tag.json" "$h" 0 0.05 "$tagged" || fail "$fmt: read as its tag says"
    "$tavrelin" estimate "$clip" >"$work/tag.txt" || fail "$fmt: estimate failed"
    grep -q "^Chroma siting: $tagged, as the input's tag says\.$" "$work/tag.txt" || fail "$fmt: $(cat "$work/tag.txt")"

    "$tavrelin" estimate --json --siting centre "$clip" >"$work/centre.json" || fail "$fmt: estimate --siting failed"
    check_json "$work/centre.json" 0 0 0.1 centre || fail "$fmt: read as centred"
    "$tavrelin" estimate --siting centre "$clip" >"$work/centre.txt"
    grep -q "^Chroma siting: centre, as --siting says\.$" "$work/centre.txt" || fail "$fmt: $(cat "$work/centre.txt")"

    "$tavrelin" apply --auto "$clip" "$work/auto.y4m" 2>"$work/auto.err" || fail "$fmt: apply --auto failed"
    "$tavrelin" apply --auto --scenes "$clip" "$work/scenes.y4m" 2>>"$work/auto.err" ||
        fail "$fmt: apply --auto --scenes failed"
    "$tavrelin" apply --auto --siting centre "$clip" "$work/centre.y4m" 2>"$work/centre.err" ||
        fail "$fmt: apply --auto --siting centre failed"
    cmp -s "$clip" "$work/centre.y4m" || fail "$fmt: --siting centre moved a registered picture: $(cat "$work/centre.err")"
    note="may be sited otherwise than the input's tag says: both planes sit $(printf '%+.2f' "$h") px right, as centre chroma read as cosited does; --siting centre measures it so"
    if [ "$fmt" = yuv420p ]; then
        ! grep -q "sited otherwise" "$work/tag.txt" "$work/auto.err" || fail "$fmt: a note on a file sited as tagged"
    else
        grep -q "^Note: the chroma $note\.$" "$work/tag.txt" || fail "$fmt: no note in $(cat "$work/tag.txt")"
        [ "$(grep -c "^tavrelin: the chroma $note$" "$work/auto.err")" = 2 ] ||
            fail "$fmt: not one note for --auto and one for --auto --scenes in $(cat "$work/auto.err")"
        cmp -s "$clip" "$work/auto.y4m" && fail "$fmt: read as cosited, --auto left the picture as it was"
    fi
    grep -q "sited otherwise" "$work/centre.txt" "$work/centre.err" && fail "$fmt: a note with --siting centre"
    echo "ok: $fmt"
done
