#!/usr/bin/env bash
# examples/cpp/stream under the virtual-board launcher: ten frames of a raw
# board, opened by index and by serial, one line each; on a board of another
# geometry it gives the library's reason and the options that fit; without a
# board it names the library's code and exits with status 1.
#   example_stream_test.sh <lentix-vboard> <stream>
set -u
launcher=$1
example=$2
# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"

serial=4c583230455845000000000000000001
board=kind=usb2,serial=$serial,width=320,height=240,fps=30
frame_line='^frame [0-9]: 320x240, 76800 bytes, [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z \((board|host) clock\), lost [0-9]+$'

out=$("$launcher" --board "$board" -- "$example" --frames 10 --width 320 --height 240 2>&1)
check "by index" $? 0 "$out" "$frame_line" '^frame 9: ' '^received 10 frames, lost [0-9]+$'
[ "$(grep -c '^frame ' <<<"$out")" -eq 10 ] || fail "by index: not ten frame lines"

out=$("$launcher" --board kind=usb3,speed=super --board "$board" -- \
    "$example" --serial "$serial" --frames 3 --width 320 --height 240 2>&1)
check "by serial" $? 0 "$out" "$frame_line" '^received 3 frames, lost [0-9]+$'

# A board of another geometry: the stream ends with the library's sentence and
# the options that fit.
out=$("$launcher" --board kind=usb3,speed=super,width=640,height=480 -- \
    "$example" --frames 3 --width 1920 --height 1080 --bytes 2 2>&1)
check "wrong geometry" $? 1 "$out" \
    '^stream: lentix::Stream::next: no frame for [0-9.]+ s: [0-9]+ frames of 307200 bytes arrived where 1920x1080 at 2 bytes a pixel expects 4147200; 640x480 at 1 byte a pixel fits' \
    '^stream: run with --width 640 --height 480 --bytes 1$'

out=$("$launcher" --board kind=foreign-vendor -- "$example" --frames 1 2>&1)
check "no board" $? 1 "$out" '^stream: lentix::Camera::open: Lentix_open of board 0: USB_CAMERA_USB_CREATE_ERROR \(0xFF01\): '

[ "$failures" -eq 0 ]
