#!/usr/bin/env python3
"""Prints how fast each kind of caller's link carries keys: the time from a
key leaving the caller to its echo coming back (the round trip through the
door), and how long a pasted text takes to come back whole. Standard I/O on
a pseudo-terminal, a telnet socket handed over in DOOR32.SYS (CP437 and
UTF-8), a connect-back socket, a serial line on a pseudo-terminal pair.
Figures only; nothing fails on speed."""

import argparse
import os
import re
import select
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Pub  # noqa: E402


def door32(comm, handle, name, node):
    lines = [str(comm), str(handle), "38400", "Bench BBS", "1", name, "", "20", "60", "1", str(node)]
    return "\r\n".join(lines) + "\r\n"


def door_sys(name, node):
    lines = [""] * 52
    lines[0], lines[1], lines[3], lines[9], lines[18], lines[19] = "COM1:", "38400", str(node), name, "60", "GR"
    return "\r\n".join(lines) + "\r\n"


CSI = re.compile(rb"\x1b\[[0-9;]*[A-Za-z]")


class Caller:
    """The caller's end of one link, read and written as raw bytes."""

    def __init__(self, pub, link):
        self.pub = pub
        self.dir = os.path.join(pub.root, "node1")
        os.makedirs(self.dir, exist_ok=True)
        self.seen = bytearray()
        env = dict(os.environ, VELDON=pub.data)
        prog = os.path.join(pub.bindir, pub.program)
        ctl = "BBSTYPE DOOR32\r\nSTATUS ON\r\n"
        fds, stdin, stdout, args, drop = (), subprocess.DEVNULL, subprocess.DEVNULL, [], None
        keep = []
        if link == "stdio":
            self.fd, slave = os.openpty()
            stdin = stdout = slave
            keep.append(slave)
            ctl, drop = "BBSTYPE DOORSYS\r\nSTATUS ON\r\n", ("DOOR.SYS", door_sys("Bench Caller", 1))
        elif link in ("telnet", "telnet-utf8"):
            lsock = socket.socket()
            lsock.bind(("127.0.0.1", 0))
            lsock.listen(1)
            self.sock = socket.create_connection(lsock.getsockname())
            conn, _ = lsock.accept()
            lsock.close()
            self.fd = self.sock.fileno()
            fds = (conn.fileno(),)
            keep.append(conn)
            drop = ("DOOR32.SYS", door32(2, conn.fileno(), "Bench Caller", 1))
            if link == "telnet-utf8":
                ctl += "CHARSET UTF8\r\n"
        elif link == "connect-back":
            lsock = socket.socket()
            lsock.bind(("127.0.0.1", 0))
            lsock.listen(1)
            ctl, drop = "BBSTYPE DOORSYS\r\nSTATUS ON\r\n", ("DOOR.SYS", door_sys("Bench Caller", 1))
            args = ["/S%d" % lsock.getsockname()[1]]
            self.listener = lsock
        else:  # serial
            self.fd, slave = os.openpty()
            fds = (slave,)
            keep.append(slave)
            drop = ("DOOR32.SYS", door32(1, slave, "Bench Caller", 1))
        with open(os.path.join(self.dir, "VELDON.CTL"), "w", newline="") as f:
            f.write(ctl)
        with open(os.path.join(self.dir, drop[0]), "w", newline="") as f:
            f.write(drop[1])
        self.door = subprocess.Popen([prog] + args, cwd=self.dir, env=env, stdin=stdin, stdout=stdout,
                                     stderr=subprocess.DEVNULL, pass_fds=fds, start_new_session=True)
        for k in keep:
            k.close() if hasattr(k, "close") else os.close(k)
        if link == "connect-back":
            self.listener.settimeout(20)
            self.sock, _ = self.listener.accept()
            self.listener.close()
            self.fd = self.sock.fileno()

    def read(self, timeout):
        if select.select([self.fd], [], [], timeout)[0]:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            self.seen += data
            return data
        return b""

    def wait_for(self, needle, timeout=30.0):
        """Waits until the caller's screen text (escape sequences left out) holds needle."""
        end = time.time() + timeout
        while needle not in CSI.sub(b"", bytes(self.seen[-8192:])):
            if time.time() > end:
                raise AssertionError("timed out waiting for %r: %r" % (needle, bytes(self.seen[-300:])))
            self.read(0.5)

    def send(self, data):
        """Writes while reading, as a terminal program does: a caller that
        only writes would block against a door that is waiting to echo."""
        while data:
            readable, writable, _ = select.select([self.fd], [self.fd], [], 5.0)
            if readable:
                self.read(0)
            if writable:
                n = os.write(self.fd, data[:1024])
                data = data[n:]

    def close(self):
        os.close(self.fd) if not hasattr(self, "sock") else self.sock.close()
        try:
            self.door.wait(20)
        except subprocess.TimeoutExpired:
            self.door.kill()


def measure(bindir, link, keys, paste_bytes):
    pub = Pub(bindir, "veldon", key_step_limit=10)
    try:
        c = Caller(pub, link)
        c.wait_for(b"p   r   e   s   s")
        c.send(b" ")
        c.wait_for(b"BENCH CALLER")
        time.sleep(0.5)
        while c.read(0.1):
            pass
        # Round trip of single keys: the echo of each before the next.
        trips = []
        letters = b"zqjxkv"
        for i in range(keys):
            k = letters[i % len(letters): i % len(letters) + 1]
            c.seen.clear()
            t0 = time.perf_counter()
            c.send(k)
            c.wait_for(k)
            trips.append(time.perf_counter() - t0)
            if i % 50 == 49:
                c.send(b"\r")
                time.sleep(0.05)
                while c.read(0.02):
                    pass
        c.send(b"\r")  # the line in progress goes out (Escape on an empty line would leave)
        time.sleep(0.2)
        while c.read(0.05):
            pass
        # A paste: lines of 60 characters, then one last marked line.
        line = b"the quick brown fox jumps over the lazy dog and runs on ahead"[:60] + b"\r"
        text = line * max(1, paste_bytes // len(line)) + b"endmark"
        c.seen.clear()
        t0 = time.perf_counter()
        c.send(text)
        c.wait_for(b"endmark", timeout=120)
        paste = time.perf_counter() - t0
        c.send(b"\x1b\x11")
        c.close()
        trips.sort()
        return statistics.median(trips), trips[int(len(trips) * 0.95)], len(text), paste
    finally:
        pub.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--keys", type=int, default=200)
    ap.add_argument("--paste", type=int, default=20000)
    args = ap.parse_args()
    for link in ("stdio", "telnet", "telnet-utf8", "connect-back", "serial"):
        median, p95, size, paste = measure(args.bin, link, args.keys, args.paste)
        print("link %-12s key round trip %.2f ms median, %.2f ms 95th percentile over %d keys; "
              "a %d-byte paste back whole in %.2f s (%.0f keys/s)"
              % (link, 1000 * median, 1000 * p95, args.keys, size, paste, size / paste))


if __name__ == "__main__":
    main()
