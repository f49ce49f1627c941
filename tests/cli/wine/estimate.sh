#!/usr/bin/env bash
# Usage: estimate.sh WINE NATIVE_TAVRELIN TAVRELIN_EXE CASE_DIR
# The estimator in the 32-bit build: on the evaluation guard's cases (made in CASE_DIR when
# missing), tavrelin.exe estimate under Wine prints what the native tavrelin prints, as JSON
# and as text, its lines ended as Windows ends them.
set -euo pipefail
wine=$1 native=$2 exe=$3 cases=$4
here=$(cd "$(dirname "$0")" && pwd)

made=0
"$here/../../../scripts/eval-estimate/run" - --guard-cases "$cases" || made=$?
if [ $made = 77 ]; then
    echo "SKIP: the guard's photographs or Python libraries are missing (make test installs them)"
    exit 77
fi
[ $made = 0 ] || { echo "FAIL: the guard's cases could not be made in $cases" >&2; exit 1; }

. "$here/lib.sh"
[ -x "$native" ] || fail "no native tavrelin at $native: build the native preset first (make test does)"

checked=0
for input in "$cases"/*.y4m; do
    for format in --json ""; do
        args=(estimate $format)
        "$native" "${args[@]}" "$input" >"$work/native.txt" || fail "native tavrelin failed on $input"
        "$wine" "$exe" "${args[@]}" "$input" >"$work/windows.txt" || fail "tavrelin.exe failed on $input"
        sed 's/\r$//' "$work/windows.txt" >"$work/windows-lf.txt"
        cmp -s "$work/native.txt" "$work/windows-lf.txt" || {
            diff "$work/native.txt" "$work/windows-lf.txt" >&2 || true
            fail "$(basename "$input") ${args[*]}: tavrelin.exe printed other answers than the native tavrelin"
        }
        checked=$((checked + 1))
    done
done
[ $checked -gt 0 ] || fail "no cases in $cases"
echo "$checked runs: the same answers"
