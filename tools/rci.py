#!/usr/bin/env python3
"""A small RCI client (Python standard library only).

    tools/rci.py '*idn?' ':lua:header'      sends each statement, prints each reply
    tools/rci.py                            interactive console (Ctrl-D or "quit" ends)
    tools/rci.py --host 10.0.0.5 --port 9993 '*idn?'

The server greets with a banner, and ends the banner and every reply with the
prompt "\\n# ". One read of the server runs as one Lua chunk, so a statement
is sent in one piece and must stay below 254 bytes with its line feed.
"""
import argparse
import socket
import sys

PROMPT = b"\n# "
MAX_STATEMENT = 253  # bytes, without the line feed the client adds


class RciError(Exception):
    pass


class RciClient:
    def __init__(self, host, port, timeout):
        try:
            self.sock = socket.create_connection((host, port), timeout=timeout)
        except OSError as e:
            raise RciError("cannot connect to %s:%d: %s" % (host, port, e.strerror or e)) from None
        self.pending = b""
        self.banner = self.read_reply()

    def read_reply(self):
        """Everything the server sends up to its next prompt, without the
        prompt and without the line feed that ends the reply."""
        while PROMPT not in self.pending:
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                raise RciError("no prompt from the server within the timeout") from None
            except OSError as e:
                raise RciError("connection failed: %s" % (e.strerror or e)) from None
            if not chunk:
                raise RciError("the server closed the connection")
            self.pending += chunk
        reply, self.pending = self.pending.split(PROMPT, 1)
        text = reply.decode("utf-8", "replace")
        return text[:-1] if text.endswith("\n") else text

    def query(self, statement):
        data = statement.encode()
        if len(data) > MAX_STATEMENT:
            raise RciError("statement of %d bytes: the server takes at most %d" % (len(data), MAX_STATEMENT))
        try:
            self.sock.sendall(data + b"\n")
        except OSError as e:
            raise RciError("connection failed: %s" % (e.strerror or e)) from None
        return self.read_reply()

    def close(self):
        self.sock.close()


def console(client):
    try:
        import readline  # noqa: F401  (line editing and history where available)
    except ImportError:
        pass
    print(client.banner)
    interactive = sys.stdin.isatty()
    while True:
        try:
            line = input("# " if interactive else "")
        except EOFError:
            if interactive:
                print()
            return 0
        line = line.strip()
        if not line:
            continue
        if line in ("quit", "exit"):
            return 0
        reply = client.query(line)
        if reply:
            print(reply)


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Send RCI statements to the measurement engine and print the replies; "
        "without statements, an interactive console.")
    parser.add_argument("statements", nargs="*", help="statements such as '*idn?' or ':lua:header'")
    parser.add_argument("--host", default="127.0.0.1", help="server address (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=9992, help="RCI port (default 9992)")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds to wait for a reply (default 30)")
    args = parser.parse_args(argv)
    if not 1 <= args.port <= 65535:
        parser.error("port %d is out of range (1..65535)" % args.port)
    try:
        client = RciClient(args.host, args.port, args.timeout)
        try:
            if not args.statements:
                return console(client)
            for statement in args.statements:
                print(client.query(statement))
            return 0
        finally:
            client.close()
    except RciError as e:
        print("rci.py: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
