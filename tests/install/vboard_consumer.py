"""A Python test of a user's, against the installed virtual board: the
lentix_vboard module and the LentixSDK module from the prefix, a testbed in
this process (run under the installed preload and umockdev's)."""
import lentix_vboard
import LentixSDK as sdk

with lentix_vboard.Testbed() as tb:
    board = tb.add("kind=usb3,speed=super,serial=4c583330494e5337")
    print("vboard module", lentix_vboard.__file__)
    count, indexes, serials = sdk.Py_Lentix_scan()
    print("library boards", count)
    print("serial", bytes(serials[0]).hex())
