"""What scripts/run waits on before it says "ready": tools/wait_ready.py
against the engine and the peer simulator as scripts/run starts them. Once it
returns, the peer's start-up set-up is in (a command sent at once is not
overridden by it); an engine that ends first is reported.

    run_ready.py ENGINE PEERSIM WAIT_READY_PY
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from rci import RciClient  # noqa: E402


def start(engine_path, peersim_path, root):
    channel = os.path.join(root, "var", "run", "peerlink")
    sim = subprocess.Popen([peersim_path, "--port", "0", "--link-channel", channel, "--ready-after", "500"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = None
    while port is None:
        line = sim.stdout.readline()
        assert line, "the peer simulator did not start"
        m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
        port = m.group(1) if m else None
    # Its log is drained so that it never waits on a full pipe.
    threading.Thread(target=lambda: [None for _ in sim.stdout], daemon=True).start()
    log_path = os.path.join(root, "engine.log")
    log = open(log_path, "w")
    engine = subprocess.Popen([engine_path, "--side", "sim", "--root", root, "--peer", "127.0.0.1:" + port,
                               "--rci-port", "0", "--cal-load-timeout-ms", "300"], stdout=log, stderr=subprocess.STDOUT)
    return sim, engine, channel, log_path


def rci_port(log_path):
    with open(log_path) as f:
        m = re.search(r"RCI server listening on port (\d+)", f.read())
    return int(m.group(1))


def stop(sim, engine):
    if engine.poll() is None:
        engine.send_signal(signal.SIGINT)
        engine.wait(timeout=60)
    sim.terminate()
    sim.wait(timeout=10)


def check_ready(engine_path, peersim_path, wait_ready_py):
    root = tempfile.mkdtemp(prefix="kova-ready-")
    sim, engine, channel, log_path = start(engine_path, peersim_path, root)
    try:
        r = subprocess.run([sys.executable, wait_ready_py, log_path, channel, str(engine.pid), "180"],
                           capture_output=True, text=True, timeout=240)
        assert r.returncode == 0, (r.returncode, r.stderr)
        assert "main 47 done rci_init" in r.stdout and "RCI server listening on port" in r.stdout, r.stdout
        client = RciClient("127.0.0.1", rci_port(log_path), 60.0)
        # The set-up is in at once: the demodulation type and the gain control.
        assert client.query(":demod:type?") == "5"
        assert client.query(":agc:state?") == "1"
        # What the user sends now stays.
        client.query(":demod:type 9")
        time.sleep(2)
        assert client.query(":demod:type?") == "9"
        client.close()
    finally:
        stop(sim, engine)
        subprocess.run(["rm", "-rf", root], check=False)


def check_engine_ends_first(engine_path, peersim_path, wait_ready_py):
    root = tempfile.mkdtemp(prefix="kova-ready-")
    sim, engine, channel, log_path = start(engine_path, peersim_path, root)
    try:
        engine.kill()
        r = subprocess.run([sys.executable, wait_ready_py, log_path, channel, str(engine.pid), "180"],
                           capture_output=True, text=True, timeout=240)
        assert r.returncode == 1, (r.returncode, r.stderr)
        assert "the engine ended before it was ready" in r.stderr, r.stderr
    finally:
        engine.wait(timeout=10)
        stop(sim, engine)
        subprocess.run(["rm", "-rf", root], check=False)


def main():
    engine_path, peersim_path, wait_ready_py = sys.argv[1:4]
    check_ready(engine_path, peersim_path, wait_ready_py)
    check_engine_ends_first(engine_path, peersim_path, wait_ready_py)


if __name__ == "__main__":
    main()
    print("2 passed, 0 failed")
