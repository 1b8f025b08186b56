"""A user's program on a standard instrument library: pyvisa with the pyvisa-py
backend opens the engine's RCI port as a raw socket resource, skips the banner
and queries *idn?.

    pyvisa_idn.py ENGINE PEERSIM
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import pyvisa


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


PROMPT = b"\n# "


def read_reply(inst):
    """Everything up to the server's prompt, as the README shows it: the
    prompt is no single termination character, so reads stop at its "#" and
    go on until the whole prompt has come."""
    data = b""
    while not data.endswith(PROMPT):
        data += inst.read_raw()  # up to and including the next "#"
        if data.endswith(b"\n#"):
            data += inst.read_bytes(1)  # the prompt's blank
    return data[: -len(PROMPT)].decode().rstrip("\n")


def main():
    engine_path, peersim_path = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="kova-pyvisa-")
    channel = os.path.join(root, "var/run/peerlink")
    sim = subprocess.Popen([peersim_path, "--port", "0", "--link-channel", channel, "--ready-after", "-1"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    engine = None
    try:
        sim_port = wait_for(r"listening on 127\.0\.0\.1:(\d+)", sim.stdout).group(1)
        engine = subprocess.Popen([engine_path, "--side", "sim", "--root", root, "--peer", "127.0.0.1:" + sim_port,
                                   "--rci-port", "0"], stdout=subprocess.PIPE, text=True)
        rci_port = wait_for(r"RCI server listening on port (\d+)", engine.stdout).group(1)

        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource("TCPIP::127.0.0.1::%s::SOCKET" % rci_port)
        inst.write_termination = "\n"
        inst.read_termination = "#"
        inst.timeout = 10000
        banner = read_reply(inst)
        assert banner.startswith("7Q00 RCI Based upon Lua 5.1.3"), banner
        inst.write("*idn?")
        idn = read_reply(inst)
        assert idn.startswith("Veltrano, 7Q50, "), idn
        inst.write(":lua:header")
        header = read_reply(inst)
        assert header == "7Q00 RCI Based upon Lua 5.1.3", header
        inst.write("RciResult = 'a#b\\n#c'")
        text = read_reply(inst)
        assert text == "a#b\n#c", repr(text)
        inst.close()
        rm.close()
        print("pyvisa: banner, *idn? and :lua:header answered:", idn)
    finally:
        sim.terminate()
        sim.wait(timeout=10)
        if engine is not None:
            engine.wait(timeout=10)
            assert engine.returncode == 0, engine.returncode
        subprocess.run(["rm", "-rf", root], check=False)


if __name__ == "__main__":
    main()
    print("1 passed, 0 failed")
