"""The engine binary against the peer simulator in a temporary root, for the
Python integration tests.

    with EngineRun(ENGINE, PEERSIM) as run:
        run.rci_port, run.sim_port
"""
import os
import re
import subprocess
import tempfile
import time


def wait_for(pattern, stream, timeout=10.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        line = stream.readline()
        if not line:
            time.sleep(0.01)
            continue
        match = re.search(pattern, line)
        if match:
            return match
    raise SystemExit("no line matching %r" % pattern)


class EngineRun:
    def __init__(self, engine_path, peersim_path):
        self.engine_path = engine_path
        self.peersim_path = peersim_path
        self.engine = None

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="kova-py-")
        channel = os.path.join(self.root, "var/run/peerlink")
        self.sim = subprocess.Popen([self.peersim_path, "--port", "0", "--link-channel", channel,
                                     "--ready-after", "-1", "--bare-link"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.sim_port = wait_for(r"listening on 127\.0\.0\.1:(\d+)", self.sim.stdout).group(1)
            self.engine = subprocess.Popen([self.engine_path, "--side", "sim", "--root", self.root, "--peer",
                                            "127.0.0.1:" + self.sim_port, "--rci-port", "0"],
                                           stdout=subprocess.PIPE, text=True)
            self.rci_port = wait_for(r"RCI server listening on port (\d+)", self.engine.stdout).group(1)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, kind, value, trace):
        # Closing the simulator closes the link: the engine ends on its own.
        self.sim.terminate()
        self.sim.wait(timeout=10)
        if self.engine is not None:
            self.engine.wait(timeout=10)
        subprocess.run(["rm", "-rf", self.root], check=False)
        if kind is None and self.engine is not None:
            assert self.engine.returncode == 0, self.engine.returncode
        return False
