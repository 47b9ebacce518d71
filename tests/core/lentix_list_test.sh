#!/usr/bin/env bash
# lentix list under the virtual-board launcher: two boards are listed with
# their facts (in the order of the system's device list, which the launcher
# does not fix); with no board the tool says so and exits with status 3.
#   lentix_list_test.sh <lentix-vboard> <lentix>
set -u
launcher=$1
tool=$2
# shellcheck source=../support/check.sh
. "$(dirname "$0")/../support/check.sh"

out=$("$launcher" \
    --board kind=usb2,serial=4c58323032363030a1a2a3a4a5a6a7a8,fw=0x0314,cpld=40,cpld-date=21-06-06 \
    --board kind=usb3,speed=super,serial=4c58333032363031,fw=0x0313,cpld=none \
    -- "$tool" list 2>&1)
status=$?
check "two boards" "$status" 0 "$out" \
    '^index +serial +usb type +firmware +cpld +cpld date' \
    '^[01] +4c58323032363030a1a2a3a4a5a6a7a8 +2 USB_2 +3\.20 +40 +2021-06-06$' \
    '^[01] +4c583330323630310000000000000000 +3 USB_3 +3\.19 +none +-$' \
    '^0 ' '^1 '

out=$("$launcher" --board kind=usb3,speed=high,serial=01 -- "$tool" list 2>&1)
status=$?
check "USB 3 board at high speed" "$status" 0 "$out" '^0 +01000000000000000000000000000000 +4 USB_3_2 '

out=$("$launcher" --board kind=usb2,serial=aa,access=denied -- "$tool" list 2>&1)
status=$?
check "a board that may not be opened" "$status" 0 "$out" \
    '^0 +\? +cannot be opened: USB_CAMERA_USB_CREATE_ERROR \(0xFF01\)$'

out=$("$launcher" --board kind=foreign-cypress -- "$tool" list 2>&1)
status=$?
check "no camera board" "$status" 3 "$out" '^lentix: no camera board found$'

[ "$failures" -eq 0 ]
