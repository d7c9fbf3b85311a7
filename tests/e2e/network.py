"""Boards joined into one pub through brokers: each board is a BBS of its
own (a data directory, its doors, its pub database) with a veldon-relay
between its database and a broker. A Net owns every board, broker, relay
and link a test makes and ends them all in close(), pass or fail; the doors
of all boards wait on each other's screens as the doors of one pub do."""

import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

from broker import Broker, Link, end, spawn
from common import enter_pub
from harness import RECORD_SIZE, Pub, decode_record

NETWORK = "testnet"


def node_list(spec):
    """1-4 or 1,3,5 as a list of numbers; ANY (seats at entry) as none."""
    out = []
    if spec.upper() == "ANY":
        return out
    for part in spec.split(","):
        if "-" in part:
            a, b = part.split("-")
            out += list(range(int(a), int(b) + 1))
        else:
            out.append(int(part))
    return out


class Board:
    def __init__(self, net, name, nodes, offset, broker, user, password, cafile, settings, program):
        self.net = net
        self.name = name
        self.nodes = node_list(nodes)
        self.nodes_spec = nodes
        self.offset = offset
        self.pub = Pub(net.bindir, program)
        self.pub.nodes = net.nodes          # every board's doors pump each other
        self.program = program
        self.broker = broker
        self.conf = os.path.join(self.pub.root, "relay.conf")
        self.log_path = os.path.join(self.pub.root, "relay.log")
        self.proc = None
        self.extra_env = {}             # more environment for the relay (a test's clock)
        self.settings = {"DATABASE": self.pub.db_path(), "BROKER": broker.url if broker else "",
                         "NETWORK": net.network, "BOARD": name, "NODES": nodes}
        if user is not None:
            self.settings["USER"] = user
        if password is not None:
            path = os.path.join(self.pub.root, "relay.password")
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.write(fd, (password + "\n").encode())
            os.close(fd)
            self.settings["CLIENTPASSWORDFILE"] = path
        if cafile is not None:
            self.settings["CAFILE"] = cafile
        self.settings.update(settings)
        self.write_conf()

    def write_conf(self, **changes):
        for k, v in changes.items():
            if v is None:
                self.settings.pop(k, None)
            else:
                self.settings[k] = v
        with open(self.conf, "w") as f:
            for k, v in self.settings.items():
                f.write("%s %s\n" % (k, v))

    def env(self):
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1" + self.net.asan_extra
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        env.update(self.extra_env)
        return env

    def relay_program(self):
        return os.path.join(self.net.bindir, "veldon-relay")

    def start_relay(self, wait_connected=True):
        assert self.proc is None or self.proc.poll() is not None, "the relay of %s runs" % self.name
        with open(self.log_path, "a") as f:
            f.write("---- start\n")
        log = open(self.log_path, "ab")
        self.proc = spawn([self.relay_program(), self.conf], stdout=log, stderr=log, stdin=subprocess.DEVNULL,
                          env=self.env())
        log.close()
        if wait_connected:
            self.wait_own_info()
        return self

    def wait_own_info(self, timeout=20.0):
        """Waits until the broker holds this board's info with online true."""
        end_at = time.time() + timeout
        while time.time() < end_at:
            if self.proc.poll() is not None:
                raise AssertionError("the relay of %s ended with %s:\n%s" % (self.name, self.proc.returncode,
                                                                              self.log()))
            info = self.net.info(self.name, self.broker)
            if info and b'"online":true' in info.replace(b" ", b""):
                return
            time.sleep(0.1)
        raise AssertionError("the relay of %s never came online:\n%s" % (self.name, self.log()))

    def stop_relay(self, timeout=15.0):
        """SIGTERM; the relay's exit status (a sanitizer fault fails it)."""
        if self.proc is None:
            return None
        status = end(self.proc, signal.SIGTERM, timeout)
        return status

    def kill_relay(self):
        if self.proc is not None:
            end(self.proc, signal.SIGKILL)

    def relay_pid(self):
        return self.proc.pid

    def log(self):
        try:
            with open(self.log_path, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def log_mark(self):
        return len(self.log())

    def wait_log(self, pattern, since=0, timeout=20.0, what=None):
        """Waits for a relay log line matching the regular expression; the line."""
        rx = re.compile(pattern, re.I)
        end_at = time.time() + timeout
        while True:
            for line in self.log()[since:].splitlines():
                if rx.search(line):
                    return line
            if time.time() > end_at:
                raise AssertionError("no relay log line of %s matching %r (%s):\n%s"
                                     % (self.name, pattern, what or "", self.log()[since:]))
            self.net.pump(0.05)

    def run(self, *args, timeout=30):
        """veldon-relay with a subcommand (status, retire, seats) on this board's config."""
        return subprocess.run([self.relay_program()] + list(args[:1]) + [self.conf] + list(args[1:]),
                              capture_output=True, text=True, env=self.env(), timeout=timeout)

    def door(self, bbs_node, name, **kw):
        """A caller's door on BBS node bbs_node (pub node bbs_node + offset)."""
        extra = kw.pop("extra_ctl", "")
        if self.offset:
            extra = "NODEOFFSET %d\r\n" % self.offset + extra
        return self.pub.node(bbs_node, name, extra_ctl=extra, **kw)

    def db(self):
        with open(self.pub.db_path(), "rb") as f:
            return f.read()

    def raw(self, n):
        size = RECORD_SIZE[self.program]
        return self.db()[n * size:(n + 1) * size]

    def record(self, n):
        return decode_record(self.raw(n), self.program == "veldon-ra-notice")

    def close(self):
        self.kill_relay()
        self.pub.close()


class Net:
    def __init__(self, bindir, program="veldon", network=NETWORK):
        self.bindir = os.path.abspath(bindir)
        self.program = program
        self.network = network
        self.root = tempfile.mkdtemp(prefix="veldon-net-")
        self.nodes = []
        self.boards = {}
        self.brokers = []
        self.links = []
        self.asan_extra = ""     # more ASAN_OPTIONS for the relays

    def broker(self, name="broker", start=True, **kw):
        b = Broker(self.root, name, **kw)
        self.brokers.append(b)
        return b.start() if start else b

    def link(self, to):
        link = Link(to)
        self.links.append(link)
        return link.make()

    def link_to_port(self, port):
        link = Link(port)
        self.links.append(link)
        return link.make()

    def board(self, name, nodes, offset=0, broker=None, user=None, password=None, cafile=None, start=True,
              program=None, **settings):
        broker = broker or (self.brokers[0] if self.brokers else None)
        b = Board(self, name, nodes, offset, broker, user, password, cafile, settings, program or self.program)
        self.boards[name] = b
        if start:
            b.start_relay()
        return b

    def info(self, board, broker=None):
        broker = broker or self.brokers[0]
        topic = "veldon/%s/%s/info" % (self.network, board)
        return broker_retained(broker, topic).get(topic)

    def pump(self, timeout=0.05):
        if not self.nodes:
            time.sleep(timeout)
        for node in self.nodes:
            node.pump(timeout / max(1, len(self.nodes)))

    def close(self):
        for b in self.boards.values():
            b.close()
        for link in self.links:
            link.close()
        for broker in self.brokers:
            broker.close()
        shutil.rmtree(self.root, ignore_errors=True)


def broker_retained(broker, topic):
    kw = {}
    admin = getattr(broker, "reader", None)
    if admin:
        kw = {"user": admin[0], "password": admin[1]}
    return broker.retained(topic, wait=0.3, **kw)


def _mqtt_string(b):
    return struct.pack(">H", len(b)) + b


def _mqtt_packet(kind, body):
    n, length = len(body), b""
    while True:
        byte, n = n % 128, n // 128
        length += bytes([byte | (0x80 if n else 0)])
        if not n:
            break
    return bytes([kind]) + length + body


def flood(broker, messages, user=None, password=None, client="flood"):
    """Publishes [(topic, payload bytes, retain)] as fast as one MQTT 3.1.1
    connection takes them (QoS 0), as a board's broken or hostile relay
    would; the seconds it took."""
    flags = 0x02 | (0x80 if user is not None else 0) | (0x40 if password is not None else 0)
    body = _mqtt_string(b"MQTT") + bytes([4, flags]) + struct.pack(">H", 60) + _mqtt_string(client.encode())
    if user is not None:
        body += _mqtt_string(user.encode())
    if password is not None:
        body += _mqtt_string(password.encode())
    sock = socket.create_connection(("127.0.0.1", broker.port), 10)
    try:
        sock.sendall(_mqtt_packet(0x10, body))
        ack = b""
        while len(ack) < 4:
            got = sock.recv(4 - len(ack))
            if not got:
                raise AssertionError("the broker closed the flood's connection")
            ack += got
        assert ack[0] == 0x20 and ack[3] == 0, "the broker refused the flood's connection: %r" % ack
        t0 = time.time()
        out = b"".join(_mqtt_packet(0x30 | (1 if retain else 0), _mqtt_string(topic.encode()) + payload)
                       for topic, payload, retain in messages)
        sock.sendall(out)
        took = time.time() - t0
        sock.sendall(_mqtt_packet(0xE0, b""))
        return took
    finally:
        sock.close()


# ------------------------------------------------------- the wire format

HEADER = struct.Struct(">4sBQQ")   # "VLDR", version 1, instance start (us), counter


def node_payload(record, instance, counter, magic=b"VLDR", version=1):
    return HEADER.pack(magic, version, instance, counter) + record


def split_payload(payload):
    magic, version, instance, counter = HEADER.unpack(payload[:HEADER.size])
    return magic, version, instance, counter, payload[HEADER.size:]


def make_record(name, lines=(), current=None, active=1, sequence=1, status="Here", status_fg=14, status_bg=0,
                colour=11, time_left="60", notice=False):
    """A node record as a door writes it."""
    def text(s, cap):
        b = s.encode("cp437")
        assert len(b) <= cap
        return bytes([len(b)]) + b + bytes(cap - len(b))
    lines = list(lines) + [""] * (10 - len(lines))
    if current is None:
        current = max(1, sum(1 for x in lines if x)) if any(lines) else 1
    out = bytes([active]) + struct.pack("<H", sequence)
    if notice:
        out += b"\0"
    out += text(name, 20) + bytes([status_fg, status_bg]) + text(status, 40) + bytes([colour]) + text(time_left, 4)
    out += bytes([current]) + b"".join(text(x, 100) for x in lines)
    assert len(out) == (1085 if notice else 1084), len(out)
    return out


def node_topic(board, n, network=NETWORK):
    return "veldon/%s/%s/node/%d" % (network, board, n)


def info_topic(board, network=NETWORK):
    return "veldon/%s/%s/info" % (network, board)


def bar_row(node, name):
    """Index (1-based) of the row with name's window bar on node's screen, or None."""
    for i, row in enumerate(node.term.rows()):
        if row.startswith("( %s )" % name):
            return i + 1
    return None


def bar_node(row):
    """The node number a status bar row ends with (the digit, then one rule)."""
    return row.rstrip().rstrip("\u2500")[-1:]


def window_lines(node, name):
    """The rows of name's window on node's screen, up to the next bar."""
    rows = node.term.rows()
    at = bar_row(node, name)
    if at is None:
        return None
    out = []
    for row in rows[at:]:
        if row.startswith("( "):
            break
        out.append(row)
    return out


def shows(node, name):
    return bar_row(node, name) is not None


def meet(alpha, beta, timeout=30, how=""):
    """Ann on alpha's node 1 and Bob on beta's node 1 enter the pub and see
    each other's window."""
    ann = alpha.door(1, "Ann Smith")
    enter_pub(ann, "ANN SMITH")
    bob = beta.door(1, "Bob Jones")
    enter_pub(bob, "BOB JONES")
    for node, other in ((ann, "BOB JONES"), (bob, "ANN SMITH")):
        node.wait_for(lambda node=node, other=other: shows(node, other), timeout=timeout, what=other + how)
    return ann, bob


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0
