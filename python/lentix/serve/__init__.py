"""lentix.serve: a live view of the camera boards in a web browser.

    python3 -m lentix.serve [--board N | --serial HEX] [--port 8080] [--bind ADDRESS]

(also ``lentix serve``). The page shows the live image, the frame rate,
MB/s, lost frames and errors by name, the board's facts; it changes the
configuration, the controls, sensor registers and trigger mode, and takes
snapshots. See ``python3 -m lentix.serve --help``.

Modules: main (command line), server (HTTP routes and the WebSocket),
security (token, host and same-origin checks), arguments (request
validation), board (the board and its reader thread), live (frames from the
reader to the browsers, newest first), pictures (frames as JPEG and PNG).
"""
from .main import main

__all__ = ["main"]
