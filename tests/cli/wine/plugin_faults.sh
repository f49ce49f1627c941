#!/usr/bin/env bash
# Usage: plugin_faults.sh WINE TAVRELIN_EXE FAULTY_PLUGIN_DLL [CONSOLE_EVENT_EXE]
# A plug-in that faults, refuses to start or hands out a bad record ends the run of
# tavrelin.exe --plugin with a message and exit 1, never in a debugger, and OUTPUT stays as it
# was; files that are no 32-bit DLL are named so.
set -euo pipefail
wine=$1 exe=$2 plugin=$3
. "$(dirname "$0")/lib.sh"

clip in 48 32 5
dll=$(winpath "$plugin")

# mode | threads | exit status | what standard error must hold
cases=(
    "null@3|1|1|faulted (exception 0xC0000005, an access violation) on frame 3"
    "null@3|4|1|faulted (exception 0xC0000005, an access violation) on frame 3"
    "div@2|1|1|faulted (exception 0xC0000094, an integer division by zero) on frame 2"
    "raise@1|2|1|faulted (exception 0xE0000001) on frame 1"
    "init-null|1|1|faulted (exception 0xC0000005, an access violation) in its start-up callback (func_init)"
    "init-div|1|1|faulted (exception 0xC0000094, an integer division by zero) in its start-up callback"
    "init-false|1|1|its func_init returned FALSE, so it is not a valid plug-in"
    "inverted|1|1|is not a valid plug-in: the range of its slider 3 runs backwards, from 128 to -128"
    "recurse@2|2|1|faulted (exception 0xC00000FD, a stack overflow) on frame 2"
    "attach-div|1|1|faulted (exception 0xC0000094, an integer division by zero) while it was loaded"
    "attach-null|1|1|the plug-in"
    "probe|2|0|"
    "pass|2|0|"
)
for row in "${cases[@]}"; do
    IFS='|' read -r mode threads want_status want_err <<<"$row"
    echo OLD >"$work/out.y4m"
    status=0
    FAULTY_PLUGIN=$mode timeout 120 "$wine" "$exe" apply --quiet --threads "$threads" --plugin "$dll" \
        "$work/in.y4m" "$work/out.y4m" 2>"$work/err" || status=$?
    err=$(cat "$work/err")
    [ "$status" = "$want_status" ] || fail "$mode: exit status $status, want $want_status (124: it hung); said: $err"
    if [ "$want_status" = 0 ]; then
        cmp -s "$work/in.y4m" "$work/out.y4m" || fail "$mode: a plug-in that changes nothing changed the frames"
    else
        case "$err" in *"$want_err"*) ;; *) fail "$mode: said '$err', want '$want_err'" ;; esac
        expect_left_alone "$work/out.y4m"
    fi
    echo "ok: $mode, $threads threads: ${err:-exit 0}"
done

# Files that no 32-bit process can load: text, and a 64-bit DLL made by the system's own
# binutils, which read and write PE32+.
echo 'not a DLL' >"$work/text.dll"
printf '.text\n.globl GetFilterTable\nGetFilterTable:\n ret\n' >"$work/x64.s"
as --64 "$work/x64.s" -o "$work/x64.o" || fail "the system's assembler cannot make x86-64 objects"
ld -m i386pep --dll -e 0 --export-all-symbols -o "$work/x64.dll" "$work/x64.o" \
    || fail "the system's linker cannot make a 64-bit DLL"
for bad in text.dll x64.dll; do
    echo OLD >"$work/out.y4m"
    status=0
    timeout 120 "$wine" "$exe" apply --quiet --plugin "$(winpath "$work/$bad")" "$work/in.y4m" "$work/out.y4m" \
        2>"$work/err" || status=$?
    err=$(cat "$work/err")
    [ "$status" = 1 ] || fail "$bad: exit status $status, want 1; said: $err"
    case "$err" in *"$bad: not a 32-bit plug-in DLL"*) ;; *) fail "$bad: said '$err'" ;; esac
    expect_left_alone "$work/out.y4m"
    echo "ok: $err"
done
