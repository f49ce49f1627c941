# Sourced by the Wine tests of tavrelin.exe: checks, a scratch folder, one Wine server for
# the prefix throughout, and small clips. Expects $wine to be set.
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "$wine" ] || fail "wine is not installed (make test installs it)"
command -v ffmpeg >/dev/null || fail "ffmpeg is not installed (make test installs it)"

work=$(mktemp -d)
# A server that quits between two runs can drop the next one's connection.
wineserver=$(dirname "$(command -v "$wine")")/wineserver
[ -x "$wineserver" ] || wineserver=wineserver
mkdir -p "${WINEPREFIX:?the test runs in a prefix of its own}"
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT

winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# clip NAME W H FRAMES: ffmpeg's test pattern as 8-bit 4:4:4 Y4M.
clip() {
    ffmpeg -v error -f lavfi -i "testsrc2=size=$2x$3:rate=25" -frames:v "$4" -pix_fmt yuv444p \
        -f yuv4mpegpipe - >"$work/$1.y4m"
}

# expect_left_alone OUTPUT: the run failed, so OUTPUT holds what it held before and no
# temporary file is left beside it.
expect_left_alone() {
    [ "$(cat "$1")" = OLD ] || fail "$1 was changed by a failed run"
    local left
    left=$(ls "$1".tmp-* 2>/dev/null || true)
    [ -z "$left" ] || fail "temporary file left behind: $left"
}
