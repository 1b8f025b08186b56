#!/usr/bin/env python3
"""A sustained load on the engine, on the simulated instrument with the peer
simulator: the meters, the analyzer and the digital receiver on, and several
RCI clients that connect, send a handful of commands (queries and settings),
read every reply, and go, over and over for a given time. At the end the
engine is stopped with SIGINT. Prints the commands sent and answered, the
replies lost, the engine's memory at the start and the end, its exit status,
and how many sanitizer reports its output holds (run it on a sanitizer build
to look for races or faults under load).

Run after a build:  bench/load.py [seconds] [clients]
ENGINE=... SIM=... pick the build (for example build-tsan/engine/kova-engine).
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
ENGINE = os.environ.get("ENGINE", os.path.join(TOP, "build/engine/kova-engine"))
SIM = os.environ.get("SIM", os.path.join(TOP, "build/tools/peersim"))
PROMPT = b"\n# "

SWITCH_ON = [":rfpow:state 1", ":rssi:state 1", ":rferr:state 1", ":afctr:state 1", ":analyzer:state 1",
             ":scope:state 1", ":demod:state 1", ":c4fsk:rx:state 5,1"]
COMMANDS = ["RciResult = *idn?", "RciResult = :rfpow:reading:val?", "RciResult = :rferr:reading:val?",
            "RciResult = :rssi:average?", "RciResult = :analyzer:state?", "RciResult = :gen:freq?",
            "RciResult = :rec:freq?", "RciResult = :demod:type?", "RciResult = :scope:trace:length?",
            "RciResult = :c4fsk:rx:state?", "RciResult = :system:error?", ":gen:freq %d" % 150000000,
            ":rec:freq %d" % 150000000, "x = :rfpow:reading:avg? RciResult = x"]


def read_prompt(sock):
    data = b""
    while PROMPT not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data


def rss_kb(pid):
    try:
        for line in open("/proc/%d/status" % pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.sent = self.answered = self.failed = 0


def client_loop(port, end, counts):
    rnd = random.Random()
    while time.time() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=120) as sock:
                if read_prompt(sock) is None:
                    raise OSError("no banner")
                for _ in range(rnd.randrange(1, 8)):
                    with counts.lock:
                        counts.sent += 1
                    sock.sendall((rnd.choice(COMMANDS) + "\n").encode())
                    if read_prompt(sock) is None:
                        raise OSError("no reply")
                    with counts.lock:
                        counts.answered += 1
        except OSError:
            with counts.lock:
                counts.failed += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("seconds", nargs="?", type=float, default=300, help="how long the load lasts (default 300)")
    parser.add_argument("clients", nargs="?", type=int, default=8, help="RCI clients at once (default 8)")
    args = parser.parse_args()
    seconds, clients = args.seconds, args.clients
    root = tempfile.mkdtemp(prefix="kova-load-")
    port = 20000 + random.randrange(20000)
    sim = subprocess.Popen([SIM, "--port", str(port), "--link-channel", root + "/var/run/peerlink", "--quiet"],
                           stdin=subprocess.PIPE)
    out = open(root + "/out", "w")
    engine = subprocess.Popen([ENGINE, "--side", "sim", "--root", root, "--peer", "127.0.0.1:%d" % port,
                               "--rci-port", "0"], stdout=out, stderr=subprocess.STDOUT)
    text = lambda: open(root + "/out", errors="replace").read()
    end = time.time() + 180
    while "main 47 done rci_init" not in text() or not re.search(r"RCI server listening on port (\d+)", text()):
        if time.time() > end or engine.poll() is not None:
            print("the engine did not start; its output is in %s/out" % root)
            return 1
        time.sleep(0.05)
    rci = int(re.search(r"RCI server listening on port (\d+)", text()).group(1))
    with socket.create_connection(("127.0.0.1", rci)) as sock:
        read_prompt(sock)
        for statement in SWITCH_ON:
            sock.sendall((statement + "\n").encode())
            read_prompt(sock)
    rss_start = rss_kb(engine.pid)
    counts = Counts()
    end = time.time() + seconds
    threads = [threading.Thread(target=client_loop, args=(rci, end, counts)) for _ in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    rss_end = rss_kb(engine.pid)
    alive = engine.poll() is None
    engine.send_signal(signal.SIGINT)
    try:
        status = engine.wait(120)
    except subprocess.TimeoutExpired:
        engine.kill()
        status = "killed after 120 s"
    sim.kill()
    sim.wait()
    out.close()
    output = text()
    reports = len(re.findall(r"WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:", output))
    print("%d clients for %.0f s: %d commands sent, %d answered, %d lost; connections failed %d" %
          (clients, seconds, counts.sent, counts.answered, counts.sent - counts.answered, counts.failed))
    print("engine alive at the end: %s; RSS %d kB -> %d kB; exit status %s; orderly stop: %s" %
          (alive, rss_start, rss_end, status, "main returning" in output))
    print("sanitizer reports: %d" % reports)
    if reports:
        keep = os.path.join(tempfile.gettempdir(), "kova-load-%d.out" % os.getpid())
        shutil.copy(root + "/out", keep)
        print("the engine's output is kept in %s" % keep)
    shutil.rmtree(root, ignore_errors=True)
    return 0 if alive and status == 0 and not reports and counts.sent == counts.answered else 1


if __name__ == "__main__":
    sys.exit(main())
