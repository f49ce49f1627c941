#!/usr/bin/env bash
# Usage: fields.sh WINE NATIVE_TAVRELIN TAVRELIN_EXE [PLUGIN_DLL]
# Interlaced streams moved field by field: the real DLL, given each field as a frame whose rows
# are two rows apart (max_w the pitch) and the bottom field's sliders in a record of its own,
# must write the same bytes as the native built-in pass and as tavrelin.exe's own.
set -euo pipefail
wine=$1 native=$2 exe=$3 plugin=${4:-}

. "$(dirname "$0")/lib.sh"
[ -x "$native" ] || fail "no native tavrelin at $native: build the native preset first (make test does)"
if [ -z "$plugin" ]; then
    echo "SKIP: this build has no brenthal.auf target, so there is no DLL to load"
    exit 77
fi
dll=$(winpath "$plugin")

# ffmpeg's pattern marked top field first, odd in lines, at 8 and 10 bits; noise at 16 bits
# whose header says Im, its frames interlaced and progressive in turn.
ffmpeg -v error -f lavfi -i testsrc2=size=64x40:rate=25 -frames:v 4 -vf crop=61:37:0:0:exact=1,setfield=tff \
    -pix_fmt yuv444p -f yuv4mpegpipe - >"$work/tff8.y4m"
ffmpeg -v error -f lavfi -i testsrc2=size=48x32:rate=25 -frames:v 3 -vf setfield=bff \
    -pix_fmt yuv444p10le -strict -1 -f yuv4mpegpipe - >"$work/bff10.y4m"
{
    printf 'YUV4MPEG2 W23 H15 F30:1 Im A1:1 C444p16\n'
    for params in " Itip" " I1pp" " Ibii"; do
        printf 'FRAME%s\n' "$params"
        head -c $((23 * 15 * 3 * 2)) /dev/urandom
    done
} >"$work/mixed16.y4m"

# --cb, --cr, then the bottom field's, or - for none
offsets=("0,4 -3,6 - -" "5,-3 -7,1 -2,5 6,-6" "128,-128 -128,128 -125,3 0,0" "4,8 0,0 0,0 -8,-4")
checked=0
for input in tff8 bff10 mixed16; do
    for row in "${offsets[@]}"; do
        read -r cb cr cb_bottom cr_bottom <<<"$row"
        for fill in "" --edge-fill; do
            args=(apply --quiet --cb "$cb" --cr "$cr" $fill)
            [ "$cb_bottom" = - ] || args+=(--cb-bottom "$cb_bottom")
            [ "$cr_bottom" = - ] || args+=(--cr-bottom "$cr_bottom")
            "$native" "${args[@]}" "$work/$input.y4m" "$work/native.y4m" || fail "native tavrelin failed on $input"
            for how in own plugin; do
                extra=()
                [ $how = plugin ] && extra=(--plugin "$dll")
                "$wine" "$exe" "${args[@]}" "${extra[@]}" "$work/$input.y4m" "$work/windows.y4m" \
                    || fail "tavrelin.exe failed on $input ${args[*]} ${extra[*]}"
                cmp -s "$work/native.y4m" "$work/windows.y4m" \
                    || fail "$input ${args[*]} ${extra[*]}: tavrelin.exe wrote other bytes than the native tavrelin"
                checked=$((checked + 1))
            done
        done
    done
    # The runs above moved fields: a frame pass of the same offsets writes something else.
    "$native" apply --quiet --fields frame --cb 5,-3 --cr -7,1 "$work/$input.y4m" "$work/frame.y4m"
    "$native" apply --quiet --cb 5,-3 --cr -7,1 "$work/$input.y4m" "$work/native.y4m"
    cmp -s "$work/frame.y4m" "$work/native.y4m" && fail "$input: the field passes wrote what a frame pass writes"
done
echo "$checked runs: the same bytes, field by field"
