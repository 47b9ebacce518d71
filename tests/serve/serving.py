"""lentix serve as a child process against virtual boards made in the test
process (lentix_vboard): the child sees them through umockdev's root and the
two preloads, as under the launcher lentix-vboard; the test reads the
boards' record of control transfers afterwards.

Environment (set by tests/serve/CMakeLists.txt): LENTIX_SERVE_PYTHONPATH
(the build's module and package), LENTIX_CHILD_PRELOAD (the virtual board's
preload and umockdev's), LENTIX_ASAN_RUNTIME (in the AddressSanitizer
build), LENTIX_VBOARD_PYTHON and LENTIX_VBOARD_LIB.
"""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

from time_scale import scaled, wait_for

sys.path.insert(0, os.environ["LENTIX_VBOARD_PYTHON"])
import lentix_vboard as vb  # noqa: E402

PYTHON = "/usr/bin/python3"
TOOL = os.environ.get("LENTIX_TOOL")
URL_LINE = re.compile(r"at (http://\S+)")


def child_env(bed):
    env = dict(os.environ)
    preload = os.environ["LENTIX_CHILD_PRELOAD"]
    if os.environ.get("LENTIX_ASAN_RUNTIME"):
        preload = os.environ["LENTIX_ASAN_RUNTIME"] + ":" + preload
    env["LD_PRELOAD"] = preload
    env["UMOCKDEV_DIR"] = bed.root
    env["PYTHONPATH"] = os.environ["LENTIX_SERVE_PYTHONPATH"]
    env["PYTHONUNBUFFERED"] = "1"
    if "ASAN_OPTIONS" in env:
        # AddressSanitizer keeps freed memory resident in its quarantine (256 MB
        # by default); a small one keeps the server's memory comparable.
        env["ASAN_OPTIONS"] += ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64"
    env.pop("LENTIX_SERVE_TOKEN", None)
    return env


class Served:
    """One lentix serve process; its output lines are kept (out, err)."""

    def __init__(self, bed, *args, env=None, program=None):
        command = [*(program or [PYTHON, "-m", "lentix.serve"]), "--port", "0", *args]
        environment = child_env(bed)
        environment.update(env or {})
        self.process = subprocess.Popen(command, env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.out, self.err = [], []
        self._readers = [threading.Thread(target=self._collect, args=(stream, lines), daemon=True)
                         for stream, lines in ((self.process.stdout, self.out),
                                               (self.process.stderr, self.err))]
        for reader in self._readers:
            reader.start()
        self.url = self._wait_for_url()
        self.base = re.match(r"http://[^/]+", self.url).group(0)

    @staticmethod
    def _collect(stream, lines):
        for line in stream:
            lines.append(line.rstrip("\n"))

    def _wait_for_url(self, limit=60):
        deadline = time.monotonic() + scaled(limit)
        while time.monotonic() < deadline:
            for line in self.out:
                match = URL_LINE.search(line)
                if match:
                    return match.group(1)
            if self.process.poll() is not None:
                break
            time.sleep(0.05)
        self.stop()
        raise AssertionError("lentix serve printed no URL; stdout %r stderr %r"
                             % (self.out, self.err))

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process.poll() is None

    def stop(self):
        """Ctrl-C, then the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(scaled(30))
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for reader in self._readers:
            reader.join(5)
        return self.process.returncode

    # --- HTTP ---------------------------------------------------------------
    def request(self, path, body=None, *, method=None, headers=None, raw=None):
        """(status, headers, body bytes) of one request to the server. A
        body (dict) goes as JSON with the page's own Origin."""
        url = path if path.startswith("http") else self.base + path
        sent = dict(headers or {})
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
        if data is not None:
            sent.setdefault("Content-Type", "application/json")
            sent.setdefault("Origin", self.base)
        sent = {name: value for name, value in sent.items() if value is not None}
        request = urllib.request.Request(url, data=data, headers=sent,
                                         method=method or ("POST" if data is not None else "GET"))
        opener = urllib.request.build_opener(_NoRedirect)
        try:
            with opener.open(request, timeout=scaled(30)) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as e:
            return e.code, e.headers, e.read()

    def json(self, path, body=None, **kw):
        status, headers, data = self.request(path, body, **kw)
        return status, json.loads(data) if data else None

    def stats(self):
        status, body = self.json("/api/stats")
        assert status == 200, body
        return body

    def state(self):
        status, body = self.json("/api/state")
        assert status == 200, body
        return body

    def wait(self, what, condition, limit=20.0):
        """Polls condition() until it is true (for the limit, scaled); its last value."""
        value = wait_for(condition, limit, poll=0.05)
        if not value:
            raise AssertionError("waited %g s for %s" % (scaled(limit), what))
        return value


class _NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def run(bed, *args, program=None, timeout=120):
    """(status, stdout, stderr) of a lentix serve that ends by itself."""
    r = subprocess.run([*(program or [PYTHON, "-m", "lentix.serve"]), *args], env=child_env(bed),
                       capture_output=True, text=True, timeout=scaled(timeout))
    return r.returncode, r.stdout, r.stderr


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


CONTROLS = [
    {"name": "exposure", "min": 0, "max": 1000, "step": 10, "default": 100,
     "code": "function exposure(v) writeReg(0x3012, v) end"},
    {"name": "gain", "min": 0, "max": 255, "default": 16,
     "code": "function gain(v) writeReg(0x305E, v) end"},
]
# Register write and read requests of 16-bit addresses and 16-bit values.
WRITE_16_16, READ_16_16 = 0xE1, 0xE2
SENSOR = 0x30


def write_controls(directory):
    path = os.path.join(directory, "controls.json")
    with open(path, "w") as f:
        json.dump(CONTROLS, f)
    return path


def sensor_writes(board, register=None):
    """(register, value) of every 16/16 sensor register write the board got."""
    return [(c.wIndex, int.from_bytes(c.data_out, "big"))
            for c in board.controls(vendor_only=True)
            if c.bRequest == WRITE_16_16 and c.wValue == SENSOR << 8
            and (register is None or c.wIndex == register)]
