#!/usr/bin/env python3
"""Runs every example scene of scenes/ as a user runs it, for a while, and
lists what the engine printed on its console after start-up.

    bench/scenes_soak.py [--minutes M] [--build DIR] [SCENE ...]

Each scene gets its own engine and peer simulator in a temporary root with
the factory calibration's tables (DIR/tests/factory-tables/root, made by the
test suite, or DIR/run-root, made by scripts/run), waits until the instrument
is ready, sends the scene's "# rci:" lines, then asks its "# expect:" queries
(those before the first that acts, such as a record's start) over and over
until the time is up and stops the engine with SIGINT. Each query counts from
the first answer within its tolerance (the receiver's acquisition before it
is no reading yet; a query that never gets there counts all its answers). All
scenes run at once. The report gives, per scene, how often each expectation
held and every console line printed after start-up and before the stop, with
its count: on an undisturbed run there should be none but those the scene's
lines caused.
"""
import argparse
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)


def load_tool(name):
    spec = importlib.util.spec_from_file_location(name, os.path.join(SOURCE, "tools", name + ".py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


rci = load_tool("rci")
wait_ready = load_tool("wait_ready")

START_UP_END = "main 47 done rci_init"
# Lines of an ordinary start on the simulated instrument, after its progress lines.
START_UP_LINES = ("RCI server listening on port", "GROWING STACK HERE", "NFS server not started")
EXPECT = re.compile(r"^# expect: (.*) = (\S+) \+- (\S+)$")


def scene_lines(path):
    lines, expects = [], []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("# rci: "):
                lines.append(line[7:])
            m = EXPECT.match(line)
            if m:
                expects.append((m.group(1), float(m.group(2)), float(m.group(3))))
    return lines, expects


def tables(build):
    for candidate in (os.path.join(build, "tests", "factory-tables", "root", "opt"), os.path.join(build, "run-root", "opt")):
        if os.path.isdir(os.path.join(candidate, "kova", "database")):
            return candidate
    sys.exit("scenes_soak: no factory tables under %s (run the tests or scripts/run once)" % build)


class SceneRun:
    def __init__(self, build, scene, minutes):
        self.build, self.scene, self.minutes = build, scene, minutes
        self.name = os.path.basename(scene)
        self.report = []
        self.held = {}
        self.console = {}
        self.stop_offset = None

    def run(self):
        root = tempfile.mkdtemp(prefix="kova-soak-")
        shutil.copytree(tables(self.build), os.path.join(root, "opt"))
        channel = os.path.join(root, "var", "run", "peerlink")
        log_path = os.path.join(root, "engine.log")
        sim = subprocess.Popen([os.path.join(self.build, "tools", "peersim"), "--port", "0", "--link-channel", channel],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        engine = None
        try:
            port = None
            while port is None:
                line = sim.stdout.readline()
                if not line:
                    self.report.append("the peer simulator did not start")
                    return
                m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
                port = m.group(1) if m else None
            # The simulator's log is drained so that it never blocks on a full pipe.
            threading.Thread(target=lambda: [None for _ in sim.stdout], daemon=True).start()
            with open(log_path, "w") as log:
                engine = subprocess.Popen([os.path.join(self.build, "engine", "kova-engine"), "--side", "sim", "--root", root,
                                           "--peer", "127.0.0.1:" + port, "--rci-port", "0", "--sim-scene", self.scene],
                                          stdout=log, stderr=subprocess.STDOUT)
            status = wait_ready.wait(log_path, channel, engine.pid, 300.0, show=lambda line: None)
            if status != 0:
                self.report.append("not ready (wait_ready status %d)" % status)
                return
            rci_port = None
            with open(log_path) as f:
                for line in f:
                    m = re.match(r"RCI server listening on port (\d+)", line)
                    rci_port = int(m.group(1)) if m else rci_port
            lines, expects = scene_lines(self.scene)
            # The queries after an acting line read what that action did: they are not polled.
            polled = []
            for query, value, tolerance in expects:
                if not query.split(" ")[0].endswith("?"):
                    break
                polled.append((query, value, tolerance))
            client = rci.RciClient("127.0.0.1", rci_port, 120.0)
            for line in lines:
                client.query(line)
            deadline = time.monotonic() + 60 * self.minutes
            reached = set()
            missed = {}  # answers before the first within the tolerance
            while time.monotonic() < deadline:
                for query, value, tolerance in polled:
                    answer = client.query(query)
                    try:
                        ok = abs(float(answer) - value) <= tolerance
                    except ValueError:
                        ok = False
                    if ok:
                        reached.add(query)
                    if query not in reached:
                        missed[query] = missed.get(query, 0) + 1
                        continue
                    good, total = self.held.get(query, (0, 0))
                    self.held[query] = (good + (1 if ok else 0), total + 1)
                time.sleep(1.0)
            for query, count in missed.items():
                if query not in reached:
                    self.held[query] = (0, count)
            client.close()
            # What the engine prints once it is asked to stop is its shutdown, not the session.
            self.stop_offset = os.path.getsize(log_path)
        except Exception as e:  # a failed run says why and the others go on
            self.report.append("run failed: %s" % e)
        finally:
            if engine is not None and engine.poll() is None:
                engine.send_signal(signal.SIGINT)
                try:
                    engine.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    engine.kill()
                    self.report.append("the engine did not stop within 60 s of SIGINT")
            if engine is not None and engine.returncode not in (0, None):
                self.report.append("the engine exited with %s" % engine.returncode)
            sim.terminate()
            sim.wait(timeout=10)
            started = False
            if os.path.exists(log_path):
                with open(log_path, "rb") as f:
                    text = f.read() if self.stop_offset is None else f.read(self.stop_offset)
                    for line in text.decode(errors="replace").splitlines():
                        if not started:
                            started = line.startswith(START_UP_END)
                            continue
                        if line.startswith(START_UP_LINES):
                            continue
                        # Numbers vary from line to line: lines alike but for them count as one.
                        key = re.sub(r"-?\d+(\.\d+)?", "N", line)
                        count, example = self.console.get(key, (0, line))
                        self.console[key] = (count + 1, example)
            shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.strip().split("\n")[0])
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--build", default=os.path.join(SOURCE, "build"))
    parser.add_argument("scenes", nargs="*")
    args = parser.parse_args()
    scenes = args.scenes or sorted(os.path.join(SOURCE, "scenes", n) for n in os.listdir(os.path.join(SOURCE, "scenes"))
                                   if n.endswith(".txt"))
    runs = [SceneRun(os.path.abspath(args.build), os.path.abspath(s), args.minutes) for s in scenes]
    threads = [threading.Thread(target=r.run) for r in runs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    quiet = True
    for r in runs:
        print("== %s" % r.name)
        for line in r.report:
            print("  %s" % line)
        for query, (good, total) in sorted(r.held.items()):
            print("  expect %s: %d of %d answers within the tolerance" % (query, good, total))
        for key, (count, example) in sorted(r.console.items(), key=lambda kv: -kv[1][0]):
            print("  console x%d: %s" % (count, example))
        quiet = quiet and not r.report and not r.console and all(g == t for g, t in r.held.values())
    return 0 if quiet else 1


if __name__ == "__main__":
    sys.exit(main())
