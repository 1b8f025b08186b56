"""A user's program on a standard instrument library: pyvisa with the pyvisa-py
backend opens the engine's RCI port as a raw socket resource, skips the banner
and queries *idn?.

    pyvisa_idn.py ENGINE PEERSIM
"""
import sys

import pyvisa

from engine_run import EngineRun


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
    with EngineRun(sys.argv[1], sys.argv[2]) as run:
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource("TCPIP::127.0.0.1::%s::SOCKET" % run.rci_port)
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


if __name__ == "__main__":
    main()
    print("1 passed, 0 failed")
