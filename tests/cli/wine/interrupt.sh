#!/usr/bin/env bash
# Usage: interrupt.sh WINE TAVRELIN_EXE FAULTY_PLUGIN_DLL CONSOLE_EVENT_EXE
# Ctrl+C, Ctrl+Break and a closed console in the middle of a run of tavrelin.exe: the
# temporary output is removed, OUTPUT stays as it was, a message says why, and the exit status
# is 128 + the signal as on Linux. Ctrl+C comes once as Wine's console sends it (SIGINT to the
# process) and once as Windows does, by a thread at CtrlRoutine, which is the only way Wine
# offers for the other two events. A kill that no handler sees (SIGKILL to the process, which
# Wine ends as TerminateProcess would) leaves no temporary file either, and says nothing.
set -euo pipefail
wine=$1 exe=$2 events=$4
. "$(dirname "$0")/lib.sh"

clip in 320 240 8
# A header and the first frames, then nothing for a while: the run waits in the middle, with
# its temporary file open.
frame_bytes=$((320 * 240 * 3 + 6))
header_bytes=$(head -n 1 "$work/in.y4m" | wc -c)
mkfifo "$work/slow.y4m"

# how | exit status | message
cases=(
    "sigint|130|interrupted by Ctrl+C"
    "c|130|interrupted by Ctrl+C"
    "break|149|interrupted by Ctrl+Break"
    "close|129|interrupted: the console was closed"
    "sigkill|137|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r how want_status want_err <<<"$row"
    echo OLD >"$work/out.y4m"
    { head -c $((header_bytes + 2 * frame_bytes)) "$work/in.y4m"; exec sleep 60; } >"$work/slow.y4m" &
    feeder=$!
    "$wine" "$exe" apply --threads 2 "$work/slow.y4m" "$work/out.y4m" 2>"$work/err" &
    run=$!
    for _ in $(seq 300); do
        compgen -G "$work/out.y4m.tmp-*" >/dev/null && break
        sleep 0.1
    done
    temp=$(compgen -G "$work/out.y4m.tmp-*") || fail "$how: the run never opened its temporary file"
    # The temporary file is named OUTPUT.tmp-PID-N, PID as Windows numbers the process.
    pid=${temp##*.tmp-}
    pid=${pid%%-*}
    if [ "$how" = sigint ]; then
        kill -INT "$run"
    elif [ "$how" = sigkill ]; then
        kill -KILL "$run"
    else
        "$wine" "$events" "$pid" "$how" || fail "$how: the event was not delivered to process $pid"
    fi
    status=0
    timeout 60 tail --pid="$run" -f /dev/null || fail "$how: tavrelin.exe did not stop"
    wait "$run" || status=$?
    kill "$feeder" 2>/dev/null || true
    wait "$feeder" 2>/dev/null || true
    err=$(tr -d '\r' <"$work/err")
    [ "$status" = "$want_status" ] || fail "$how: exit status $status, want $want_status; said: $err"
    if [ -n "$want_err" ]; then
        case "$err" in *"$want_err; $work/out.y4m left as it was"*) ;; *) fail "$how: said '$err'" ;; esac
    fi
    # The system may remove the file a moment after the process is gone.
    for _ in $(seq 50); do
        compgen -G "$work/out.y4m.tmp-*" >/dev/null || break
        sleep 0.1
    done
    expect_left_alone "$work/out.y4m"
    echo "ok: $how: exit $status, $err ($SECONDS s)"
done

# Ctrl+C as OUTPUT is seen to be replaced, and a little later: the run has succeeded by then,
# so it exits 0 with the new file, never 130 with it. Before the replacement, the old one
# stays and the exit is 130.
clip small 64 48 4
"$wine" "$exe" apply --cb 4,0 "$work/small.y4m" "$work/want.y4m" 2>"$work/err" ||
    fail "the clean run failed: $(cat "$work/err")"
succeeded=0 interrupted=0 wine_died=0
for late in 0 0 0 1 1 1 2 2 3 3; do
    echo OLD >"$work/out.y4m"
    old_inode=$(stat -c %i "$work/out.y4m")
    "$wine" "$exe" apply --cb 4,0 "$work/small.y4m" "$work/out.y4m" 2>"$work/err" &
    run=$!
    while kill -0 "$run" 2>/dev/null && [ "$(stat -c %i "$work/out.y4m")" = "$old_inode" ]; do :; done
    [ "$late" = 0 ] || sleep "0.0$late"
    kill -INT "$run" 2>/dev/null || true
    status=0
    wait "$run" || status=$?
    err=$(tr -d '\r' <"$work/err")
    if [ "$status" = 0 ]; then
        cmp -s "$work/out.y4m" "$work/want.y4m" || fail "exit 0, but OUTPUT is not the new file"
        succeeded=$((succeeded + 1))
    elif [ "$status" = 130 ]; then
        expect_left_alone "$work/out.y4m"
        interrupted=$((interrupted + 1))
    elif [ "$status" = 139 ] && [ -z "$err" ] && cmp -s "$work/out.y4m" "$work/want.y4m"; then
        # Wine itself, not the program, now and then dies of SIGSEGV when SIGINT reaches it
        # while the process is already ending (about one run in a hundred here): nothing is
        # said, no handler of ours ran, and the commit had happened. Windows has no SIGINT;
        # its Ctrl+C, a thread at CtrlRoutine, is tested above.
        wine_died=$((wine_died + 1))
    else
        fail "Ctrl+C around the commit: exit $status; said: $err"
    fi
done
[ "$wine_died" -le 3 ] || fail "Ctrl+C around the commit: Wine died of SIGSEGV in $wine_died of 10 runs"
echo "ok: Ctrl+C around the commit: $succeeded succeeded with the new file, $interrupted kept the old one, Wine died after the commit in $wine_died ($SECONDS s)"
