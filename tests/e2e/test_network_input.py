"""What the broker hands a relay is not trusted: every bad message, sent
with mosquitto_pub as another board would, is dropped with a line in the
relay's log and leaves every byte of the pub database as it was, and the
relay goes on taking good records."""

import json
import time

from common import test
from etcd import Etcd
from network import Net, info_topic, make_record, node_payload, node_topic


def template_info(net, board):
    """The info a real relay publishes, as {key: value}."""
    raw = net.info(board.name)
    assert raw, "no info of %s" % board.name
    return json.loads(raw)


class FakeBoard:
    """Another board spoken with mosquitto_pub: its info and its records."""

    def __init__(self, net, name, template, nodes, record=None):
        self.net = net
        self.name = name
        self.info = dict(template)
        self.info.update({"online": True, "nodes": nodes, "name": "%s BBS" % name})
        if record is not None:
            self.info["record"] = record
        if "instance" in self.info and isinstance(self.info["instance"], int):
            self.info["instance"] = self.info["instance"] + 1000
        self.instance = int(time.time() * 1e6)
        self.counter = 0
        self.beat = int(self.info.get("beat", 0) or 0)

    def publish_info(self, **changes):
        self.beat += 1
        info = dict(self.info, beat=self.beat)
        info.update(changes)
        self.net.brokers[0].publish(info_topic(self.name), json.dumps(info).encode())

    def payload(self, record, counter=None):
        if counter is None:
            self.counter += 1
            counter = self.counter
        return node_payload(record, self.instance, counter)

    def publish_node(self, n, payload):
        self.net.brokers[0].publish(node_topic(self.name, n), payload)


@test(programs=["veldon"])
def bad_messages_from_the_broker_change_no_byte(bindir, program):
    bad_messages(bindir, program, seats=False)


@test(programs=["veldon"])
def bad_messages_from_the_broker_change_no_byte_with_a_seatserver(bindir, program):
    """The same with the seats kept in etcd: alpha's NODES are its claims
    there, beta's claims are put for it."""
    bad_messages(bindir, program, seats=True)


def bad_messages(bindir, program, seats):
    net = Net(bindir, program)
    etcd = Etcd().start() if seats else None
    try:
        broker = net.broker()
        extra = {"SEATSERVER": etcd.endpoints} if seats else {}
        alpha = net.board("alpha", "1-4", HEARTBEAT=2, SILENT=600, **extra)
        if seats:
            alpha.wait_log("granted lease")
        # A real second relay shows what a board's info looks like; then
        # mosquitto_pub speaks for that board.
        beta_real = net.board("beta", "5-8", offset=4)
        template = template_info(net, beta_real)
        beta_real.kill_relay()
        if seats:
            for n in (5, 6, 7, 8):
                etcd.ctl("put", "veldon/%s/seats/%d/beta" % (net.network, n), "beta")
            end_at = time.time() + 10
            while "1=alpha 2=alpha 3=alpha 4=alpha 5=beta 6=beta 7=beta 8=beta" not in alpha.run("status").stdout:
                assert time.time() < end_at, alpha.run("status").stdout + alpha.log()
                time.sleep(0.2)
        beta = FakeBoard(net, "beta", template, [5, 6, 7, 8])
        beta.publish_info()
        good = make_record("BOB JONES", ["hello from beta"])
        mark = alpha.log_mark()
        beta.publish_node(5, beta.payload(good))
        end_at = time.time() + 15
        while alpha.raw(5) != good and time.time() < end_at:
            time.sleep(0.1)
        assert alpha.raw(5) == good, "the fake board's good record was not written:\n" + alpha.log()[mark:]
        replay = beta.payload(make_record("BOB JONES", ["an older line"]), counter=beta.counter)

        def bad(n, cut=None):
            rec = bytearray(good)
            if cut:
                cut(rec)
            return bytes(rec)

        def field(offset, value):
            def change(rec):
                rec[offset] = value
            return change

        # Record offsets of the plain edition (see make_record). Colours are
        # not checked: a door writes the colours of its sysop's actions as
        # they stand, any byte.
        name_len, status_len, time_len, current, line1 = 3, 26, 68, 73, 74
        cases = [
            ("a record one byte short", 5, beta.payload(good[:-1])),
            ("a record one byte long (the notice edition's size)", 5, beta.payload(good + b"\0")),
            ("no header at all", 5, good),
            ("a header of another magic", 5, node_payload(good, beta.instance, 99, magic=b"XLDR")),
            ("a header of a format version no relay knows", 5, node_payload(good, beta.instance, 99, version=3)),
            ("a header cut short", 5, node_payload(good, beta.instance, 99)[:15]),
            ("an old copy (the counter already seen)", 5, replay),
            ("an older instance", 5, node_payload(make_record("BOB JONES", ["ghost"]), beta.instance - 10, 500)),
            ("a node beta does not claim", 9, beta.payload(good)),
            ("a node alpha claims", 1, beta.payload(good)),
            ("a node out of the pub", 10, beta.payload(good)),
            ("a current line of 11", 5, beta.payload(bad(good, field(current, 11)))),
            ("a current line of 0", 5, beta.payload(bad(good, field(current, 0)))),
            ("a current line of 255", 5, beta.payload(bad(good, field(current, 255)))),
            ("a name longer than its field", 5, beta.payload(bad(good, field(name_len, 21)))),
            ("a status longer than its field", 5, beta.payload(bad(good, field(status_len, 41)))),
            ("a time left longer than its field", 5, beta.payload(bad(good, field(time_len, 5)))),
            ("a line longer than its field", 5, beta.payload(bad(good, field(line1, 101)))),
            ("an active byte of 7", 5, beta.payload(bad(good, field(0, 7)))),
            ("a time left that is no number", 5, beta.payload(bad(good, field(time_len + 1, ord("x"))))),
            ("a sequence number of 0", 5, beta.payload(bad(good, field(1, 0)))),
            ("a record of megabytes", 5, beta.payload(good * 3000)),
        ]
        info_cases = [
            ("junk JSON", b"{not json"),
            ("JSON of another shape", b"[1, 2, 3]"),
            ("nodes as text", json.dumps(dict(beta.info, nodes="all", beat=beta.beat + 50)).encode()),
            ("nodes out of the pub", json.dumps(dict(beta.info, nodes=[5, 12], beat=beta.beat + 51)).encode()),
            ("online as text", json.dumps(dict(beta.info, online="no", beat=beta.beat + 52)).encode()),
            ("an info of megabytes", b'{"online":true,"name":"' + b"x" * (4 << 20) + b'"}'),
            ("deep nesting", b"[" * 100000 + b"]" * 100000),
        ]
        # After each bad message a good record of beta's node 8 follows on
        # the same path: once it is in alpha's file, the bad one has been
        # dealt with. Nothing but node 8 may have changed.
        size = len(good)
        sentinel = [0]

        def after(what, mark, before):
            sentinel[0] += 1
            mine = make_record("DEE WEST", ["sentinel %d" % sentinel[0]])
            beta.publish_node(8, beta.payload(mine))
            end_at = time.time() + 15
            while alpha.raw(8) != mine and time.time() < end_at:
                time.sleep(0.05)
            assert alpha.raw(8) == mine, "%s: the relay took nothing after it:\n%s" % (what, alpha.log()[mark:])
            now = alpha.db()
            changed = [n for n in range(10) if n != 8 and now[n * size:(n + 1) * size] != before[n * size:(n + 1) * size]]
            assert not changed, "%s changed nodes %s of alpha's file:\n%s" % (what, changed, alpha.log()[mark:])
            assert alpha.proc.poll() is None, "%s ended the relay:\n%s" % (what, alpha.log()[mark:])
            return "dropped" in alpha.log()[mark:]

        before = alpha.db()
        logged = []
        for what, n, payload in cases:
            mark = alpha.log_mark()
            beta.publish_node(n, payload)
            logged.append((what, after(what, mark, before)))
        for what, payload in info_cases:
            mark = alpha.log_mark()
            broker.publish(info_topic("beta"), payload)
            logged.append((what, after(what, mark, before)))
        # Each is logged, but for the relay's budget of ten lines a minute
        # for one kind of fault from one board.
        assert sum(1 for _, yes in logged if yes) >= 10, logged
        assert all(yes for _, yes in logged[:5]), logged
        # A board of another edition and a third board claiming beta's node:
        # neither's records are taken.
        gamma = FakeBoard(net, "gamma", template, [9], record=1085)
        mark = alpha.log_mark()
        gamma.publish_info()
        alpha.wait_log("gamma", since=mark, timeout=15, what="a board of the notice edition")
        gamma.publish_node(9, gamma.payload(make_record("GUS", ["other edition"], notice=True)))
        gamma.publish_node(9, gamma.payload(make_record("GUS", ["other edition"])))
        after("a board of another edition", mark, before)

        # A third board claims beta's node 6: taken from neither.
        epsilon = FakeBoard(net, "epsilon", template, [6])
        mark = alpha.log_mark()
        epsilon.publish_info()
        alpha.wait_log("6", since=mark, timeout=15, what="the conflict over node 6")
        epsilon.publish_node(6, epsilon.payload(make_record("EVE", ["mine"])))
        beta_six = make_record("DEE WEST", ["no, mine"])
        beta.publish_node(6, beta.payload(beta_six))
        if not seats:
            after("a node claimed twice", mark, before)
        else:
            # The claim on the seat server decides: beta's record, never epsilon's.
            end_at = time.time() + 15
            while alpha.raw(6) != beta_six and time.time() < end_at:
                time.sleep(0.05)
            assert alpha.raw(6) == beta_six, alpha.log()[mark:]
            before = before[:6 * size] + beta_six + before[7 * size:]
            after("a node another board claims on the seat server", mark, before)

        # Beta's info comes back whole: a new good record is taken again.
        beta.publish_info()
        newer = make_record("BOB JONES", ["hello from beta", "still here"])
        beta.publish_node(5, beta.payload(newer))
        end_at = time.time() + 15
        while alpha.raw(5) != newer and time.time() < end_at:
            time.sleep(0.1)
        assert alpha.raw(5) == newer, "the relay took no good record after the bad ones:\n" + alpha.log()
        # An empty retained message clears the topic: the node is gone.
        broker.publish(node_topic("beta", 5), b"")
        end_at = time.time() + 15
        while alpha.record(5)["active"] and time.time() < end_at:
            time.sleep(0.1)
        assert alpha.record(5)["active"] == 0
        assert alpha.stop_relay() == 0, alpha.log()
    finally:
        net.close()
        if etcd:
            etcd.close()
