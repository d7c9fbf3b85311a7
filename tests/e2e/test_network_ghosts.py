"""No ghosts and no lost callers: a broker restarted from an old snapshot
brings back nobody who left, a local relay restarted under idle remote
callers shows them again, and a board whose heartbeat stops while its
records still arrive is not shown gone."""

import json
import time

from common import enter_pub, leave, test
from network import Net, broker_retained, make_record, meet, node_topic, shows, split_payload
from test_network_bridge import bridged
from test_network_input import FakeBoard, template_info


def never_shows(node, name, seconds, board, n):
    """For seconds, name never shows on node's screen and node n of board
    stays inactive."""
    end_at = time.time() + seconds
    while time.time() < end_at:
        node.settle(0.2)
        assert not shows(node, name), "%s came back:\n%s" % (name, node.term.text())
        assert board.record(n)["active"] == 0, "node %d came back in %s's file" % (n, board.name)


@test(programs=["veldon"])
def a_broker_crash_with_an_old_snapshot_brings_back_no_ghost(bindir, program):
    heartbeat, silent = 2, 6
    net = Net(bindir, program)
    try:
        # alpha's broker keeps a snapshot, written only when it stops
        # cleanly; beta is behind a bridge and stays up throughout.
        hub, spoke, _, alpha, beta = bridged(net, settings={"HEARTBEAT": heartbeat, "SILENT": silent},
                                            persistence=True, autosave=3600)
        ann, bob = meet(alpha, beta)
        bob.send("in the snapshot")
        ann.wait_for(lambda: "in the snapshot" in ann.term.text(), what="Bob's line")
        # The line came as a change; the broker keeps it with the whole
        # record that follows a quiet second later.
        end_at = time.time() + 5
        while b"in the snapshot" not in (broker_retained(hub, node_topic("beta", 5)).get(node_topic("beta", 5)) or b"") \
                and time.time() < end_at:
            time.sleep(0.2)
        # The snapshot: beta online, Bob in the pub.
        hub.stop()
        with open(hub.dir + "/mosquitto.db", "rb") as f:
            assert b"in the snapshot" in f.read()
        hub.start()
        alpha.wait_own_info()
        ann.wait_for(lambda: shows(ann, "BOB JONES") and "in the snapshot" in ann.term.text(), timeout=60,
                     what="Bob after the broker's restart")
        # Bob leaves; everyone knows.
        bob.send("\x11")
        assert bob.wait_exit() == 0
        ann.wait_for(lambda: not shows(ann, "BOB JONES"), timeout=15, what="Bob gone")
        assert alpha.record(5)["active"] == 0
        # alpha's broker crashes and comes back from its old snapshot: it
        # hands out Bob's old record until the bridge is back, and then
        # pushes it to the spoke too.
        hub.kill()
        hub.start()
        alpha.wait_own_info()
        never_shows(ann, "BOB JONES", 10 + silent + heartbeat, alpha, 5)
        assert beta.record(5)["active"] == 0
        for broker in (hub, spoke):
            payload = broker_retained(broker, node_topic("beta", 5)).get(node_topic("beta", 5))
            assert payload is not None and split_payload(payload)[4][0] == 0, (
                "the %s broker still holds Bob's old record" % broker.name)
        assert beta.stop_relay() == 0, beta.log()
        assert alpha.stop_relay() == 0, alpha.log()
    finally:
        net.close()


@test(programs=["veldon"])
def idle_remote_callers_show_again_after_the_local_relay_restarts(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4")
        beta = net.board("beta", "5-8", offset=4)
        ann, bob = meet(alpha, beta)
        bob.send("idle from now on")
        ann.wait_for(lambda: "idle from now on" in ann.term.text(), what="Bob's line")
        # A second relay for alpha on this machine is refused.
        second = alpha.run(timeout=20)
        assert second.returncode != 0 and second.stderr.strip(), "a second relay for alpha ran:\n" + second.stderr
        assert alpha.proc.poll() is None
        # alpha's relay is killed: its locks go with it, Bob's record stays
        # as it was, and Ann's door shows him gone at its ten-second look.
        # Then alpha's relay stops cleanly (it writes the other boards'
        # slots inactive first). Either way, back again, it writes Bob's
        # record again and holds his node's lock: Ann's door shows Bob
        # again at its next look though he typed nothing.
        for how in ("killed", "stopped"):
            if how == "killed":
                alpha.kill_relay()
                assert alpha.record(5)["active"] == 1
            else:
                assert alpha.stop_relay() == 0, alpha.log()
            ann.wait_for(lambda: not shows(ann, "BOB JONES"), timeout=15, what="Bob gone with alpha's relay " + how)
            alpha.start_relay()
            t0 = time.time()
            ann.wait_for(lambda: shows(ann, "BOB JONES"), timeout=20, what="idle Bob shown again (relay %s)" % how)
            took = time.time() - t0
            assert took <= 10 + 3, "idle Bob took %.1f s to show again after the relay was %s" % (took, how)
            assert "idle from now on" in ann.term.text()
        leave(ann, bob)
    finally:
        net.close()


@test(programs=["veldon"])
def a_board_whose_records_arrive_is_not_silent_without_its_heartbeat(bindir, program):
    heartbeat, silent = 2, 6
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4", HEARTBEAT=heartbeat, SILENT=silent)
        real = net.board("beta", "5-8", offset=4)
        template = template_info(net, real)
        real.kill_relay()
        ann = alpha.door(1, "Ann Smith")
        enter_pub(ann, "ANN SMITH")
        # beta's info once, then only records, one every second and a half.
        beta = FakeBoard(net, "beta", template, [5, 6, 7, 8])
        beta.info["heartbeat"] = heartbeat
        beta.publish_info()
        lines = []
        end_at = time.time() + 3 * (silent + heartbeat)
        next_record = 0
        k = 0
        while time.time() < end_at:
            if time.time() >= next_record:
                k += 1
                lines = (lines + ["line %d" % k])[-10:]
                beta.publish_node(5, beta.payload(make_record("BOB JONES", lines, sequence=k)))
                next_record = time.time() + 1.5
            ann.settle(0.2)
            if k >= 3:
                assert shows(ann, "BOB JONES"), "Bob shown gone while his records arrive:\n" + ann.term.text()
                assert alpha.record(5)["active"] == 1
        assert "line %d" % k in ann.term.text()
        assert "fell silent" not in alpha.log(), alpha.log()
        # Nothing at all: now beta is silent.
        t0 = time.time()
        ann.wait_for(lambda: not shows(ann, "BOB JONES"), timeout=silent + heartbeat + 10, what="silent beta gone")
        assert time.time() - t0 <= silent + heartbeat + 2
        assert alpha.record(5)["active"] == 0
        # Its next heartbeat brings Bob back with his retained record.
        beta.publish_info()
        ann.wait_for(lambda: shows(ann, "BOB JONES"), timeout=15, what="Bob back with beta's heartbeat")
        assert "line %d" % k in ann.term.text()
        leave(ann)
    finally:
        net.close()


@test(programs=["veldon"])
def a_stopped_board_leaves_offline_and_a_retired_one_leaves_nothing(bindir, program):
    net = Net(bindir, program)
    try:
        broker = net.broker()
        alpha = net.board("alpha", "1-4")
        beta = net.board("beta", "5-8", offset=4)
        ann, bob = meet(alpha, beta)
        bob.send("still typing")
        ann.wait_for(lambda: "still typing" in ann.term.text(), what="Bob's line")
        # A clean stop: beta's board offline and its nodes inactive on the
        # broker before the relay goes, so a newcomer sees nobody of beta.
        assert beta.stop_relay() == 0, beta.log()
        info = json.loads(net.info("beta"))
        assert info["online"] is False, info
        payload = broker.retained(node_topic("beta", 5)).get(node_topic("beta", 5))
        assert payload is not None and split_payload(payload)[4][0] == 0, "Bob's record left active"
        ann.wait_for(lambda: not shows(ann, "BOB JONES"), timeout=15, what="Bob gone with beta")
        # The relay's file of another board's nodes went inactive too.
        assert beta.record(1)["active"] == 0
        # Retired: none of beta's topics stay on the broker.
        r = beta.run("retire")
        assert r.returncode == 0, r.stdout + r.stderr
        left = [t for t in broker.retained() if t.startswith("veldon/%s/beta" % net.network)]
        assert not left, left
        status = alpha.run("status").stdout
        assert "board beta" not in status, status
        assert "board alpha" in status
        # Retiring a board whose relay runs is refused.
        r = alpha.run("retire")
        assert r.returncode == 3, r.stdout + r.stderr
        assert json.loads(net.info("alpha"))["online"] is True
        leave(ann, bob)
    finally:
        net.close()


@test(programs=["veldon"])
def a_relay_never_blinks_out_a_board_that_beats_slower_than_its_silence(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4", HEARTBEAT=2, SILENT=5)
        beta = net.board("beta", "5-8", offset=4, HEARTBEAT=8, SILENT=20)
        ann, bob = meet(alpha, beta)
        bob.send("idle from here")
        ann.wait_for(lambda: "idle from here" in ann.term.text(), what="Bob's line")
        end_at = time.time() + 25
        while time.time() < end_at:
            ann.settle(0.2)
            assert shows(ann, "BOB JONES"), "Bob blinked out between beta's heartbeats:\n" + ann.term.text()
        told = [x for x in alpha.log().splitlines() if "board beta beats every 8 s" in x]
        assert len(told) == 1, alpha.log()
        assert "only after 16 s" in told[0], told
        assert "fell silent" not in alpha.log(), alpha.log()
        leave(ann, bob)
    finally:
        net.close()
