"""The pub across two brokers joined by a bridge, as the shipped hub example
sets one up: alpha's relay on the hub, beta's on a spoke whose bridge
reaches the hub over TLS (through a link the test can cut). Callers meet
across the bridge; a split shows the far board gone within the silent time
plus one heartbeat and heals within a minute; a record changed during the
split wins everywhere once the bridge heals."""

import os
import time

from broker import Bridge, Certificates
from common import leave, test
from harness import ROOT
from network import Net, broker_retained, meet, node_topic, shows, split_payload, window_lines
from test_network import meet_and_part, two_boards
from test_network_security import shipped_acl

HUB_USERS = {"alpha": "alpha-secret", "spoke-b": "spoke-secret", "admin": "admin-secret"}


def shipped_bridge(hub_port, certs, network, boards):
    """The shipped hub bridge block, filled in as its comments say."""
    lines = []
    with open(os.path.join(ROOT, "network", "mosquitto-hub-bridge.conf")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if "BOARD2" in line:
                continue
            line = line.replace("hub.example.org:8883", "127.0.0.1:%d" % hub_port)
            line = line.replace("/etc/mosquitto/ca_certificates/veldon-hub-ca.crt", certs.ca)
            line = line.replace("spoke-NAME", "spoke-b").replace("CHANGE-ME", HUB_USERS["spoke-b"])
            line = line.replace("NETWORK", network).replace("BOARD1", boards[0])
            lines.append(line)
    assert any(x.startswith("address 127.0.0.1:") for x in lines), lines
    return lines


def bridged(net, link=False, settings=None, both=False, boards=True, **hub_options):
    """hub (alpha's broker, with a TLS listener for bridges) and spoke
    (beta's broker, bridged up to the hub); alpha and beta with a relay
    each. link: the bridge goes through a socat link the test can cut;
    both: a bridge of the whole network both ways instead of the shipped
    example's tree (down everything, up the spoke's own boards)."""
    certs = Certificates(net.root)
    acl = shipped_acl(net.network) + ("\nuser spoke-b\ntopic read veldon/%s/#\ntopic write veldon/%s/#\n"
                                      % (net.network, net.network if both else net.network + "/beta"))
    hub = net.broker("hub", users=HUB_USERS, acl=acl, tls=certs, plain_too=True, **hub_options)
    hub.reader = ("admin", HUB_USERS["admin"])
    cut = net.link_to_port(hub.tls_port) if link else None
    spoke = net.broker("spoke", start=False)
    lines = shipped_bridge(cut.port if cut else hub.tls_port, certs, net.network, ["beta"])
    if both:
        lines = [x for x in lines if not x.startswith("topic ")] + ["topic veldon/%s/# both 1" % net.network]
    spoke.bridges = [Bridge(hub, lines=lines)]
    spoke.start()
    if not boards:
        return hub, spoke, cut
    settings = settings or {}
    alpha = net.board("alpha", "1-4", broker=hub, user="alpha", password=HUB_USERS["alpha"], **settings)
    beta = net.board("beta", "5-8", offset=4, broker=spoke, **settings)
    return hub, spoke, cut, alpha, beta


def meet_across(alpha, beta):
    return meet(alpha, beta, timeout=40, how=" across the bridge")


def first_line(node, name):
    return (window_lines(node, name) or [""])[0]


@test(programs=["veldon"])
def two_boards_meet_across_a_bridge(bindir, program):
    net = Net(bindir, program)
    try:
        hub, spoke, _ = bridged(net, boards=False)
        alpha, beta, callers = two_boards(net, hub, spoke, alpha_extra={"user": "alpha",
                                                                        "password": HUB_USERS["alpha"]})
        meet_and_part(alpha, beta, callers)
    finally:
        net.close()


@test(programs=["veldon"])
def a_silent_board_behind_a_stopped_broker_goes_and_comes_back(bindir, program):
    heartbeat, silent = 3, 9
    net = Net(bindir, program)
    try:
        hub, spoke, _, alpha, beta = bridged(net, settings={"HEARTBEAT": heartbeat, "SILENT": silent})
        ann, bob = meet_across(alpha, beta)
        ann.send("before the split")
        bob.wait_for(lambda: first_line(bob, "ANN SMITH") == "before the split", what="Ann's line")
        # alpha's broker stops: nothing of alpha reaches the spoke any more,
        # and no will either (the hub itself is gone).
        mark = beta.log_mark()
        hub.stop()
        t0 = time.time()
        bob.wait_for(lambda: not shows(bob, "ANN SMITH"), timeout=silent + heartbeat + 10, what="Ann gone on beta")
        took = time.time() - t0
        assert took <= silent + heartbeat + 2, "Ann took %.1f s to go (silent %d + heartbeat %d)" % (
            took, silent, heartbeat)
        beta.wait_log("alpha", since=mark, timeout=5, what="alpha silent")
        assert beta.record(1)["active"] == 0
        # alpha's callers lose beta too: alpha's relay cannot reach its broker.
        ann.wait_for(lambda: not shows(ann, "BOB JONES"), timeout=30, what="Bob gone on alpha")
        hub.start()
        t0 = time.time()
        for node, other in ((bob, "ANN SMITH"), (ann, "BOB JONES")):
            node.wait_for(lambda node=node, other=other: shows(node, other), timeout=70, what=other + " back")
        took = time.time() - t0
        assert took <= 60, "the two sides took %.1f s to meet again" % took
        assert first_line(bob, "ANN SMITH") == "before the split"
        ann.send(" and after")
        bob.wait_for(lambda: first_line(bob, "ANN SMITH") == "before the split and after", what="Ann's keys again")
        leave(ann, bob)
    finally:
        net.close()


@test(programs=["veldon"])
def the_newest_record_wins_when_a_split_bridge_heals(bindir, program):
    net = Net(bindir, program)
    try:
        # Both ways: as the bridge comes back each broker hands the other its
        # retained copies, the old ones too.
        hub, spoke, link, alpha, beta = bridged(net, link=True, both=True)
        ann, bob = meet_across(alpha, beta)
        ann.send("old line")
        bob.send("bob old")
        bob.wait_for(lambda: first_line(bob, "ANN SMITH") == "old line", what="Ann's old line")
        ann.wait_for(lambda: first_line(ann, "BOB JONES") == "bob old", what="Bob's old line")
        link.cut()
        # During the split both callers go on typing: each broker holds its
        # own board's new record and the other's old one.
        ann.send("\rnew line from alpha\r")
        bob.send("\rnew line from beta\r")
        ann.settle(3)
        assert "new line from alpha" not in bob.term.text()
        link.make()
        for node, name, text in ((bob, "ANN SMITH", "new line from alpha"), (ann, "BOB JONES", "new line from beta")):
            node.wait_for(lambda node=node, name=name, text=text: text in (window_lines(node, name) or []),
                          timeout=60, what="%s's newest line after the heal" % name)
        # Whatever copies the brokers swap, no screen goes back to an old
        # record, and every file and broker ends with the newest one.
        end_at = time.time() + 8
        while time.time() < end_at:
            ann.settle(0.1)
            for node, name, text in ((bob, "ANN SMITH", "new line from alpha"),
                                     (ann, "BOB JONES", "new line from beta")):
                assert text in (window_lines(node, name) or []), "an old record of %s came back:\n%s" % (
                    name, node.term.text())
        for n, owner, other in ((1, alpha, beta), (5, beta, alpha)):
            assert b"new line from" in owner.raw(n)
            assert other.raw(n) == owner.raw(n), "node %d differs between the boards" % n
            for broker in (hub, spoke):
                payload = broker_retained(broker, node_topic(owner.name, n)).get(node_topic(owner.name, n))
                assert payload is not None and split_payload(payload)[4] == owner.raw(n), (
                    "the %s broker holds an old record of node %d" % (broker.name, n))
        leave(ann, bob)
    finally:
        net.close()
