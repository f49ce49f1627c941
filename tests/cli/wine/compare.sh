#!/usr/bin/env bash
# Usage: compare.sh builtin|plugin WINE NATIVE_TAVRELIN TAVRELIN_EXE [PLUGIN_DLL]
# Runs the same Y4M streams and offsets through the native tavrelin and through tavrelin.exe
# under Wine (its own frame pass, or the plug-in DLL's), and compares the bytes written.
set -euo pipefail
mode=$1 wine=$2 native=$3 exe=$4 plugin=${5:-}

. "$(dirname "$0")/lib.sh"
[ -x "$native" ] || fail "no native tavrelin at $native: build the native preset first (make test does)"
if [ "$mode" = plugin ] && [ -z "$plugin" ]; then
    echo "SKIP: this build has no brenthal.auf target (the plug-in DLL has not landed), so there is no DLL to load"
    exit 77
fi

plugin_args=()
if [ "$mode" = plugin ]; then
    # The path as a Windows user would write it: PATH\brenthal.auf.
    plugin_args=(--plugin "$(winpath "$plugin")")
fi

# Inputs: ffmpeg's test pattern at 8 and 10 bits, and uniform noise (every code, extremes
# included) at 8 and 16 bits, on odd sizes.
ffmpeg -v error -f lavfi -i testsrc2=size=97x53:rate=25 -frames:v 5 -pix_fmt yuv444p \
    -f yuv4mpegpipe - >"$work/pattern8.y4m"
ffmpeg -v error -f lavfi -i testsrc2=size=64x35:rate=25 -frames:v 5 -pix_fmt yuv444p10le -strict -1 \
    -f yuv4mpegpipe - >"$work/pattern10.y4m"
noise() {  # noise NAME W H COLOUR BYTES_PER_SAMPLE FRAMES
    {
        printf 'YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C%s\n' "$2" "$3" "$4"
        for _ in $(seq "$6"); do
            printf 'FRAME\n'
            head -c $(($2 * $3 * 3 * $5)) /dev/urandom
        done
    } >"$work/$1.y4m"
}
noise noise8 41 29 444 1 3
noise noise16 33 17 444p16 2 3

offsets=("0,0 0,0" "4,-8 -12,16" "5,-3 -7,1" "128,-128 -128,128" "-1,2 3,-125")
checked=0
for input in pattern8 pattern10 noise8 noise16; do
    for pair in "${offsets[@]}"; do
        read -r cb cr <<<"$pair"
        for fill in "" --edge-fill; do
            args=(apply --quiet --cb "$cb" --cr "$cr" $fill)
            "$native" "${args[@]}" "$work/$input.y4m" "$work/native.y4m" || fail "native tavrelin failed on $input"
            "$wine" "$exe" "${args[@]}" "${plugin_args[@]}" "$work/$input.y4m" "$work/windows.y4m" \
                || fail "tavrelin.exe failed on $input ${args[*]}"
            cmp -s "$work/native.y4m" "$work/windows.y4m" \
                || fail "$input ${args[*]} ${plugin_args[*]}: tavrelin.exe wrote other bytes than the native tavrelin"
            checked=$((checked + 1))
        done
    done
done

# Subsampled streams, odd sizes among them: the exe's own planar pass writes the native bytes;
# the plug-in, which takes 4:4:4 frames as the editor hands them over, refuses them.
ffmpeg -v error -f lavfi -i testsrc2=size=98x54:rate=25 -frames:v 3 -vf scale=97:53,format=yuv420p \
    -f yuv4mpegpipe - >"$work/sub420.y4m"
ffmpeg -v error -f lavfi -i testsrc2=size=98x54:rate=25 -frames:v 3 -vf scale=97:53,format=yuv411p \
    -f yuv4mpegpipe - >"$work/sub411.y4m"
ffmpeg -v error -f lavfi -i testsrc2=size=64x35:rate=25 -frames:v 3 -pix_fmt yuv422p10le -strict -1 \
    -f yuv4mpegpipe - >"$work/sub422.y4m"
if [ "$mode" = plugin ]; then
    if err=$("$wine" "$exe" apply --cb 4,0 "${plugin_args[@]}" "$work/sub420.y4m" "$work/x.y4m" 2>&1); then
        fail "the plug-in was given a 4:2:0 stream"
    fi
    case "$err" in *"takes 4:4:4 frames only"*) ;; *) fail "unexpected message: $err" ;; esac
else
    for input in sub420 sub411 sub422; do
        for pair in "0,0 0,0" "5,-3 -7,1" "128,-128 -128,128"; do
            read -r cb cr <<<"$pair"
            for fill in "" --edge-fill; do
                args=(apply --quiet --cb "$cb" --cr "$cr" $fill)
                "$native" "${args[@]}" "$work/$input.y4m" "$work/native.y4m" || fail "native tavrelin failed on $input"
                "$wine" "$exe" "${args[@]}" "$work/$input.y4m" "$work/windows.y4m" \
                    || fail "tavrelin.exe failed on $input ${args[*]}"
                cmp -s "$work/native.y4m" "$work/windows.y4m" \
                    || fail "$input ${args[*]}: tavrelin.exe wrote other bytes than the native tavrelin"
                checked=$((checked + 1))
            done
        done
    done
    # 4:4:4 at every level of the table, --cpu as a user gives it: the rows between planes and
    # pixels and the frame pass of each level write the native default's bytes (a level this CPU
    # lacks caps to one it has).
    levels=$("$native" apply --help | sed -n 's/.*--cpu TEXT:{\([^}]*\)}.*/\1/p' | tr , ' ')
    [ -n "$levels" ] || fail "no levels in the native tavrelin's --cpu"
    for level in $levels; do
        for input in pattern8 pattern10 noise8 noise16; do
            args=(apply --quiet --cb 5,-3 --cr -7,1)
            "$native" "${args[@]}" "$work/$input.y4m" "$work/native.y4m" || fail "native tavrelin failed on $input"
            "$wine" "$exe" "${args[@]}" --cpu "$level" "$work/$input.y4m" "$work/windows.y4m" \
                || fail "tavrelin.exe --cpu $level failed on $input"
            cmp -s "$work/native.y4m" "$work/windows.y4m" \
                || fail "$input --cpu $level: tavrelin.exe wrote other bytes than the native tavrelin"
            checked=$((checked + 1))
        done
    done
    # A stream cut short in its sixth frame, read from standard input and from the file:
    # --auto writes the five whole frames, as plain apply does, then fails with the reader's
    # message.
    ffmpeg -v error -f lavfi -i testsrc2=size=98x54:rate=25 -frames:v 6 -vf scale=97:53,format=yuv420p \
        -f yuv4mpegpipe - >"$work/six420.y4m"
    header=$(head -n 1 "$work/six420.y4m" | wc -c)
    frame=$((($(stat -c %s "$work/six420.y4m") - header) / 6))
    head -c $((header + 5 * frame + 100)) "$work/six420.y4m" >"$work/cut420.y4m"
    for input in - "$work/cut420.y4m"; do
        for run in native windows; do
            status=0
            if [ $run = native ]; then
                "$native" apply --auto --quiet "$input" - <"$work/cut420.y4m" >"$work/$run.y4m" 2>"$work/$run.err" || status=$?
            else
                "$wine" "$exe" apply --auto --quiet "$input" - <"$work/cut420.y4m" >"$work/$run.y4m" 2>"$work/$run.err" || status=$?
            fi
            [ $status = 1 ] || fail "$run apply --auto $input on a cut stream exited $status"
            grep -q "frame 6 is truncated" "$work/$run.err" || fail "$run: unexpected message: $(cat "$work/$run.err")"
            [ "$(stat -c %s "$work/$run.y4m")" = $((header + 5 * frame)) ] \
                || fail "$run apply --auto $input did not write the five whole frames of a cut stream"
        done
        cmp -s "$work/native.y4m" "$work/windows.y4m" \
            || fail "apply --auto $input on a cut stream: tavrelin.exe wrote other bytes than the native tavrelin"
        checked=$((checked + 1))
    done
fi

if [ "$mode" = plugin ]; then
    # The options are checked against the ranges in the DLL's own record.
    if err=$("$wine" "$exe" apply --cb 129,0 "${plugin_args[@]}" "$work/noise8.y4m" "$work/x.y4m" 2>&1); then
        fail "an offset past the record's range was accepted"
    fi
    case "$err" in *"--cb"*"-128..128"*) ;; *) fail "unexpected message: $err" ;; esac
    # A DLL that is not a filter plug-in is refused, not called.
    if err=$("$wine" "$exe" apply --plugin 'C:\windows\system32\version.dll' "$work/noise8.y4m" "$work/x.y4m" 2>&1); then
        fail "a DLL without GetFilterTable was accepted"
    fi
    case "$err" in *"exports no GetFilterTable"*) ;; *) fail "unexpected message: $err" ;; esac
fi
echo "$checked runs: the same bytes ($mode)"
