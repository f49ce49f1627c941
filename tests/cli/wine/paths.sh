#!/usr/bin/env bash
# Usage: paths.sh WINE TAVRELIN_EXE FAULTY_PLUGIN_DLL CONSOLE_EVENT_EXE STD_CLOSED_EXE
# What OUTPUT is, decided by tavrelin.exe before it reads a frame: devices are written as they
# are, a link to the input is refused, long-path names work; a reader that quits is a broken
# pipe; names outside the ANSI code page open; a standard handle left out is named so.
set -euo pipefail
wine=$1 exe=$2 std_closed=$5
. "$(dirname "$0")/lib.sh"
# Wine turns the command line from the locale's encoding; the names below need UTF-8.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

clip in 48 32 3
clip big 320 240 30
# The runs happen in a folder of their own, so that anything a run leaves shows.
mkdir "$work/run"
mv "$work/in.y4m" "$work/big.y4m" "$work/run"
cd "$work/run"

run() {  # run ARGS...: tavrelin.exe apply --quiet ARGS; sets status and err
    status=0
    timeout 120 "$wine" "$exe" apply --quiet "$@" 2>"$work/err" || status=$?
    err=$(tr -d '\r' <"$work/err")
}

# Devices: the whole run goes into them and nothing appears in the folder.
for device in NUL 'nul' '\\.\NUL' '\\?\NUL'; do
    before=$(ls -A)
    run in.y4m "$device"
    [ "$status" = 0 ] || fail "OUTPUT $device: exit status $status; said: $err"
    [ "$(ls -A)" = "$before" ] || fail "OUTPUT $device: files appeared: $(ls -A | tr '\n' ' ')"
    echo "ok: OUTPUT $device is written in place"
done

# Links to the input, symbolic and hard: refused before the run as a bad command line, and the
# input is kept.
ln -s in.y4m symlink.y4m
ln in.y4m hardlink.y4m
cp in.y4m in.copy
for link in symlink.y4m hardlink.y4m; do
    run in.y4m "$link"
    [ "$status" = 2 ] || fail "OUTPUT $link: exit status $status; said: $err"
    case "$err" in *"OUTPUT $link is the input file itself"*) ;; *) fail "OUTPUT $link: said '$err'" ;; esac
    cmp -s in.y4m in.copy || fail "OUTPUT $link: the input was changed"
    compgen -G "$link.tmp-*" >/dev/null && fail "OUTPUT $link: temporary file left behind"
    echo "ok: $err"
done

# A symbolic link to another file: the file it names is replaced, and the link kept.
echo OLD >target.y4m
ln -s target.y4m other-link.y4m
run in.y4m other-link.y4m
[ "$status" = 0 ] || fail "OUTPUT other-link.y4m: exit status $status; said: $err"
[ -L other-link.y4m ] && cmp -s in.y4m target.y4m || fail "OUTPUT other-link.y4m: the link, not its file, was replaced"
rm other-link.y4m target.y4m
echo "ok: through a symbolic link, the file it names is replaced"

# A long-path name for a file, and an empty name.
run in.y4m "\\\\?\\$(winpath "$PWD/long.y4m")"
[ "$status" = 0 ] && cmp -s in.y4m long.y4m || fail "OUTPUT \\\\?\\...: exit status $status; said: $err"
echo "ok: a \\\\?\\ path is a file"
run in.y4m ""
[ "$status" = 2 ] && [ "$err" = "tavrelin: OUTPUT is an empty name; give a file, or - for standard output" ] \
    || fail "OUTPUT '': $status, '$err'"
echo "ok: $err"

# Names that cannot work, refused before a frame is read: with standard input a pipe that
# stays silent, a run that read first would wait for the timeout (status 124). Standard input
# redirected from the file OUTPUT names is that file too.
mkdir sub
here=$(winpath "$PWD")
# standard input | INPUT | OUTPUT | exit status | message
refused=(
    "silent|-|nodir/o.y4m|1|OUTPUT nodir/o.y4m: the folder $here\\nodir does not exist"
    "silent|-|in.y4m/o.y4m|1|OUTPUT in.y4m/o.y4m: $here\\in.y4m is not a folder"
    "silent|-|sub|1|OUTPUT sub is a folder"
    "silent|-|sub/|1|OUTPUT sub/ is a folder"
    "silent|-|o.y4m\\|1|OUTPUT o.y4m\\ ends in a slash, so it names a folder, not a file"
    "silent|sub|o.y4m|1|INPUT sub is a folder"
    "in.y4m|-|in.y4m|2|OUTPUT in.y4m is the input file itself"
)
exec 3< <(exec sleep 300)
silent=$!
for row in "${refused[@]}"; do
    IFS='|' read -r source input output want_status want_err <<<"$row"
    before=$(ls -A)
    status=0
    if [ "$source" = silent ]; then
        timeout 60 "$wine" "$exe" apply --quiet "$input" "$output" 2>"$work/err" <&3 || status=$?
    else
        timeout 60 "$wine" "$exe" apply --quiet "$input" "$output" 2>"$work/err" <"$source" || status=$?
    fi
    err=$(tr -d '\r' <"$work/err")
    [ "$status" = "$want_status" ] || fail "$input -> $output: exit status $status, want $want_status; said: $err"
    case "$err" in "tavrelin: $want_err"*) ;; *) fail "$input -> $output: said '$err', want '$want_err'" ;; esac
    [ "$(ls -A)" = "$before" ] || fail "$input -> $output: files appeared or went: $(ls -A | tr '\n' ' ')"
    cmp -s in.y4m in.copy || fail "$input -> $output: the input was changed"
    echo "ok: $err"
done
exec 3<&-
kill "$silent"

# A standard handle the program was started without: the stream it stands for is closed, and
# a run that does not need it goes on.
# handle left out | INPUT | OUTPUT | exit status | message
closed=(
    "in|-|o.y4m|1|standard input is closed, so INPUT - has nothing to read"
    "out|in.y4m|-|1|standard output is closed, so OUTPUT - cannot be written"
    "in|in.y4m|o.y4m|0|"
    "out|in.y4m|o.y4m|0|"
)
for row in "${closed[@]}"; do
    IFS='|' read -r handle input output want_status want_err <<<"$row"
    rm -f o.y4m
    status=0
    timeout 60 "$wine" "$std_closed" "$handle" "$(winpath "$exe")" apply --quiet "$input" "$output" \
        2>"$work/err" || status=$?
    err=$(tr -d '\r' <"$work/err")
    [ "$status" = "$want_status" ] || fail "no standard $handle, $input -> $output: exit status $status; said: $err"
    if [ -n "$want_err" ]; then
        [ "$err" = "tavrelin: $want_err" ] || fail "no standard $handle, $input -> $output: said '$err'"
    else
        cmp -s in.y4m o.y4m || fail "no standard $handle, $input -> $output: the output differs"
    fi
    echo "ok: no standard $handle, $input -> $output: ${err:-exit 0}"
done
rm -f o.y4m

# A reader that quits early, with one worker thread and with several.
for threads in 1 4; do
    status=0
    "$wine" "$exe" apply --quiet --threads "$threads" big.y4m - 2>"$work/err" | head -c 1000 >/dev/null \
        || status=${PIPESTATUS[0]}
    err=$(tr -d '\r' <"$work/err")
    case "$err" in
        *"cannot write the output: Broken pipe (the program reading it quit before the end)"*) ;;
        *) fail "a closed pipe, $threads threads: said '$err'" ;;
    esac
    echo "ok: $threads threads: $err"
done

# Names no ANSI code page holds all of, in and out, and in a message.
cp in.y4m 'ünï_日本.y4m'
run 'ünï_日本.y4m' 'выход_中文.y4m'
[ "$status" = 0 ] && cmp -s in.y4m 'выход_中文.y4m' || fail "names outside the code page: $status, '$err'"
run '無い.y4m' out.y4m
case "$err" in *"cannot open 無い.y4m:"*) ;; *) fail "a missing file with such a name: said '$err'" ;; esac
echo "ok: names outside the code page; $err"
