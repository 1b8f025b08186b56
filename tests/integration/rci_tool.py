"""What a new user meets: tools/rci.py against the engine, the build time in
"*idn?" (the engine's link, not some earlier compile), and the engine's words
for ports out of range.

    rci_tool.py ENGINE PEERSIM RCI_PY
"""
import os
import re
import subprocess
import sys
import time

from engine_run import EngineRun


def check_ports(engine_path):
    cases = [
        (["--rci-port", "99999"], "--rci-port: port 99999 is out of range (0..65535)"),
        (["--peer", "host:70000"], "--peer: port 70000 is out of range (1..65535)"),
        (["--peer", "host:0"], "--peer: port 0 is out of range (1..65535)"),
        (["--rci-port", "x"], "--rci-port: the port \"x\" is not a number"),
    ]
    for args, text in cases:
        r = subprocess.run([engine_path] + args, capture_output=True, text=True, timeout=10)
        assert r.returncode == 2, (args, r.returncode)
        assert text in r.stderr, (args, r.stderr)


def check_client(engine_path, peersim_path, rci_py):
    with EngineRun(engine_path, peersim_path) as run:
        port = run.rci_port
        r = subprocess.run([sys.executable, rci_py, "--port", port, "*idn?", ":lua:header"],
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        lines = r.stdout.split("\n")
        assert lines[0].startswith("Veltrano, 7Q50, "), r.stdout
        assert lines[1] == "7Q00 RCI Based upon Lua 5.1.3", r.stdout

        # The stamp is made at the engine's link, which writes the binary after it (a
        # link on a loaded machine takes a while: a minute's margin).
        stamp = re.search(r", (\w{3} [ \d]\d \d{4}), (\d\d:\d\d:\d\d) $", lines[0])
        assert stamp, lines[0]
        built = time.mktime(time.strptime(stamp.group(1) + " " + stamp.group(2), "%b %d %Y %H:%M:%S"))
        linked = os.path.getmtime(engine_path)
        assert -1 <= linked - built < 60, "stamp %s, binary written %s" % (lines[0], time.ctime(linked))

        # The console: banner, then each line's reply.
        r = subprocess.run([sys.executable, rci_py, "--port", port], input="RciResult = 6 * 7\nquit\n",
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 0, r.stderr
        assert r.stdout == "7Q00 RCI Based upon Lua 5.1.3\n42\n", repr(r.stdout)

        # A server that never gives its prompt is said plainly (the peer
        # simulator's port accepts and stays silent).
        r = subprocess.run([sys.executable, rci_py, "--port", run.sim_port, "--timeout", "1", "*idn?"],
                           capture_output=True, text=True, timeout=30)
        assert r.returncode == 1 and r.stderr.startswith("rci.py: "), (r.returncode, r.stderr)


def main():
    engine_path, peersim_path, rci_py = sys.argv[1:4]
    check_ports(engine_path)
    check_client(engine_path, peersim_path, rci_py)


if __name__ == "__main__":
    main()
    print("1 passed, 0 failed")
