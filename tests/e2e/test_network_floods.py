"""A board that floods: its relay broken or hostile (a client with the
board's valid credentials under the shipped ACL), it flips its state online
and offline thousands of times and sends a flood of records. Other boards'
callers see its node's slot written at most 50 times a second, the last
change always, and the relays' logs name it with a count instead of a line
per message."""

import json
import re
import time

from common import enter_pub, leave, test
from network import Net, flood, info_topic, make_record, node_payload, node_topic, shows
from test_network_security import PASSWORDS, shipped_acl


def count_bytes(node):
    """Counts what the caller's terminal gets from now on: node.got[0]."""
    node.got = [0]
    feed = node.term.feed

    def counting(data):
        node.got[0] += len(data)
        feed(data)
    node.term.feed = counting


class Hostile:
    """Board beta's name and password, spoken with a raw MQTT connection."""

    def __init__(self, net, broker):
        self.net = net
        self.broker = broker
        self.instance = int(time.time() * 1e6)
        self.beat = 0
        self.counter = 0

    def info(self, online):
        self.beat += 1
        return (info_topic("beta"), json.dumps({
            "online": online, "nodes": [5], "record": 1084, "name": "Beta BBS", "version": "1.0.0",
            "instance": self.instance, "beat": self.beat, "time": int(time.time()), "heartbeat": 10}).encode(), True)

    def record(self, lines):
        self.counter += 1
        return (node_topic("beta", 5), node_payload(make_record("MALLORY", lines), self.instance, self.counter), True)

    def send(self, messages):
        return flood(self.broker, messages, user="beta", password=PASSWORDS["beta"], client="beta-flood")


def bytes_for(node, action, done, what, settle=1.5):
    """The bytes node's terminal gets for action, until done() holds and the
    screen has been still for a while."""
    node.settle(settle)
    before = node.got[0]
    action()
    node.wait_for(done, timeout=60, what=what)
    node.settle(settle)
    return node.got[0] - before


@test(programs=["veldon"])
def a_relay_paces_and_counts_a_board_that_floods_records_and_flips(bindir, program):
    net = Net(bindir, program)
    try:
        broker = net.broker(users=PASSWORDS, acl=shipped_acl(net.network))
        broker.reader = ("admin", PASSWORDS["admin"])
        alpha = net.board("alpha", "1-4", user="alpha", password=PASSWORDS["alpha"])
        ann = alpha.door(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        count_bytes(ann)
        beta = Hostile(net, broker)
        lines = ["hello"]
        beta.send([beta.info(True), beta.record(lines)])
        ann.wait_for(lambda: shows(ann, "MALLORY") and "hello" in ann.term.text(), what="Mallory's first line")

        # What one new line of Mallory's costs Ann's terminal, then a flood
        # of a thousand records, each with a new line.
        lines = (lines + ["one line of mallory"])[-10:]
        one = bytes_for(ann, lambda: beta.send([beta.record(lines)]),
                        lambda: "one line of mallory" in ann.term.text(), "one new line")
        records = []
        for k in range(1000):
            lines = (lines + ["flood line %04d" % k])[-10:]
            records.append(beta.record(lines))
        t0 = time.time()
        flooded = bytes_for(ann, lambda: beta.send(records), lambda: "flood line 0999" in ann.term.text(),
                            "the flood's last line (the last change is always written)")
        took = time.time() - t0
        print("one line %d bytes; a flood of 1000 records %d bytes, %.1f s" % (one, flooded, took))
        # At most 50 writes a second while the flood lasts (it lasts less
        # than the time Ann waited), each no dearer than a line.
        assert flooded <= (50 * took + 5) * one * 1.5, (flooded, one, took)
        assert flooded <= 300 * one, (flooded, one)
        assert b"flood line 0999" in alpha.raw(5)

        # Flips: offline and online, 4000 times, ending online.
        mark = alpha.log_mark()
        flip = bytes_for(ann, lambda: beta.send([beta.info(False), beta.info(True)]),
                         lambda: shows(ann, "MALLORY"), "Mallory after one flip")
        flips = []
        for k in range(2000):
            flips += [beta.info(False), beta.info(True)]
        t0 = time.time()
        flipped = bytes_for(ann, lambda: beta.send(flips), lambda: shows(ann, "MALLORY"), "Mallory after the flips")
        took = time.time() - t0
        print("one flip %d bytes; 4000 flips %d bytes, %.1f s" % (flip, flipped, took))
        assert shows(ann, "MALLORY") and "flood line 0999" in ann.term.text()
        assert flipped <= max(2000, (50 * took + 5) * max(flip, one) * 1.5), (flipped, flip, took)

        # The log: ten lines a minute of beta's state, then one line that
        # names beta with the count of those left out.
        told = alpha.wait_log(r"left out of the log: \d+ more lines on the state of board beta in 60 s", since=mark,
                              timeout=90, what="beta's flapping told with a count")
        left_out = int(re.search(r"(\d+) more lines", told).group(1))
        about_beta = [line for line in alpha.log()[mark:].splitlines() if "board beta" in line]
        print("%d lines name beta; %d left out" % (len(about_beta), left_out))
        assert len(about_beta) <= 25, "\n".join(about_beta[:40])
        assert left_out >= 1000, told
        assert alpha.proc.poll() is None
        leave(ann)
        assert alpha.stop_relay() == 0, alpha.log()
    finally:
        net.close()
