#!/usr/bin/env bash
# lentix stream under the virtual-board launcher: a raw and a JPEG board
# stream with progress and the chosen frames written as PGM and JPEG files; a
# board whose frames do not fit the configuration shows its errors by code;
# without a board the tool says so and exits with status 3.
#   lentix_stream_test.sh <lentix-vboard> <lentix>
set -u
launcher=$1
tool=$2
out_dir=$(mktemp -d)
trap 'rm -rf "$out_dir"' EXIT

# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"

bytes_at() { # bytes_at <file> <offset> <count>: hex bytes
    od -An -tx1 -j "$2" -N "$3" "$1" | tr -d ' \n'
}

raw=$out_dir/raw
mkdir -p "$raw"
out=$("$launcher" --board kind=usb2,width=320,height=240,fps=100 -- \
    "$tool" stream -W 320 -H 240 -n 30 -s 0,29 -o "$raw" 2>&1)
check "raw board" $? 0 "$out" '^done: frames 30  fps [0-9.]+  MB/s [0-9.]+  errors: none$' \
    "^written: 2 of 2 frames to $raw\$"
for n in 000000 000029; do
    f=$raw/frame-$n.pgm
    if [ ! -f "$f" ]; then
        fail "raw board: $f not written"
        continue
    fi
    [ "$(head -c 15 "$f")" = "$(printf 'P5\n320 240\n255\n')" ] || fail "$f: not a 320x240 PGM"
    [ "$(stat -c %s "$f")" -eq $((15 + 320 * 240)) ] || fail "$f: wrong size"
done

jpeg=$out_dir/jpeg
mkdir -p "$jpeg"
out=$("$launcher" --board kind=usb3,speed=super,width=640,height=480,format=jpg,fps=100 -- \
    "$tool" stream -W 640 -H 480 -f jpg -n 10 -s 2 -o "$jpeg" -q 2>&1)
check "JPEG board" $? 0 "$out" '^done: frames 10 .* errors: none$' "^written: 1 of 1 frames"
f=$jpeg/frame-000002.jpg
if [ -f "$f" ]; then
    size=$(stat -c %s "$f")
    [ "$(bytes_at "$f" 0 2)" = "ffd8" ] || fail "$f: no start-of-image marker"
    [ "$(bytes_at "$f" $((size - 2)) 2)" = "ffd9" ] || fail "$f: does not end at its end-of-image marker"
else
    fail "JPEG board: $f not written"
fi

out=$("$launcher" --board kind=usb2,width=320,height=240,fps=100 -- \
    "$tool" stream -W 320 -H 200 -t 1 -q 2>&1)
# No frame arrived: a failure, with the length that came and the geometry it fits.
check "frames of another size" $? 1 "$out" '^done: frames 0 .* errors: USB_CAMERA_DATA_LEN_ERROR=[0-9]+$' \
    '^lentix: board 0: no frame arrived: [0-9]+ length errors \(USB_CAMERA_DATA_LEN_ERROR\): 76800 bytes arrived, 320x200x1 raw frames are 64000 bytes; this geometry fits: -W 320 -H 240 -b 1$'

out=$("$launcher" --board kind=foreign-vendor -- "$tool" stream -n 1 2>&1)
check "no camera board" $? 3 "$out" '^lentix: no camera board found$'

out=$("$tool" stream --frames 0 2>&1)
check "bad option" $? 2 "$out" "^lentix stream: bad value for --frames: '0'\$" '^usage: lentix stream'

[ "$failures" -eq 0 ]
