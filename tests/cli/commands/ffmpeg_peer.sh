#!/usr/bin/env bash
# Debian's ffmpeg as a real peer: it makes 4:4:4 clips at 8 and 10 bits, tavrelin filters them
# in a pipe, and ffmpeg reads the result back. With zero offsets every frame's checksum must
# match the input's; with offsets the stream must still decode with the same frame count and
# header fields.
set -euo pipefail
tavrelin=$1
if ! command -v ffmpeg >/dev/null; then
    echo "SKIP: ffmpeg is not installed (make test installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

for fmt in yuv444p yuv444p10le; do
    clip=$work/$fmt.y4m
    ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=30000/1001 -frames:v 12 \
        -pix_fmt $fmt -strict -1 -f yuv4mpegpipe - >"$clip"

    ffmpeg -v error -i "$clip" -f framemd5 - | grep -v '^#' >"$work/want.md5"
    ffmpeg -v error -f yuv4mpegpipe -i <(cat "$clip" | "$tavrelin" apply --cb 0,0 --cr 0,0 - -) \
        -f framemd5 - | grep -v '^#' >"$work/got.md5"
    diff "$work/want.md5" "$work/got.md5" >/dev/null || fail "$fmt: zero offsets changed the frames"
    [ "$(wc -l <"$work/got.md5")" -eq 12 ] || fail "$fmt: expected 12 frames"

    for fill in "" --edge-fill; do
        cat "$clip" | "$tavrelin" apply $fill --cb 6,-3 --cr -5,2 --threads 3 - - >"$work/moved.y4m"
        head -c 200 "$clip" | head -n 1 >"$work/want.hdr"
        head -c 200 "$work/moved.y4m" | head -n 1 >"$work/got.hdr"
        diff "$work/want.hdr" "$work/got.hdr" >/dev/null || fail "$fmt: header changed: $(cat "$work/got.hdr")"
        probe=$(ffmpeg -v error -i "$work/moved.y4m" -f framemd5 - | grep -v '^#' | wc -l)
        [ "$probe" -eq 12 ] || fail "$fmt $fill: ffmpeg read $probe frames back, not 12"
        info=$(ffmpeg -hide_banner -i "$work/moved.y4m" 2>&1 | grep 'Video:' || true)
        case "$fmt:$info" in
            yuv444p:*yuv444p\(*176x144*29.97\ fps*) ;;
            yuv444p10le:*yuv444p10le*176x144*29.97\ fps*) ;;
            *) fail "$fmt $fill: ffmpeg sees $info" ;;
        esac
        cmp -s "$clip" "$work/moved.y4m" && fail "$fmt $fill: offsets changed nothing"
    done
    echo "ok: $fmt"
done
