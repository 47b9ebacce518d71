"""A Python program run against an installed LentixSDK: it imports the module,
lists the boards, opens the first and closes it, then loads the installed
library through ctypes as well and tells how many library files the process
has mapped (one, when the module entry is a link to the library)."""
import ctypes
import os
import re
import sys

import LentixSDK as sdk


# The files the library can be mapped from: the real file liblentix.so.<version>
# (the maps name it, whatever link it was opened by) or a copy named
# LentixSDK.so.
LIBRARY_FILE = re.compile(r"^(liblentix\.so(\.[0-9]+)*|LentixSDK\.so)$")


def mapped_library_files():
    files = set()
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split()
            if len(fields) >= 6 and LIBRARY_FILE.match(os.path.basename(fields[5])):
                files.add(os.stat(fields[5]).st_ino)
    return len(files)


def main(libdir):
    print("module", sdk.__file__)
    count, indexes, serials = sdk.Py_Lentix_scan()
    print("boards", count)
    if count < 1:
        return 1
    for index, serial in zip(indexes, serials):
        print("board", index, "serial", bytes(serial).hex())
    cfg = {"u32CameraType": 0, "u32Width": 160, "u32Height": 120, "usbType": 0,
           "u8PixelBytes": 1, "u16Vid": 0, "u32Size": 0, "u32I2cAddr": 0x30,
           "u8PixelBits": 8, "emI2cMode": sdk.I2C_MODE_16_16,
           "emImageFmtMode": sdk.FORMAT_MODE_RAW, "u32TransLvl": 0}
    code, handle, cfg = sdk.Py_Lentix_open(cfg, indexes[0])
    print("open 0x%04x vid 0x%04x usbType %d" % (code, cfg["u16Vid"], cfg["usbType"]))
    print("close 0x%04x" % sdk.Py_Lentix_close(handle))

    library = ctypes.CDLL(os.path.join(libdir, "LentixSDK.so"))
    library.Lentix_scan.restype = ctypes.c_uint32
    library.Lentix_scan.argtypes = [ctypes.c_void_p]
    print("ctypes boards", library.Lentix_scan(None))
    print("mapped", mapped_library_files())
    return 0 if code == sdk.USB_CAMERA_NO_ERROR else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
