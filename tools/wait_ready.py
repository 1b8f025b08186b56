#!/usr/bin/env python3
"""Shows the engine's start-up lines and waits until the instrument is ready:
the engine serves RCI and the peer's start-up set-up has landed (the peer
simulator then writes the file "ready" in the link channel).

    tools/wait_ready.py LOG CHANNEL PID [SECONDS]

LOG is the engine's console file, CHANNEL the simulated link's folder, PID the
engine's process. Exit status: 0 ready, 1 the engine ended first, 2 not ready
within SECONDS (default 300: a new machine's first start is slow).
"""
import os
import sys
import time

START_UP_END = "main 47 done rci_init"
LISTENING = ("RCI server listening on port", "cannot listen on")


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A process that ended but was not reaped yet is gone too.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class LogLines:
    """The complete lines added to a file since the last look."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        self.offset += len(data)
        data = self.partial + data
        lines = data.split(b"\n")
        self.partial = lines.pop()
        return [line.decode("utf-8", "replace") for line in lines]


def wait(log, channel, pid, seconds, show=lambda line: print(line, flush=True)):
    """The wait itself: 0 ready, 1 the engine ended first, 2 not ready in time.
    Each start-up line goes to `show`."""
    ready_file = os.path.join(channel, "ready")
    lines = LogLines(log)
    started = listening = False
    deadline = time.monotonic() + seconds
    while True:
        # The start-up lines as they come; the rest stays in the log.
        for line in lines.new_lines():
            if not (started and listening):
                show(line)
            started = started or line.startswith(START_UP_END)
            listening = listening or line.startswith(LISTENING)
        if os.path.exists(ready_file):
            return 0
        if not alive(pid):
            for line in lines.new_lines():
                show(line)
            print("wait_ready: the engine ended before it was ready (its console: %s)" % log, file=sys.stderr)
            return 1
        if time.monotonic() > deadline:
            what = "the peer's set-up has not landed" if started else "the engine's start-up has not ended"
            print("wait_ready: not ready after %.0f s: %s (the engine's console: %s)" % (seconds, what, log),
                  file=sys.stderr)
            return 2
        time.sleep(0.05)


def main(argv):
    if len(argv) not in (4, 5):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        pid = int(argv[3])
        seconds = float(argv[4]) if len(argv) == 5 else 300.0
    except ValueError:
        print("wait_ready: PID and SECONDS are numbers", file=sys.stderr)
        return 2
    return wait(argv[1], argv[2], pid, seconds)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
