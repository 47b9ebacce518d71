#!/usr/bin/env bash
# lentix stream while the cable is pulled and put back (the launcher's
# --replug): told to wait for its board, it waits, opens the board again under
# its new device number and streams on to the frame count; not told, it stops
# with the halted capture.
#   lentix_stream_replug_test.sh <lentix-vboard> <lentix>
set -u
launcher=$1
tool=$2
# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"

board=kind=usb2,width=320,height=240,fps=100
out=$("$launcher" --board "$board" --replug 0,20,300 -- \
    "$tool" stream -W 320 -H 240 -n 60 --wait 30 -q 2>&1)
check "told to wait" $? 0 "$out" '^lentix: board 0: lost; waiting up to 30 s for it to come back$' \
    '^done: frames 60 .*USB_CAMERA_USB_TASK_ERROR=1'

out=$("$launcher" --board "$board" --replug 0,20,300 -- \
    "$tool" stream -W 320 -H 240 -n 60 -q 2>&1)
check "not told to wait" $? 1 "$out" 'the capture halted: USB_CAMERA_USB_TASK_ERROR'

out=$("$launcher" --board "$board" --replug 1,20,300 -- "$tool" list 2>&1)
check "a replug of a board that is not there" $? 2 "$out" 'names board 1 of 1'

[ "$failures" -eq 0 ]
