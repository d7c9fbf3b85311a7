"""A record's changes on the wire: the bytes that changed since the sender's
last publish of the node, between whole records that start a late board
right and heal a change that was lost."""

import os
import select
import socket
import struct
import threading
import time

from broker import free_port
from common import enter_pub, test
from network import Net, make_record, node_topic
from test_network_input import FakeBoard, template_info

CHANGE = struct.Struct(">4sBQQH")   # "VLDR", version 2, instance, counter, back to the base


def change(instance, counter, base, runs):
    return CHANGE.pack(b"VLDR", 2, instance, counter, counter - base) + runs


def run(at, data):
    """One run at offset at, as the first of a change: its skip in 7-bit
    bytes, low ones first, then the length and the bytes."""
    skip = b""
    while True:
        low, at = at & 0x7F, at >> 7
        skip += bytes([low | (0x80 if at else 0)])
        if not at:
            break
    return skip + bytes([len(data)]) + data


def wait_equal(what, get, want, timeout):
    """Whether get() comes to equal want (a value, or a function read anew)."""
    value = want if callable(want) else (lambda: want)
    end_at = time.time() + timeout
    while get() != value() and time.time() < end_at:
        time.sleep(0.05)
    return get() == value()


@test(programs=["veldon"])
def network_changes_apply_only_onto_their_base_and_bad_ones_change_no_byte(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4")
        beta_real = net.board("beta", "5-8", offset=4)
        template = template_info(net, beta_real)
        beta_real.kill_relay()
        beta = FakeBoard(net, "beta", template, [5, 6, 7, 8])
        beta.publish_info()
        # A whole record of today's format version 1 is taken.
        good = make_record("BOB JONES", ["hello from beta"])
        beta.publish_node(5, beta.payload(good))
        assert wait_equal("the whole record", lambda: alpha.raw(5), good, 15), alpha.log()
        base = beta.counter
        line1 = 74  # the first line's length byte in the plain edition
        cases = [
            ("a change onto a record never sent", change(beta.instance, base + 2, base + 1, run(line1 + 1, b"X")), False),
            ("a change onto another run's record", change(beta.instance - 5, base + 2, base, run(line1 + 1, b"X")), False),
            ("a change writing past the record", change(beta.instance, base + 2, base, run(len(good) - 1, b"XY")), True),
            ("a change cut short", change(beta.instance, base + 2, base, run(line1 + 1, b"XYZ")[:-1]), True),
            ("a change giving a line longer than its field", change(beta.instance, base + 2, base, run(line1, b"\x65")), True),
        ]
        for what, payload, logs in cases:
            mark = alpha.log_mark()
            net.brokers[0].publish(node_topic("beta", 5), payload, retain=False)
            time.sleep(0.5)
            assert alpha.raw(5) == good, "%s changed node 5:\n%s" % (what, alpha.log()[mark:])
            assert alpha.proc.poll() is None, alpha.log()
            said = "dropped: a change of the record of node 5" in alpha.log()[mark:] or \
                "dropped: record of node 5 from board beta with" in alpha.log()[mark:]
            assert said == logs, "%s: logged %s:\n%s" % (what, said, alpha.log()[mark:])
        # A good change onto the record taken: exactly its bytes change.
        want = bytearray(good)
        want[line1 + 1:line1 + 6] = b"HELLO"
        beta.counter += 2
        net.brokers[0].publish(node_topic("beta", 5), change(beta.instance, beta.counter, base,
                                                             run(line1 + 1, b"HELLO")), retain=False)
        assert wait_equal("the change", lambda: alpha.raw(5), bytes(want), 15), alpha.log()
        assert "storm" not in alpha.log(), alpha.log()
    finally:
        net.close()


@test(programs=["veldon"])
def network_board_joining_after_typing_holds_every_record_byte_for_byte(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4")
        ann = alpha.door(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        for ch in "typed before beta came":
            ann.send(ch)
            time.sleep(0.05)
        beta = net.board("beta", "5-8", offset=4)
        for ch in " and while it came":
            ann.send(ch)
            time.sleep(0.05)
        assert wait_equal("alpha's node 1 on beta", lambda: beta.raw(1), lambda: alpha.raw(1), 10), \
            (alpha.record(1)["lines"], beta.record(1)["lines"])
    finally:
        net.close()


class DroppingProxy:
    """A TCP proxy before the broker that reads the relay's MQTT packets and,
    once armed, drops the next change it publishes, acknowledging it as the
    broker would: a change lost on the way."""

    def __init__(self, to_port):
        self.to_port = to_port
        self.port = free_port()
        self.armed = threading.Event()
        self.dropped = threading.Event()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", self.port))
        self.sock.listen(4)
        self.stop = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(c,), daemon=True).start()

    def serve(self, c):
        b = socket.create_connection(("127.0.0.1", self.to_port))
        buf = b""
        try:
            while not self.stop:
                r, _, _ = select.select([c, b], [], [], 0.2)
                if b in r:
                    data = b.recv(65536)
                    if not data:
                        return
                    c.sendall(data)
                if c in r:
                    data = c.recv(65536)
                    if not data:
                        return
                    buf += data
                    buf = self.forward(buf, c, b)
        except OSError:
            return
        finally:
            c.close()
            b.close()

    def forward(self, buf, c, b):
        while len(buf) >= 2:
            length, mult, i = 0, 1, 1
            while i < len(buf):
                length += (buf[i] & 0x7F) * mult
                mult *= 128
                i += 1
                if not buf[i - 1] & 0x80:
                    break
            else:
                return buf
            if len(buf) < i + length:
                return buf
            packet, buf = buf[:i + length], buf[i + length:]
            if (packet[0] >> 4) == 3 and self.armed.is_set() and not self.dropped.is_set():
                body = packet[i:]
                tlen = struct.unpack(">H", body[:2])[0]
                mid = body[2 + tlen:4 + tlen]
                props = body[4 + tlen]  # MQTT 5: a short property length
                payload = body[5 + tlen + props:]
                if payload[:5] == b"VLDR\x02":
                    self.dropped.set()
                    c.sendall(b"\x40\x02" + mid)
                    continue
            b.sendall(packet)
        return buf

    def close(self):
        self.stop = True
        self.sock.close()


@test(programs=["veldon"])
def network_change_lost_on_the_way_is_healed_by_the_next_whole_record(bindir, program):
    net = Net(bindir, program)
    proxy = None
    try:
        broker = net.broker()
        proxy = DroppingProxy(broker.port)
        alpha = net.board("alpha", "1-4", start=False)
        alpha.write_conf(BROKER="mqtt://127.0.0.1:%d" % proxy.port)
        alpha.start_relay()
        beta = net.board("beta", "5-8", offset=4)
        ann = alpha.door(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        assert wait_equal("Ann on beta", lambda: beta.raw(1), lambda: alpha.raw(1), 15)
        proxy.armed.set()
        ann.send("x")
        end_at = time.time() + 5
        while not proxy.dropped.is_set() and time.time() < end_at:
            ann.send("y")
            time.sleep(0.1)
        assert proxy.dropped.is_set(), "no change went out to drop:\n" + alpha.log()
        ann.send("z")
        typed_at = time.time()
        # Beta waits for a whole record; it comes within six seconds.
        assert wait_equal("the healed record", lambda: beta.raw(1), lambda: alpha.raw(1), 6.0), \
            (alpha.record(1)["lines"], beta.record(1)["lines"])
        print("healed %.1f s after the last key" % (time.time() - typed_at))
    finally:
        if proxy:
            proxy.close()
        net.close()
