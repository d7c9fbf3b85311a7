"""The benchmark's network figures: two boards on one mosquitto on a
loopback port, a relay and one caller each (alpha's pub node 1, beta's pub
node 5). alpha's caller types; the figures are the time from a key written
on alpha's terminal to beta's screen showing it, the processor time of the
two relays per key, and the bytes per key that pass through the broker
(TCP payload as the kernel counts it on the broker's sockets, heartbeats
included), and the broker's processor time per key."""

import os
import random
import re
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from broker import Broker, end, spawn  # noqa: E402
from harness import Pub  # noqa: E402

import rig  # noqa: E402


def broker_bytes(port):
    """(bytes the broker received, bytes it sent and had acknowledged) on its
    connections at port."""
    r = subprocess.run(["ss", "-tinH", "state", "established", "( sport = :%d )" % port],
                       capture_output=True, text=True)
    got = sent = 0
    for m in re.finditer(r"bytes_received:(\d+)", r.stdout):
        got += int(m.group(1))
    for m in re.finditer(r"bytes_acked:(\d+)", r.stdout):
        sent += int(m.group(1))
    return got, sent


class NetworkPub:
    label = "network"

    def __init__(self, bindir):
        self.bindir = os.path.abspath(bindir)
        self.broker = Broker(name="bench", verbose=False).start()
        self.pubs = {"alpha": Pub(self.bindir, "veldon", key_step_limit=10),
                     "beta": Pub(self.bindir, "veldon", key_step_limit=10)}
        self.relays = {}
        for board, nodes in (("alpha", "1-4"), ("beta", "5-8")):
            pub = self.pubs[board]
            conf = os.path.join(pub.root, "relay.conf")
            with open(conf, "w") as f:
                f.write("DATABASE %s\nBROKER %s\nNETWORK bench\nBOARD %s\nNODES %s\n"
                        % (pub.db_path(), self.broker.url, board, nodes))
            log = open(os.path.join(pub.root, "relay.log"), "wb")
            self.relays[board] = spawn([os.path.join(self.bindir, "veldon-relay"), conf], stdout=log, stderr=log,
                                       stdin=subprocess.DEVNULL)
            log.close()
        self.callers = []
        for board, n in (("alpha", 1), ("beta", 5)):
            door = rig.DoorPub.__new__(rig.DoorPub)
            door.pub = self.pubs[board]
            door.bindir = self.bindir
            door.output = None
            c = door.start_node(n)
            self.callers.append(c)
            rig.wait_for([c], lambda c=c: "p   r   e   s   s" in c.term.text(), "the title on node %d" % n)
            os.write(c.fd, b" ")
            rig.wait_for(self.callers, lambda c=c: "( CALLER %d )" % c.node in c.term.row(1),
                           "the chat on node %d" % n)
        rig.wait_for(self.callers, lambda: all(len(rig.bar_rows(c)) == 2 for c in self.callers),
                       "both callers on both screens", timeout=60)
        rig.settle(self.callers, 1.0)

    def regions(self, observer):
        return rig.DoorPub.regions(self, observer)

    def relay_pids(self):
        return [p.pid for p in self.relays.values()]

    def close(self):
        for c in self.callers:
            if not c.closed:
                try:
                    os.write(c.fd, b"\x11")
                except OSError:
                    pass
        statuses = rig.stop(self.callers)
        relays = {board: end(p, signal.SIGTERM) for board, p in self.relays.items()}
        self.broker.close()
        for pub in self.pubs.values():
            pub.close()
        return statuses, relays


def measure(bindir, opts):
    """The figures, or None with a reason when there is no relay to measure."""
    if not os.path.exists(os.path.join(bindir, "veldon-relay")):
        return None, "no veldon-relay in %s" % bindir
    setup = NetworkPub(bindir)
    ended_badly = []
    try:
        rng = random.Random(2)
        typer = setup.callers[0]
        count = int(opts.network_seconds * 10)
        first_chunk = {c.node: len(c.chunks) for c in setup.callers}
        cpu0 = {p: rig.cpu_ns(p) for p in setup.relay_pids()}
        broker0 = rig.cpu_ns(setup.broker.proc.pid)
        wire0 = broker_bytes(setup.broker.port)
        t0 = rig.now_ns()
        keys = rig.typing_script(typer, t0 + 100_000_000, count, rig.KEY_GAP_NS, 0, rng)
        rig.pump(setup.callers, keys[-1].due + 1_000_000_000, keys)
        wall = (rig.now_ns() - t0) / 1e9
        cpu = {p: rig.cpu_ns(p) - cpu0[p] for p in setup.relay_pids()}
        broker_cpu = rig.cpu_ns(setup.broker.proc.pid) - broker0
        wire = [a - b for a, b in zip(broker_bytes(setup.broker.port), wire0)]
        screen = rig.screen_latencies(setup, keys, first_chunk)
        n = len(keys)
        out = {"screen": screen, "keys": n, "seconds": wall,
               "cpu_us": {board: cpu[p.pid] / 1e3 / n for board, p in setup.relays.items()},
               "broker_us": broker_cpu / 1e3 / n, "wire_in": wire[0] / n, "wire_out": wire[1] / n}
    finally:
        statuses, relays = setup.close()
        for node, status in statuses.items():
            if status != 0:
                ended_badly.append("network: the door on node %d ended with status %s" % (node, status))
        for board, status in relays.items():
            if status != 0:
                ended_badly.append("network: the relay of %s ended with status %s" % (board, status))
    out["ended_badly"] = ended_badly
    return out, None


def print_figures(res, why):
    print()
    print("network: two boards on one mosquitto on loopback, a relay and one caller each; alpha's caller types")
    if res is None:
        print("  not measured: %s" % why)
        return
    s = res["screen"]
    fmt = rig.fmt
    print("  key on alpha to beta's screen showing it (ms): median %s, 99th percentile %s, worst %s"
          " (%d keys timed, %d never shown)" % (fmt(s.get("median")), fmt(s.get("p99")), fmt(s.get("max")),
                                               s.get("n", 0), s.get("lost", 0)))
    cpu = res["cpu_us"]
    print("  relay processor time per key (us): alpha's (publishes) %.0f, beta's (writes) %.0f, both %.0f"
          % (cpu["alpha"], cpu["beta"], cpu["alpha"] + cpu["beta"]))
    print("  broker processor time per key (us): %.0f (one publish in, two out: to beta's relay and back to"
          " alpha's own)" % res["broker_us"])
    print("  bytes per key through the broker: %.0f in, %.0f out (TCP payload, heartbeats included; %d keys in %.1f s)"
          % (res["wire_in"], res["wire_out"], res["keys"], res["seconds"]))
