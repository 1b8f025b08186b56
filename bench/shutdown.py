#!/usr/bin/env python3
"""Time from the stop request to the end of the engine process, on the
simulated instrument with the peer simulator, for each way of stopping it
(SIGINT, SIGTERM, the peer closing the link) while each of these runs: nothing,
a busy chunk, a long sleep, meters and receivers, threads held at their gates.
Run after a build:  bench/shutdown.py [runs]
ENGINE=... SIM=... measure another build (a reference) the same way.
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)
ENGINE = os.environ.get("ENGINE", os.path.join(TOP, "build/engine/kova-engine"))
SIM = os.environ.get("SIM", os.path.join(TOP, "build/tools/peersim"))
PROMPT = b"\n# "

CONDITIONS = {
    "idle": [],
    "busy chunk": ["while true do end"],
    "long sleep": [":scripting:sleep 2147483647"],
    "meters and receivers": [":rfpow:state 1", ":rssi:state 1", ":rferr:state 1", ":afctr:state 1",
                             ":analyzer:state 1", ":scope:state 1", ":demod:state 1", ":c4fsk:rx:state 5,1"],
    "threads held at gates": [":debug:thread:state 12, 0", ":debug:thread:state 37, 0"],
}
NEVER_ENDS = {"busy chunk", "long sleep"}


def wait_for(pred, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if pred():
            return True
        time.sleep(0.005)
    return False


def read_prompt(sock):
    data = b""
    while PROMPT not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def one_run(condition, how):
    root = tempfile.mkdtemp(prefix="kova-shutdown-")
    port = 20000 + random.randrange(20000)
    sim = subprocess.Popen([SIM, "--port", str(port), "--link-channel", root + "/var/run/peerlink",
                            "--ready-after", "-1", "--quiet"], stdin=subprocess.PIPE)
    wait_for(lambda: os.path.exists(root + "/var/run/peerlink/peer"), 5)
    out = open(root + "/out", "w")
    engine = subprocess.Popen([ENGINE, "--side", "sim", "--root", root, "--peer", "127.0.0.1:%d" % port,
                               "--rci-port", "0"], stdout=out, stderr=subprocess.STDOUT)
    text = lambda: open(root + "/out").read()
    wait_for(lambda: "main 47 done rci_init" in text(), 60)
    rci = int(re.search(r"RCI server listening on port (\d+)", text()).group(1))
    client = socket.create_connection(("127.0.0.1", rci))
    read_prompt(client)
    for statement in CONDITIONS[condition]:
        client.sendall((statement + "\n").encode())
        if condition not in NEVER_ENDS:
            read_prompt(client)
    if condition in NEVER_ENDS:
        time.sleep(0.3)  # the chunk is running
    else:
        client.close()
    time.sleep(0.5)
    start = time.time()
    if how == "SIGINT":
        engine.send_signal(signal.SIGINT)
    elif how == "SIGTERM":
        engine.send_signal(signal.SIGTERM)
    else:
        sim.stdin.write(b"close\n")
        sim.stdin.flush()
    try:
        status = engine.wait(60)
    except subprocess.TimeoutExpired:
        engine.kill()
        status = "killed after 60 s"
    took = time.time() - start
    sim.kill()
    sim.wait()
    out.close()
    orderly = "main returning" in text()
    shutil.rmtree(root, ignore_errors=True)
    return took, status, orderly


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("runs", nargs="?", type=int, default=3, help="runs of each condition and stop (default 3)")
    runs = parser.parse_args().runs
    print("%-22s %-10s %s" % ("running", "stop", "stop time (ms) median [runs]"))
    for condition in CONDITIONS:
        for how in ("SIGINT", "SIGTERM", "peer close"):
            results = [one_run(condition, how) for _ in range(runs)]
            times = [1000 * r[0] for r in results]
            bad = [r for r in results if r[1] != 0 or not r[2]]
            print("%-22s %-10s %7.0f  %s%s" % (condition, how, statistics.median(times),
                                              " ".join("%.0f" % t for t in times),
                                              "" if not bad else "  NOT ORDERLY: status %s, main returning %s" % bad[0][1:]))
    print("load average: %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
