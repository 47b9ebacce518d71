"""The lentix tool's commands against virtual boards.

Each test makes its boards in this process (lentix_vboard), runs lentix as a
child that sees them (umockdev's root in UMOCKDEV_DIR, the two preloads, as
the launcher lentix-vboard does) and then looks at what the tool printed,
what it wrote and what reached the board.
"""
import os
import re
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.environ["LENTIX_VBOARD_PYTHON"])
import lentix_vboard as vb  # noqa: E402
from time_scale import scaled  # noqa: E402
from access_fix import c_access_fix  # noqa: E402

TOOL = os.environ["LENTIX_TOOL"]
OK, FAILED, USAGE, NO_BOARD = 0, 1, 2, 3

# The register requests of each width (address bits, value bits): write
# request, read request and the read's reply length.
REG_REQUESTS = {
    (8, 8): (0xD7, 0xD6, 2),
    (8, 16): (0xD5, 0xD4, 3),
    (16, 8): (0xE0, 0xDF, 2),
    (16, 16): (0xE1, 0xE2, 3),
    (16, 32): (0xE5, 0xE6, 5),
}


@pytest.fixture
def bed():
    with vb.Testbed() as tb:
        yield tb


def run(bed, *args, cwd=None):
    env = dict(os.environ)
    env["LD_PRELOAD"] = os.environ["LENTIX_CHILD_PRELOAD"]
    env["UMOCKDEV_DIR"] = bed.root
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=1"
    r = subprocess.run([TOOL, *args], env=env, cwd=cwd, capture_output=True, timeout=scaled(120))
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


def serial_of(description):
    """The board's serial as the tool prints it: 32 hex digits."""
    hexdigits = re.search(r"serial=([0-9a-f]*)", description).group(1)
    return hexdigits.ljust(32, "0")


def board_prefix(description, index=0):
    return f"lentix: board {index} (serial {serial_of(description)}): "


def fields(text):
    """`name   value` lines of lentix info as a dict."""
    return dict(re.split(r"\s{2,}", line, maxsplit=1) for line in text.splitlines() if line)


# ----------------------------------------------------------------- --help

COMMANDS = ["list", "info", "stream", "snap", "regs"]


def test_top_level_help_lists_every_command_and_the_exit_statuses(bed):
    status, out, err = run(bed, "--help")
    text = out.decode()
    assert (status, err) == (0, "")
    for command in COMMANDS:
        assert re.search(rf"^  {command} ", text, re.M), command
    for code, meaning in [(OK, "success"), (FAILED, "camera operation failed"), (USAGE, "usage"),
                          (NO_BOARD, "no camera board")]:
        assert re.search(rf"^  {code}  .*{meaning}", text, re.M), meaning


@pytest.mark.parametrize("command", COMMANDS)
def test_help_goes_to_stdout_and_touches_no_board(bed, command):
    board = bed.add("kind=usb2,serial=4c58")
    status, out, err = run(bed, command, "--help")
    assert (status, err) == (0, "")
    assert out.decode().startswith(f"usage: lentix {command}")
    assert board.controls(vendor_only=True) == []


# ----------------------------------------------------------- usage errors

USAGE_ERRORS = [
    (["bogus"], r"^lentix: unknown command 'bogus'$", "usage: lentix <command>"),
    (["list", "--bogus"], r"^lentix list: unknown option '--bogus'$", "usage: lentix list"),
    (["list", "extra"], r"^lentix list: takes no arguments$", "usage: lentix list"),
    (["info", "-i", "x"], r"^lentix info: bad value for --board: 'x'$", "usage: lentix info"),
    (["info", "--board", "256"], r"^lentix info: bad value for --board: '256'$", "usage: lentix info"),
    (["stream", "--frames", "0"], r"^lentix stream: bad value for --frames: '0'$", "usage: lentix stream"),
    (["stream", "-W", "65536"], r"^lentix stream: bad value for --width: '65536'$", "usage: lentix stream"),
    (["snap", "--trigger", "sideways"], r"^lentix snap: bad value for --trigger: 'sideways'$",
     "usage: lentix snap"),
    (["snap", "-f", "bmp"], r"^lentix snap: bad value for --format: 'bmp'$", "usage: lentix snap"),
    (["snap", "--out"], r"^lentix snap: --out needs a value$", "usage: lentix snap"),
    (["regs"], r"^lentix regs: needs ADDR and at most one VALUE$", "usage: lentix regs"),
    (["regs", "1", "2", "3"], r"^lentix regs: needs ADDR and at most one VALUE$", "usage: lentix regs"),
    (["regs", "-x", "1"], r"^lentix regs: unknown option '-x'$", "usage: lentix regs"),
    (["regs", "-a", "8", "0x100"], r"^lentix regs: ADDR '0x100' is not a number of 8 bits$",
     "usage: lentix regs"),
    (["regs", "-d", "16", "1", "0x10000"], r"^lentix regs: VALUE '0x10000' is not a number of 16 bits$",
     "usage: lentix regs"),
    (["regs", "-a", "8", "-d", "32", "1"], r"^lentix regs: 32-bit values need 16-bit addresses$",
     "usage: lentix regs"),
    (["regs", "-d", "12", "1"], r"^lentix regs: bad value for --data-bits: '12'$", "usage: lentix regs"),
    (["regs", "-m", "16_24", "1"], r"^lentix regs: bad value for --i2c-mode: '16_24'$", "usage: lentix regs"),
    (["regs", "-s", "0x100", "1"], r"^lentix regs: bad value for --sensor: '0x100'$", "usage: lentix regs"),
    (["stream", "-t", "x"], r"^lentix stream: bad value for --seconds: 'x'$", "usage: lentix stream"),
    (["snap", "-f", "raw__d"], r"^lentix snap: bad value for --format: 'raw__d'$", "usage: lentix snap"),
    (["regs", "0x"], r"^lentix regs: ADDR '0x' is not a number", "usage: lentix regs"),
    (["regs", "12a"], r"^lentix regs: ADDR '12a' is not a number", "usage: lentix regs"),
    (["stream", "--idle", "0"], r"^lentix stream: bad value for --idle: '0'$", "usage: lentix stream"),
    (["snap", "--idle", "-1"], r"^lentix snap: bad value for --idle: '-1'$", "usage: lentix snap"),
    (["snap", "--idle"], r"^lentix snap: --idle needs a value$", "usage: lentix snap"),
]


@pytest.mark.parametrize("args,first_line,usage", USAGE_ERRORS, ids=[" ".join(a) for a, _, _ in USAGE_ERRORS])
def test_usage_errors_exit_2_before_any_board_is_touched(bed, args, first_line, usage):
    board = bed.add("kind=usb2,serial=4c58")
    status, out, err = run(bed, *args)
    assert status == USAGE
    assert out == b""
    lines = err.splitlines()
    assert re.search(first_line, lines[0]), lines[0]
    assert lines[1].startswith(usage)
    assert board.controls(vendor_only=True) == []


# ------------------------------------------------------------ no board

COMMAND_LINES = [["list"], ["info"], ["stream", "-n", "1"], ["snap"], ["regs", "0x10"]]


@pytest.mark.parametrize("args", COMMAND_LINES, ids=[a[0] for a in COMMAND_LINES])
def test_no_camera_board_exits_3(bed, args):
    bed.add("kind=foreign-vendor")
    status, out, err = run(bed, *args)
    assert (status, out, err) == (NO_BOARD, b"", "lentix: no camera board found\n")


@pytest.mark.parametrize("args", COMMAND_LINES[1:], ids=[a[0] for a in COMMAND_LINES[1:]])
def test_a_board_index_that_is_not_there_exits_3(bed, args):
    board = bed.add("kind=usb2,serial=4c58")
    status, out, err = run(bed, args[0], "--board", "1", *args[1:])
    assert (status, out, err) == (NO_BOARD, b"", "lentix: no board at index 1 (1 board found)\n")
    # The listing read the serial; nothing else was asked.
    assert {c.bRequest for c in board.controls(vendor_only=True)} == {0xF7}


# ----------------------------------------------------------------- info

INFO_BOARDS = [
    "kind=usb2,serial=4c58323032363030a1a2a3a4a5a6a7a8,fw=0x0314,cpld=40,cpld-date=21-06-06",
    "kind=usb2-52cb,serial=4c5832,fw=0x0209,cpld=23,cpld-date=18-08-16",
    "kind=usb3,speed=super,serial=4c58333032363031,fw=0x0313,cpld=none",
    "kind=usb3-03f2,speed=high,serial=4c583303,fw=0x0314,cpld=30",
]

USB_TYPES = {("usb2", None): "2 USB_2", ("usb2-52cb", None): "2 USB_2",
             ("usb3", "super"): "3 USB_3", ("usb3-03f2", "high"): "4 USB_3_2"}


def expected_info(description):
    """What lentix info shows for a board of this description."""
    d = dict(item.split("=") for item in description.split(","))
    fw = int(d["fw"], 16)
    usb_type = USB_TYPES[(d["kind"], d.get("speed"))]
    cpld = d["cpld"]
    version = 0 if cpld == "none" else int(cpld)
    yy, mm, dd = (int(x) for x in d.get("cpld-date", "0-0-0").split("-"))
    dated = version >= 35
    # Triggered single frames: USB 2 boards with a CPLD newer than version 22
    # built after 2018-08-16.
    trigger = usb_type.startswith("2 ") and version > 22 and yy * 1000 + mm * 100 + dd > 18816
    return {
        "serial": serial_of(description),
        "vendor id": "0x04B4" if d["kind"].startswith("usb3") else "0x52CB",
        "usb type": usb_type,
        "firmware": f"{fw >> 8}.{fw & 0xFF:02d}",
        "cpld": cpld,
        "cpld date": f"{2000 + yy:04d}-{mm:02d}-{dd:02d}" if dated else "-",
        "trigger": "supported" if trigger else "not supported",
    }


@pytest.mark.parametrize("description", INFO_BOARDS)
def test_info_shows_the_facts_the_board_was_made_with(bed, description):
    bed.add(description)
    status, out, err = run(bed, "info")
    assert (status, err) == (0, "")
    shown = fields(out.decode())
    assert shown["board"] == "0"
    shown["usb type"] = shown["usb type"].split(" (")[0]
    assert {k: shown[k] for k in expected_info(description)} == expected_info(description)


def test_info_picks_the_board_by_its_index(bed):
    for description in INFO_BOARDS[:2]:
        bed.add(description)
    status, out, _ = run(bed, "list")
    assert status == 0
    index = {line.split()[1]: line.split()[0] for line in out.decode().splitlines()[1:]}
    for description in INFO_BOARDS[:2]:
        status, out, _ = run(bed, "info", "--board", index[serial_of(description)])
        assert status == 0
        shown = fields(out.decode())
        assert (shown["board"], shown["serial"]) == (index[serial_of(description)], serial_of(description))


FACT_COMMANDS = [["info"], ["info", "--json"], ["list"], ["list", "--json"]]


@pytest.mark.parametrize("command", FACT_COMMANDS, ids=" ".join)
def test_the_facts_write_nothing_to_the_cpld_beyond_what_the_open_writes(bed, command):
    board = bed.add(INFO_BOARDS[0])

    def writes():
        return [len(board.cpld_writes(reg)) for reg in range(256)]

    # An open, and a sensor register read: nothing else.
    assert run(bed, "regs", "0x3000")[0] == OK
    by_open = writes()
    status, out, err = run(bed, *command)
    assert (status, err) == (OK, "")
    assert writes() == [2 * n for n in by_open]


def test_info_names_a_failed_firmware_request(bed):
    description = "kind=usb2,serial=4c58aa01"
    board = bed.add(description)
    board.stall_request(0x80)
    status, out, err = run(bed, "info")
    assert status == FAILED
    assert fields(out.decode())["firmware"] == "?"
    assert err == board_prefix(description) + \
        "firmware version request failed: USB_CAMERA_VR_COMMAND_ERROR (0xFF03)\n"


# ----------------------------------------------------------------- snap

def pgm(data):
    """(width, height, maxval, samples) of a binary PGM."""
    m = re.match(rb"P5\n(\d+) (\d+)\n(\d+)\n", data)
    assert m, data[:20]
    return int(m.group(1)), int(m.group(2)), int(m.group(3)), data[m.end():]


def swap_pairs(data):
    b = bytearray(data)
    b[0::2], b[1::2] = data[1::2], data[0::2]
    return bytes(b)


def pattern_number(frame):
    return int.from_bytes(frame[:4], "little")


SNAPS = [
    # (board, geometry options, trigger options)
    ("kind=usb2,width=160,height=120", [], []),
    ("kind=usb2,width=160,height=120", [], ["--trigger", "soft"]),
    ("kind=usb3,speed=super,width=160,height=120", [], []),
    ("kind=usb2,width=96,height=64,bpp=2,format=mon", ["-b", "2", "-f", "mon"], []),
    ("kind=usb2,width=96,height=64,bpp=2,format=mon", ["-b", "2", "-f", "mon"], ["-T", "soft"]),
    ("kind=usb3,speed=super,width=96,height=64,bpp=2,format=mon", ["-b", "2", "-f", "mon"], []),
    ("kind=usb2,width=64,height=48,format=rgb", ["-f", "rgb"], []),
    ("kind=usb3,speed=high,width=64,height=48,bpp=2,format=raw_d", ["-b", "2", "-f", "raw_d"], []),
    # Other spellings of the same words (tools/lentix/vocabulary.c); the
    # output names the canonical one.
    ("kind=usb2,width=64,height=48,bpp=2,format=mon_d", ["-b", "2", "-f", "MON-D"], []),
    ("kind=usb2,width=64,height=48,format=rgb", ["--format", "RGB"], ["-T", "Soft"]),
]


@pytest.mark.parametrize("stream,geometry,trigger", SNAPS, ids=[s[0] + " ".join(s[2]) for s in SNAPS])
def test_snap_writes_the_frame_the_board_sent(bed, tmp_path, stream, geometry, trigger):
    board = bed.add(f"{stream},serial=4c58,fps=100")
    w, h = (int(x) for x in re.search(r"width=(\d+),height=(\d+)", stream).groups())
    status, out, err = run(bed, "snap", "-W", str(w), "-H", str(h), *geometry, *trigger,
                           cwd=tmp_path)
    assert (status, err) == (0, "")
    files = list(tmp_path.iterdir())
    assert len(files) == 1
    data = files[0].read_bytes()
    bpp = int(re.search(r"bpp=(\d)", stream).group(1)) if "bpp=" in stream else 1
    fmt = re.search(r"format=(\w+)", stream).group(1) if "format=" in stream else "raw"
    if fmt == "rgb":
        assert files[0].name == "snap.raw"
        frame = data
        assert len(frame) == w * h * 2
    else:
        assert files[0].name == "snap.pgm"
        rows = 2 * h if fmt.endswith("_d") else h
        assert pgm(data)[:3] == (w, rows, 255 if bpp == 1 else 65535)
        frame = pgm(data)[3]
        assert len(frame) == w * rows * bpp
        if bpp == 2:
            frame = swap_pairs(frame)
    n = pattern_number(frame)
    assert frame == vb.pattern_frame(n, len(frame))
    assert n < board.frames_sent
    # Every bulk byte went straight into the tool's buffers where the system
    # lets the board reach them.
    assert board.direct_bytes_sent == (board.bytes_sent if vb.direct_bulk_available() else 0)
    assert f"written: snap.{files[0].suffix[1:]} ({w}x{h} {fmt}, {len(frame)} bytes)" in out.decode()
    if trigger:
        # The board sent only the triggered frame, and was left in continuous
        # mode: its trigger register was last written 0x00.
        assert (n, board.frames_sent) == (0, 1)
        assert board.cpld_writes(8)[-1] == 0x00
        assert 0x60 in board.cpld_writes(3)


@pytest.mark.parametrize("stream", ["kind=usb2", "kind=usb3,speed=super"])
def test_snap_through_umockdevs_socket_writes_the_frame_the_board_sent(bed, tmp_path, stream):
    # The fallback for a client whose memory the board cannot reach, forced.
    bed.set_direct_bulk(False)
    board = bed.add(f"{stream},width=160,height=120,serial=4c58,fps=100")
    status, out, err = run(bed, "snap", "-W", "160", "-H", "120", cwd=tmp_path)
    assert (status, err) == (0, "")
    frame = pgm((tmp_path / "snap.pgm").read_bytes())[3]
    n = pattern_number(frame)
    assert frame == vb.pattern_frame(n, 160 * 120)
    assert n < board.frames_sent
    assert board.bytes_sent > 0 and board.direct_bytes_sent == 0


def test_snap_of_a_jpeg_board_writes_the_jpeg_as_received(bed, tmp_path):
    board = bed.add("kind=usb2,serial=4c58,format=jpg,width=160,height=120,fps=100")
    status, out, err = run(bed, "snap", "-W", "160", "-H", "120", "-f", "jpg", "-o", "one.jpg",
                           cwd=tmp_path)
    assert (status, err) == (0, "")
    data = (tmp_path / "one.jpg").read_bytes()
    assert data[-2:] == b"\xff\xd9"
    # The board's JPEG frames carry their number after the start-of-image marker.
    assert data[:8] == b"\xff\xd8\xff\xfe\x00\x08vb"
    assert pattern_number(data[8:12]) < board.frames_sent


def test_snap_waits_for_the_external_trigger(bed, tmp_path):
    board = bed.add("kind=usb2,serial=4c58,width=160,height=120")
    env = dict(os.environ, LD_PRELOAD=os.environ["LENTIX_CHILD_PRELOAD"], UMOCKDEV_DIR=bed.root)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=1"
    child = subprocess.Popen([TOOL, "snap", "-W", "160", "-H", "120", "-T", "external", "-t", "20000",
                              "-o", "ext.pgm"], env=env, cwd=tmp_path, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    # The tool waits for the frame once it has armed trigger mode (0x81, 0x80)
    # and released the trigger register (0x00) ahead of its capture.
    while board.cpld_writes(8)[-3:] != [0x81, 0x80, 0x00] and child.poll() is None:
        time.sleep(0.01)
    assert child.poll() is None, child.communicate()
    board.external_trigger()
    out, err = child.communicate(timeout=scaled(60))
    assert (child.returncode, err) == (0, b"")
    frame = pgm((tmp_path / "ext.pgm").read_bytes())[3]
    assert (pattern_number(frame), board.frames_sent) == (0, 1)
    assert frame == vb.pattern_frame(0, 160 * 120)


# ----------------------------------------------------------------- regs

REG_CASES = [
    # (address bits, value bits, register, value)
    (8, 8, 0x12, 0xA5),
    (8, 16, 0xFE, 0xBEEF),
    (16, 8, 0x3000, 0x5A),
    (16, 16, 0x0102, 0x1234),
    (16, 32, 0x30A0, 0x01020304),
]


@pytest.mark.parametrize("addr_bits,data_bits,reg,value", REG_CASES)
@pytest.mark.parametrize("kind", ["usb2", "usb3"])
def test_regs_write_then_read_goes_on_the_wire_in_the_chosen_width(bed, kind, addr_bits, data_bits,
                                                                    reg, value):
    board = bed.add(f"kind={kind},serial=4c58,sensor=0x36,fw=0x0314")
    widths = ["--addr-bits", str(addr_bits), "--data-bits", str(data_bits), "--sensor", "0x36"]
    status, out, err = run(bed, "regs", *widths, hex(reg), str(value))
    assert (status, out, err) == (0, b"", "")
    assert board.sensor_reg(reg) == value
    status, out, err = run(bed, "regs", *widths, str(reg))
    assert (status, err) == (0, "")
    assert out.decode() == f"0x{value:0{data_bits // 4}X}\n"

    write, read, reply = REG_REQUESTS[(addr_bits, data_bits)]
    index = reg if addr_bits == 16 else reg << 8
    # Only the sensor's requests: the CPLD (0x46) is asked in 8-bit widths too.
    to_sensor = [c for c in board.controls(vendor_only=True) if c.wValue == 0x36 << 8]
    assert [(c.bmRequestType, c.bRequest, c.wIndex, c.data_out) for c in to_sensor if c.bRequest == write] == \
        [(0x40, write, index, value.to_bytes(data_bits // 8, "big"))]
    assert [(c.bmRequestType, c.bRequest, c.wIndex, c.wLength) for c in to_sensor if c.bRequest != write] == \
        [(0xC0, read, index, reply)]


REG_OPTION_SPELLINGS = [
    # (options for 16-bit addresses, 32-bit values, the sensor at 0x36)
    ["-m", "16_32", "-S", "0x36"],
    ["--i2c-mode", "16-32", "--i2c-address", "0x36"],
    ["-a", "16", "-d", "32", "-s", "0x36"],  # -s: the letter --sensor had before
]


@pytest.mark.parametrize("options", REG_OPTION_SPELLINGS, ids=" ".join)
def test_regs_takes_the_widths_and_sensor_in_each_spelling(bed, options):
    board = bed.add("kind=usb3,serial=4c58,sensor=0x36,fw=0x0314")
    status, out, err = run(bed, "regs", *options, "0x30A0", "0x01020304")
    assert (status, out, err) == (0, b"", "")
    assert board.sensor_reg(0x30A0) == 0x01020304
    status, out, err = run(bed, "regs", *options, "0x30A0")
    assert (status, out.decode(), err) == (0, "0x01020304\n", "")


# ----------------------------------------------------- failing operations

def stalled(request):
    return lambda board: board.stall_request(request)


def unplugged_at_the_first_frame(board):
    board.inject_fault(vb.UNPLUG)


FAILURES = [
    # (board, set-up, command, message after the board's name)
    ("kind=usb2,i2c-status=7", None, ["regs", "-d", "32", "0x3000"],
     "read of register 0x3000 failed: USB_CAMERA_I2C_NACK_ERROR (0xFF0C)"),
    ("kind=usb2,i2c-status=6", None, ["regs", "-d", "32", "0x3000"],
     "read of register 0x3000 failed: USB_CAMERA_I2C_BIT_ERROR (0xFF0B)"),
    ("kind=usb3,i2c-status=10", None, ["regs", "-a", "8", "0x30"],
     "read of register 0x30 failed: USB_CAMERA_I2C_TIMEOUT (0xFF0D)"),
    ("kind=usb3,i2c-status=9", None, ["regs", "-a", "8", "0x30"],
     "read of register 0x30 failed: I2C status 9"),
    ("kind=usb2", None, ["regs", "--sensor", "0x31", "-d", "32", "0x3000"],
     "read of register 0x3000 failed: USB_CAMERA_I2C_NACK_ERROR (0xFF0C)"),
    ("kind=usb2", stalled(0xE2), ["regs", "-d", "16", "0x3000"],
     "read of register 0x3000 failed: USB_CAMERA_VR_COMMAND_ERROR (0xFF03)"),
    ("kind=usb2", stalled(0xE1), ["regs", "-d", "16", "0x3000", "0xABCD"],
     "write of 0xABCD to register 0x3000 failed: USB_CAMERA_VR_COMMAND_ERROR (0xFF03)"),
    ("kind=usb2,fw=0x0313", None, ["regs", "-d", "32", "0x3000"],
     "read of register 0x3000 failed: USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR (0xFF71)"),
    ("kind=usb3", None, ["snap", "--trigger", "soft"],
     "trigger mode could not be set: USB_BOARD_FW_VERSION_NOT_SUPPORT_ERROR (0xFF71)"),
    ("kind=usb2,width=64,height=48", None, ["snap", "-W", "64", "-H", "48", "-T", "external", "-t", "300"],
     "no frame within 300 ms: USB_CAMERA_USB_TIMEOUT_ERROR (0xFF26)"),
    ("kind=usb2,width=64,height=48,fps=100", unplugged_at_the_first_frame,
     ["stream", "-W", "64", "-H", "48", "-q"],
     "the capture halted: USB_CAMERA_USB_TASK_ERROR (0xFF20)"),
]


@pytest.mark.parametrize("description,setup,args,message", FAILURES,
                         ids=[" ".join(f[2]) + " " + f[0] for f in FAILURES])
def test_a_failed_operation_names_the_board_and_the_code(bed, tmp_path, description, setup, args,
                                                         message):
    description += ",serial=4c58323032363030a1a2a3a4a5a6a7a8"
    board = bed.add(description)
    if setup:
        setup(board)
    status, out, err = run(bed, *args, cwd=tmp_path)
    assert status == FAILED
    assert err.splitlines()[-1] == board_prefix(description) + message
    if "0xFF71" in message and args[0] == "regs":
        assert board.controls(request=0xE6) == []  # refused before the wire
    assert list(tmp_path.iterdir()) == []


OPENING_COMMANDS = [["info"], ["stream", "-W", "64", "-H", "48", "-q"],
                    ["snap", "-W", "64", "-H", "48"], ["regs", "0x3000"]]


@pytest.mark.parametrize("args", OPENING_COMMANDS, ids=[a[0] for a in OPENING_COMMANDS])
def test_a_board_that_cannot_be_opened_is_named_by_its_index_with_the_permission_fix(
        bed, tmp_path, args):
    bed.add("kind=usb2,serial=4c58,access=denied")
    advice = run(bed, "list")[2]
    assert advice.startswith("lentix: board 0 was found, but access to"), advice
    status, out, err = run(bed, *args, cwd=tmp_path)
    assert (status, out) == (FAILED, b"")
    # The open's failure, then the same advice as lentix list gives.
    assert err == "lentix: board 0: open failed: USB_CAMERA_USB_CREATE_ERROR (0xFF01)\n" + advice
    assert list(tmp_path.iterdir()) == []


# --------------------------------------------------------------- stream

def test_stream_shows_progress_and_writes_the_frames_chosen(bed, tmp_path):
    board = bed.add("kind=usb3,speed=super,serial=4c58,width=80,height=60,bpp=2,fps=60")
    status, out, err = run(bed, "stream", "-W", "80", "-H", "60", "-b", "2", "--seconds", "1.5",
                           "--save", "0,3", "--out", str(tmp_path))
    assert (status, board.plugged) == (0, True)
    progress = [line for line in err.splitlines() if line]
    assert progress and all(re.fullmatch(r"frames \d+  fps [\d.]+  MB/s [\d.]+  errors: none", line)
                            for line in progress), err
    assert re.search(r"^done: frames \d+ .* errors: none$", out.decode(), re.M)
    assert f"written: 2 of 2 frames to {tmp_path}" in out.decode()
    numbers = []
    for name in ("frame-000000.pgm", "frame-000003.pgm"):
        width, height, maxval, samples = pgm((tmp_path / name).read_bytes())
        assert (width, height, maxval) == (80, 60, 65535)
        frame = swap_pairs(samples)
        numbers.append(pattern_number(frame))
        assert frame == vb.pattern_frame(numbers[-1], 80 * 60 * 2)
    assert numbers[1] == numbers[0] + 3


@pytest.mark.parametrize("letter", ["-D", "-t"])  # -t: the letter --seconds had before
def test_stream_stops_after_the_seconds_given_by_either_letter(bed, letter):
    bed.add("kind=usb2,serial=4c58,width=80,height=60,fps=60")
    status, out, err = run(bed, "stream", "-W", "80", "-H", "60", letter, "0.5", "-q")
    assert (status, err) == (0, "")
    assert re.search(r"^done: frames [1-9]\d* ", out.decode(), re.M)


def short_options_in_help(bed, command):
    """{letter: long option} of the `  -X, --long` lines of a command's help."""
    text = run(bed, command, "--help")[1].decode()
    return dict(re.findall(r"^  (-\w), (--[\w-]+)", text, re.M))


def test_each_short_letter_means_one_option_in_every_command(bed):
    meaning = {}
    for command in COMMANDS:
        for letter, long in short_options_in_help(bed, command).items():
            assert meaning.setdefault(letter, long) == long, (command, letter)
    # The letters that meant two things: -s is --save, -t --timeout.
    assert (meaning["-s"], meaning["-t"], meaning["-S"], meaning["-D"]) == \
        ("--save", "--timeout", "--sensor", "--seconds")


# ----------------------------------------------------------- code names

def test_every_code_of_common_h_has_its_name():
    with open(os.environ["LENTIX_COMMON_H"]) as f:
        codes = re.findall(r"^#define ((?:USB_CAMERA|USB_USERDATA|USB_BOARD)_\w+) (0x[0-9A-Fa-f]+)",
                           f.read(), re.M)
    assert len(codes) > 1
    out = subprocess.run([os.environ["LENTIX_CLI_NAMES_PROBE"], *(v for _, v in codes), "0xFFFF"],
                         capture_output=True, check=True, text=True).stdout.split()
    assert out == [name for name, _ in codes] + ["-"]


# ------------------------------------------------------- diagnostics

def test_list_says_a_board_was_found_but_its_node_refused_access(bed):
    bed.add("kind=usb2,serial=4c58,access=denied")
    status, out, err = run(bed, "list")
    assert status == OK
    assert re.search(r"^0 +\? +cannot be opened: USB_CAMERA_USB_CREATE_ERROR \(0xFF01\)$",
                     out.decode(), re.M)
    first, *advice = err.splitlines()
    assert re.fullmatch(r"lentix: board 0 was found, but access to /dev/bus/usb/\d{3}/\d{3} "
                        r"was denied \([-cdrwx]{10} \S+ \S+\)\.", first), err
    advice = " ".join(advice)
    for hint in ("udev rule", "60-lentix.rules", "udevadm", "plugdev", "usermod -aG plugdev"):
        assert hint in advice, hint
    # In the words that the library's header gives the C and C++ code.
    words = " ".join(line.strip() for line in err.splitlines()[1:])
    for fix in c_access_fix():
        assert fix in words, fix


MISMATCHES = [
    # (board stream, geometry options, the length that arrives, the geometry expected,
    #  its length, the geometry that fits)
    ("width=640,height=480", ["-W", "320", "-H", "240"], 307200, "320x240x1", 76800,
     "-W 640 -H 480 -b 1"),
    ("width=160,height=120", ["-W", "320", "-H", "240"], 19200, "320x240x1", 76800,
     "-W 160 -H 120 -b 1"),
    ("width=160,height=120,bpp=2", ["-W", "160", "-H", "120"], 38400, "160x120x1", 19200,
     "-W 160 -H 120 -b 2"),
    ("width=160,height=120", ["-W", "160", "-H", "100"], 19200, "160x100x1", 16000,
     "-W 160 -H 120 -b 1"),
    ("width=100,height=77", ["-W", "64", "-H", "64"], 7700, "64x64x1", 4096, None),
]


@pytest.mark.parametrize("stream,geometry,arrived,expected,length,fits", MISMATCHES,
                         ids=[m[0] + " " + " ".join(m[1]) for m in MISMATCHES])
def test_stream_of_the_wrong_geometry_stops_and_says_what_arrived(bed, stream, geometry, arrived,
                                                                  expected, length, fits):
    bed.add("kind=usb2,fps=100," + stream)
    started = time.monotonic()
    status, out, err = run(bed, "stream", *geometry, "--frames", "5", "--idle", "1", "-q")
    assert status == FAILED
    assert time.monotonic() - started < scaled(60)  # it ends without its frames
    assert re.search(r"^done: frames 0 ", out.decode(), re.M)
    message = (rf"lentix: board 0: no frame arrived in 1 s: \d+ length errors "
               rf"\(USB_CAMERA_DATA_LEN_ERROR\): {arrived} bytes arrived, {expected} raw frames "
               rf"are {length} bytes")
    if fits:
        message += "; this geometry fits: " + re.escape(fits)
    assert re.fullmatch(message, err.splitlines()[-1]), err
    assert "RECEIVE_LENGTH" not in out.decode()  # summed up, not repeated


# ----------------------------------------- the library's stream (stream, snap)

def tool_env(bed):
    env = dict(os.environ, LD_PRELOAD=os.environ["LENTIX_CHILD_PRELOAD"], UMOCKDEV_DIR=bed.root)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=1"
    return env


ENDED_BY_THE_LIBRARY = [
    # (board, geometry options, what the library's sentence says arrived and
    #  what was expected, the geometry it fits, the tool's options for it)
    ("kind=usb3,speed=super,width=1920,height=1080,bpp=2", [],
     "frames of 4147200 bytes arrived where 640x480 at 1 byte a pixel expects 307200",
     "1920x1080 at 2 bytes a pixel", "-W 1920 -H 1080 -b 2"),
    ("kind=usb2,width=1920,height=1080,bpp=2", [],
     "frames of 4147200 bytes arrived where 640x480 at 1 byte a pixel expects 307200",
     "1920x1080 at 2 bytes a pixel", "-W 1920 -H 1080 -b 2"),
    ("kind=usb2,width=640,height=480", ["-W", "1920", "-H", "1080", "-b", "2"],
     "frames of 307200 bytes arrived where 1920x1080 at 2 bytes a pixel expects 4147200",
     "640x480 at 1 byte a pixel", "-W 640 -H 480 -b 1"),
    ("kind=usb3,speed=super,width=640,height=480", ["-W", "1920", "-H", "1080", "-b", "2"],
     "frames of 307200 bytes arrived where 1920x1080 at 2 bytes a pixel expects 4147200",
     "640x480 at 1 byte a pixel", "-W 640 -H 480 -b 1"),
]

# Each command as it runs until the library ends its stream: the stream with
# more frames than come, the snap without a time-out of its own.
UNTIL_THE_END = {"stream": ["--frames", "5", "-q"], "snap": ["-t", "0", "-o", "snap.pgm"]}


@pytest.mark.parametrize("command", sorted(UNTIL_THE_END))
@pytest.mark.parametrize("board,geometry,arrived,fit,options", ENDED_BY_THE_LIBRARY,
                         ids=[c[0] + " " + " ".join(c[1]) for c in ENDED_BY_THE_LIBRARY])
def test_a_stream_of_wrong_lengths_ends_with_the_librarys_reason_and_the_options_that_fit(
        bed, tmp_path, command, board, geometry, arrived, fit, options):
    bed.add(board + ",fps=100")
    status, out, err = run(bed, command, *geometry, "--idle", "0.5", *UNTIL_THE_END[command],
                           cwd=tmp_path)
    assert status == FAILED
    sentence = (rf"lentix: board 0: no frame for [\d.]+ s: \d+ {arrived}; {fit} fits; "
                rf"try: {options}")
    assert [line for line in err.splitlines() if re.fullmatch(sentence, line)], err
    # The library's length lines stay off the tool's standard output.
    assert b"RECEIVE_LENGTH" not in out
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("command", sorted(UNTIL_THE_END))
def test_an_unplug_ends_the_stream_with_the_unplug_sentence(bed, tmp_path, command):
    description = "kind=usb2,width=64,height=48,fps=100,serial=4c58"
    board = bed.add(description)
    board.inject_fault(vb.UNPLUG)
    status, out, err = run(bed, command, "-W", "64", "-H", "48", *UNTIL_THE_END[command],
                           cwd=tmp_path)
    assert status == FAILED
    assert err.splitlines()[-2:] == [
        board_prefix(description) + "the board was unplugged, or its cable, hub or power failed",
        board_prefix(description) + "the capture halted: USB_CAMERA_USB_TASK_ERROR (0xFF20)"]


def test_stream_leaves_its_standard_output_where_it_was_given(bed, tmp_path):
    # Frames of a wrong length only, for which the library would print its
    # length lines: the tool's descriptor 1 stays the file it was given.
    board = bed.add("kind=usb2,fps=100,width=320,height=240")
    path = tmp_path / "out.txt"
    with open(path, "wb") as out:
        child = subprocess.Popen([TOOL, "stream", "-W", "160", "-H", "120", "--idle", "600", "-q"],
                                 env=tool_env(bed), stdout=out, stderr=subprocess.DEVNULL)
        try:
            assert board.wait_frames_sent(3, int(scaled(60) * 1000)), "the board sent no frames"
            assert child.poll() is None
            assert os.readlink(f"/proc/{child.pid}/fd/1") == str(path)
        finally:
            child.kill()
            child.wait()
    assert b"RECEIVE_LENGTH" not in path.read_bytes()


def test_stream_into_a_file_writes_its_summary_there(bed, tmp_path):
    bed.add("kind=usb2,fps=100,width=320,height=240")
    path = tmp_path / "out.txt"
    with open(path, "wb") as out:
        status = subprocess.run([TOOL, "stream", "-W", "320", "-H", "240", "-n", "3", "-q"],
                                env=tool_env(bed), stdout=out, stderr=subprocess.PIPE,
                                timeout=scaled(120)).returncode
    assert status == OK
    assert re.fullmatch(r"done: frames 3  fps [\d.]+  MB/s [\d.]+  errors: none\n",
                        path.read_text())


def test_stream_with_an_end_but_no_frame_fails(bed):
    bed.add("kind=usb2,fps=100,width=160,height=120")
    status, out, err = run(bed, "stream", "-W", "160", "-H", "100", "--seconds", "0.5", "-q")
    assert status == FAILED
    assert err.splitlines()[-1].startswith("lentix: board 0: no frame arrived: ")


def test_stream_makes_the_out_directory(bed, tmp_path):
    bed.add("kind=usb2,fps=100,width=64,height=48")
    out_dir = tmp_path / "new" / "frames"
    status, out, err = run(bed, "stream", "-W", "64", "-H", "48", "--frames", "3", "--save", "0,2",
                           "--out", str(out_dir), "-q")
    assert status == OK, err
    assert sorted(p.name for p in out_dir.iterdir()) == ["frame-000000.pgm", "frame-000002.pgm"]


def test_stream_out_that_cannot_be_made_fails_before_streaming(bed, tmp_path):
    board = bed.add("kind=usb2,fps=100,width=64,height=48")
    (tmp_path / "file").write_bytes(b"")
    status, out, err = run(bed, "stream", "-W", "64", "-H", "48", "--save", "0",
                           "--out", str(tmp_path / "file" / "frames"), "-q")
    assert (status, out) == (FAILED, b"")
    assert err.startswith(f"lentix: cannot make the directory {tmp_path}/file/frames: ")
    assert board.controls(request=0xA1) == []


UNCONFIRMED_READS = [
    # (board, register widths, whether the read can report an unanswered sensor);
    # the register holds 0, which is also what a sensor that does not answer reads as.
    ("usb2", ["-a", "16", "-d", "8"], False),
    ("usb2", ["-a", "16", "-d", "16"], False),
    ("usb2", ["-a", "8", "-d", "16"], False),
    ("usb2", ["-a", "8", "-d", "8"], False),
    ("usb3", ["-a", "8", "-d", "8"], True),
    ("usb3", ["-a", "16", "-d", "16"], False),
    ("usb2", ["-a", "16", "-d", "32"], True),
    ("usb3", ["-a", "16", "-d", "32"], True),
]


@pytest.mark.parametrize("kind,widths,confirmed", UNCONFIRMED_READS,
                         ids=[k + " " + " ".join(w) for k, w, _ in UNCONFIRMED_READS])
def test_regs_warns_where_a_read_cannot_be_confirmed(bed, kind, widths, confirmed):
    description = f"kind={kind},serial=4c58"
    bed.add(description)
    status, out, err = run(bed, "regs", *widths, "0x30")
    assert status == OK
    value = out.decode().strip()
    assert re.fullmatch(r"0x0+", value)
    if confirmed:
        assert err == ""
    else:
        assert err == (board_prefix(description) + f"warning: reads of {widths[3]}-bit registers "
                       f"at {widths[1]}-bit addresses on this board do not report a sensor that "
                       f"did not answer, which reads as 0: {value} is not confirmed\n")


def test_version(bed):
    status, out, err = run(bed, "--version")
    assert (status, err) == (OK, "")
    assert re.fullmatch(rb"lentix \d+\.\d+\.\d+\n", out)


def test_list_and_info_as_json(bed):
    import json
    bed.add(INFO_BOARDS[0])
    bed.add("kind=usb3,speed=super,serial=4c5833,cpld=none")
    bed.add("kind=usb2,serial=4c58,access=denied")
    status, out, err = run(bed, "list", "--json")
    assert status == OK
    boards = json.loads(out)
    assert [b["index"] for b in boards] == [0, 1, 2]
    by_serial = {b["serial"]: b for b in boards}
    first = by_serial[serial_of(INFO_BOARDS[0])]
    assert (first["usb_type"], first["usb_type_name"], first["firmware"], first["cpld"],
            first["cpld_date"]) == (2, "USB_2", "3.20", 40, "2021-06-06")
    assert by_serial[serial_of("serial=4c5833")]["cpld"] is None
    refused = by_serial[None]
    assert (refused["error"], refused["error_code"], refused["access_denied"]) == \
        ("USB_CAMERA_USB_CREATE_ERROR", 0xFF01, True)
    assert re.fullmatch(r"/dev/bus/usb/\d{3}/\d{3}", refused["device_node"])

    status, out, err = run(bed, "info", "--json", "-i", str(first["index"]))
    assert (status, err) == (OK, "")
    info = json.loads(out)
    expected = expected_info(INFO_BOARDS[0])
    assert (info["serial"], info["vendor_id"], info["usb_type"], info["firmware"], info["cpld"],
            info["cpld_date"], info["trigger"]) == \
        (expected["serial"], 0x52CB, 2, expected["firmware"], 40, expected["cpld date"], True)
