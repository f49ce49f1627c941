#!/usr/bin/env bash
# Usage: memory.sh WINE NATIVE_TAVRELIN TAVRELIN_EXE
# In the 32-bit address space a frame that even one thread cannot hold is refused before a
# byte of it is read, with the size that would fit; a frame of that size then runs to the end
# with the native build's bytes, or is refused at once, never part way through.
set -euo pipefail
wine=$1 native=$2 exe=$3
. "$(dirname "$0")/lib.sh"

# 16384x8192 at 16 bits: 805 MB stored and as many of working samples, twice over. Three
# bytes of it are enough: a refusal that came after reading would say the frame is cut.
printf 'YUV4MPEG2 W16384 H8192 F25:1 C444p16\nFRAME\nabc' >"$work/huge.y4m"
echo OLD >"$work/out.y4m"
status=0
timeout 120 "$wine" "$exe" apply --cb 4,0 "$work/huge.y4m" "$work/out.y4m" 2>"$work/err" || status=$?
err=$(cat "$work/err")
[ "$status" = 1 ] || fail "16384x8192: exit status $status, want 1; said: $err"
case "$err" in *"a 16384x8192 frame needs "*"more than the memory budget"*) ;;
    *) fail "16384x8192: said '$err', want the frame's need and the budget" ;; esac
case "$err" in *truncated*|*"out of memory"*|*"within the memory budget"*) fail "16384x8192: said '$err'" ;; esac
expect_left_alone "$work/out.y4m"
echo "ok: 16384x8192 refused: $err"

fits=$(sed -n 's/.*up to about \([0-9]*x[0-9]*\) fit.*/\1/p' <<<"$err")
[ -n "$fits" ] || fail "the refusal names no size that would fit: $err"
w=${fits%x*} h=${fits#*x}
w=$((w - w % 2)) h=$((h - h % 2))
ffmpeg -v error -f lavfi -i "testsrc2=size=${w}x${h}:rate=25" -frames:v 1 -pix_fmt yuv444p16le -strict -1 \
    -f yuv4mpegpipe - >"$work/fits.y4m"
rm -f "$work/huge.y4m" "$work/out.y4m"
status=0
timeout 240 "$wine" "$exe" apply --cb 4,0 --cr -3,2 "$work/fits.y4m" "$work/out.y4m" 2>"$work/err" || status=$?
err=$(cat "$work/err")
if [ "$status" = 0 ]; then
    "$native" apply --quiet --cb 4,0 --cr -3,2 "$work/fits.y4m" "$work/want.y4m"
    cmp -s "$work/out.y4m" "$work/want.y4m" || fail "${w}x${h}: the frame differs from the native build's"
    echo "ok: ${w}x${h} ran to the end: ${err:-no note}"
else
    [ "$status" = 1 ] || fail "${w}x${h}: exit status $status; said: $err"
    case "$err" in *"could not be allocated"*) ;; *) fail "${w}x${h}: failed with '$err'" ;; esac
    [ ! -e "$work/out.y4m" ] || fail "${w}x${h}: a refused run left OUTPUT"
    echo "ok: ${w}x${h} refused at once: $err"
fi
