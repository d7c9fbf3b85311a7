"""The benchmark's network figures: two boards on one mosquitto on a
loopback port, a relay and one caller each (alpha's pub node 1, beta's pub
node 5). alpha's caller types; the figures are the time from a key written
on alpha's terminal to beta's screen showing it, the processor time of the
two relays per key, and the bytes per key that pass through the broker
(TCP payload as the kernel counts it on the broker's sockets, heartbeats
included), and the broker's processor time per key. Each relay reaches the
broker through a proxy that counts the bytes of its link each way: from
the typing board to the broker, from the broker to the other board. A
second run delays the bytes of alpha's link 200 ms each way, a slow line
at the typing board's end."""

import os
import collections
import random
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from broker import Broker, end, spawn  # noqa: E402
from etcd import Etcd  # noqa: E402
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


class Proxy:
    """A TCP proxy on a free loopback port before the broker: it counts the
    bytes of every connection each way and holds each chunk delay seconds
    before passing it on."""

    def __init__(self, to_port, delay):
        self.to_port = to_port
        self.delay = delay
        self.up = self.down = 0   # relay to broker, broker to relay
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.stop = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stop:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            b = socket.create_connection(("127.0.0.1", self.to_port))
            b.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._pass, args=(c, b, "up"), daemon=True).start()
            threading.Thread(target=self._pass, args=(b, c, "down"), daemon=True).start()

    def _pass(self, src, dst, way):
        held = collections.deque()
        cond = threading.Condition()
        done = []

        def sender():
            while True:
                with cond:
                    while not held and not done:
                        cond.wait()
                    if not held:
                        return
                    due, data = held.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                try:
                    dst.sendall(data)
                except OSError:
                    return
        t = threading.Thread(target=sender, daemon=True)
        t.start()
        try:
            while not self.stop:
                r, _, _ = select.select([src], [], [], 0.2)
                if not r:
                    continue
                data = src.recv(65536)
                if not data:
                    break
                with self.lock:
                    setattr(self, way, getattr(self, way) + len(data))
                with cond:
                    held.append((time.monotonic() + self.delay, data))
                    cond.notify()
        except OSError:
            pass
        with cond:
            done.append(True)
            cond.notify()
        t.join(5)
        for s_ in (src, dst):
            try:
                s_.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def counts(self):
        with self.lock:
            return self.up, self.down

    def close(self):
        self.stop = True
        self.sock.close()


class NetworkPub:
    label = "network"

    def __init__(self, bindir, delay=0.0, seats=False):
        self.bindir = os.path.abspath(bindir)
        # With seats: one etcd member keeps the claims, the NODES below are
        # claims there and every relay takes records by them. seats "any":
        # seats at entry, NODES ANY and each door asking its relay for one.
        self.etcd = Etcd().start() if seats else None
        self.broker = Broker(name="bench", verbose=False).start()
        # The typing board is the one at the end of a slow line.
        self.proxies = {"alpha": Proxy(self.broker.port, delay), "beta": Proxy(self.broker.port, 0.0)}
        self.pubs = {"alpha": Pub(self.bindir, "veldon", key_step_limit=10),
                     "beta": Pub(self.bindir, "veldon", key_step_limit=10)}
        self.relays = {}
        for board, nodes in (("alpha", "1-4"), ("beta", "5-8")):
            nodes = "ANY" if seats == "any" else nodes
            pub = self.pubs[board]
            conf = os.path.join(pub.root, "relay.conf")
            with open(conf, "w") as f:
                f.write("DATABASE %s\nBROKER %s\nNETWORK bench\nBOARD %s\nNODES %s\n"
                        % (pub.db_path(), "mqtt://127.0.0.1:%d" % self.proxies[board].port, board, nodes))
                if self.etcd:
                    f.write("SEATSERVER %s\n" % self.etcd.endpoints)
            log = open(os.path.join(pub.root, "relay.log"), "wb")
            self.relays[board] = spawn([os.path.join(self.bindir, "veldon-relay"), conf], stdout=log, stderr=log,
                                       stdin=subprocess.DEVNULL)
            log.close()
        if seats == "any":
            # The doors ask once the relays hold their leases.
            for board, pub in self.pubs.items():
                rig.wait_for([], lambda pub=pub: b"granted lease" in open(os.path.join(pub.root, "relay.log"),
                                                                           "rb").read(),
                             "the seats' lease of %s" % board)
        self.callers = []
        for board, n in (("alpha", 1), ("beta", 5)):
            door = rig.DoorPub.__new__(rig.DoorPub)
            door.pub = self.pubs[board]
            door.bindir = self.bindir
            door.output = None
            # Caller 5 of beta, whatever seat it is given (the windows go by name).
            c = door.start_node(n, "NODEOFFSET ANY\r\n" if seats == "any" else None)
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
        if self.etcd:
            self.etcd.close()
        for p in self.proxies.values():
            p.close()
        for pub in self.pubs.values():
            pub.close()
        return statuses, relays


def measure(bindir, opts, delay=0.0, seats=False):
    """The figures, or None with a reason when there is no relay to measure."""
    if not os.path.exists(os.path.join(bindir, "veldon-relay")):
        return None, "no veldon-relay in %s" % bindir
    setup = NetworkPub(bindir, delay, seats)
    ended_badly = []
    try:
        rng = random.Random(2)
        typer = setup.callers[0]
        count = int(opts.network_seconds * 10)
        first_chunk = {c.node: len(c.chunks) for c in setup.callers}
        cpu0 = {p: rig.cpu_ns(p) for p in setup.relay_pids()}
        broker0 = rig.cpu_ns(setup.broker.proc.pid)
        wire0 = broker_bytes(setup.broker.port)
        alpha0, beta0 = setup.proxies["alpha"].counts(), setup.proxies["beta"].counts()
        t0 = rig.now_ns()
        keys = rig.typing_script(typer, t0 + 100_000_000, count, rig.KEY_GAP_NS, 0, rng)
        rig.pump(setup.callers, keys[-1].due + 1_000_000_000, keys)
        wall = (rig.now_ns() - t0) / 1e9
        cpu = {p: rig.cpu_ns(p) - cpu0[p] for p in setup.relay_pids()}
        broker_cpu = rig.cpu_ns(setup.broker.proc.pid) - broker0
        wire = [a - b for a, b in zip(broker_bytes(setup.broker.port), wire0)]
        alpha_up = setup.proxies["alpha"].counts()[0] - alpha0[0]
        beta_down = setup.proxies["beta"].counts()[1] - beta0[1]
        screen = rig.screen_latencies(setup, keys, first_chunk)
        n = len(keys)
        out = {"screen": screen, "keys": n, "seconds": wall,
               "cpu_us": {board: cpu[p.pid] / 1e3 / n for board, p in setup.relays.items()},
               "broker_us": broker_cpu / 1e3 / n, "wire_in": wire[0] / n, "wire_out": wire[1] / n,
               "alpha_up": alpha_up / n, "beta_down": beta_down / n, "delay": delay, "seats": seats}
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
    if res is not None and res.get("seats") == "any":
        print("network with seats at entry (NODES ANY, one etcd member on loopback; each door asks its relay for a"
              " seat):")
    elif res is not None and res.get("seats"):
        print("network with the seats kept in etcd (one member on loopback; each board's NODES are its claims there):")
    elif res is not None and res.get("delay"):
        print("network with alpha's link delayed %.0f ms each way (a proxy before its relay):" % (res["delay"] * 1000))
    else:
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
    print("  bytes per key on the links: %.0f from alpha (typing) to the broker, %.0f from the broker to beta"
          " (heartbeats included; target 100 or less each way)" % (res["alpha_up"], res["beta_down"]))
