"""A board's relay restarted after its clock was stepped back: its new run
must still win over the old one at every other relay, because the instance
only grows from run to run (kept in the instance file). A run that is older
all the same (its instance file lost) is told once by the relays that drop
it. The wall clock is put off for the relay through the tests' own
environment variable, as a machine that booted an hour fast would be."""

import os
import re
import subprocess
import time

from common import enter_pub, leave, test
from network import Net, meet, shows

SKEW = "VELDON_RELAY_TEST_CLOCK_SKEW"


def instance_file(board):
    return os.path.join(os.path.dirname(board.pub.db_path()), "veldon-relay.%s.%s.instance" % (board.net.network,
                                                                                           board.name))


def instance(board):
    with open(instance_file(board)) as f:
        return int(f.read())


def status_instance(board, of):
    out = board.run("status").stdout
    m = re.search(r"^board %s \(.*instance (\d+)$" % of, out, re.M)
    assert m, out
    return int(m.group(1)), out


@test(programs=["veldon"])
def a_growing_instance_lets_a_relay_restarted_with_its_clock_behind_be_taken(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4")
        beta = net.board("beta", "5-8", offset=4, start=False, HEARTBEAT=1, SILENT=5)
        # beta's machine booted an hour fast.
        beta.extra_env[SKEW] = "3600"
        beta.start_relay()
        fast = instance(beta)
        assert fast > (time.time() + 3000) * 1e6, fast
        ann, bob = meet(alpha, beta)
        leave(bob)
        ann.wait_for(lambda: not shows(ann, "BOB JONES"), timeout=15, what="Bob gone")
        assert beta.stop_relay() == 0, beta.log()

        # NTP set the clock right; the relay starts again, an hour behind its
        # last run by the clock.
        beta.extra_env[SKEW] = "0"
        beta.start_relay()
        again = instance(beta)
        assert again > fast, (again, fast)
        carl = beta.door(2, "Carl Weiss")
        enter_pub(carl, "CARL WEISS")
        carl.send("after the clock went back")
        ann.wait_for(lambda: shows(ann, "CARL WEISS") and "after the clock went back" in ann.term.text(), timeout=30,
                     what="Carl of beta's new run")
        # The broker keeps the whole record, which follows the changes
        # after a quiet second.
        end_at = time.time() + 4
        while True:
            shown, out = status_instance(alpha, "beta")
            if re.search(r"node 6: caller CARL WEISS", out) or time.time() > end_at:
                break
            time.sleep(0.5)
        assert shown == again, out
        assert re.search(r"node 6: caller CARL WEISS", out), out
        assert "another relay publishes" not in beta.log(), beta.log()

        # The instance file lost as well (a reinstalled machine) and the
        # clock an hour slow: alpha drops the run as older and says so once,
        # naming beta and the fix.
        assert beta.stop_relay() == 0, beta.log()
        ann.wait_for(lambda: not shows(ann, "CARL WEISS"), timeout=15, what="Carl gone with beta's relay")
        os.unlink(instance_file(beta))
        beta.extra_env[SKEW] = "-3600"
        mark = alpha.log_mark()
        beta.start_relay()
        assert instance(beta) < again
        line = alpha.wait_log(r"board beta: the messages of its relay's instance \d+ are dropped as older", since=mark,
                              timeout=20, what="the older run told")
        assert "restart this relay to take board beta anew" in line, line
        ann.settle(5)
        assert not shows(ann, "CARL WEISS")
        told = [x for x in alpha.log()[mark:].splitlines() if "are dropped as older" in x]
        assert len(told) == 1, told
        # The fix the line names.
        assert alpha.stop_relay() == 0, alpha.log()
        alpha.start_relay()
        ann.wait_for(lambda: shows(ann, "CARL WEISS"), timeout=30, what="Carl once alpha's relay took beta anew")
        leave(ann, carl)
    finally:
        net.close()


@test(programs=["veldon"])
def an_instance_file_the_relay_cannot_keep_is_a_start_up_error(bindir, program):
    net = Net(bindir, program)
    try:
        broker = net.broker()
        b = net.board("alpha", "1-4", start=False)
        path = instance_file(b)
        cases = [
            ("a state directory that is not there", {"STATEDIR": os.path.join(net.root, "nowhere")}, None,
             os.path.join(net.root, "nowhere", "veldon-relay.%s.alpha.instance" % net.network)),
            ("an instance file of junk", {}, b"yesterday\n", path),
            ("an instance beyond what the info keeps exact", {}, b"99999999999999999\n", path),
        ]
        base = dict(b.settings)
        for what, changes, content, named in cases:
            b.settings = dict(base)
            b.write_conf(**changes)
            if content is not None:
                with open(path, "wb") as f:
                    f.write(content)
            r = subprocess.run([b.relay_program(), b.conf], capture_output=True, text=True, timeout=20, env=b.env())
            assert r.returncode == 1, "%s: exit %s\n%s" % (what, r.returncode, r.stderr)
            assert named in r.stderr and "instance file" in r.stderr, "%s: %r" % (what, r.stderr)
            assert len(r.stderr.strip().splitlines()) <= 2, "%s: %r" % (what, r.stderr)
            if content is not None:
                with open(path, "rb") as f:
                    assert f.read() == content, what + ": the instance file was changed"
            assert not any(t.startswith("veldon/") for t in broker.retained()), what
        # STATEDIR, and the unit's StateDirectory= through $STATE_DIRECTORY.
        os.unlink(path)
        for how in ("STATEDIR", "STATE_DIRECTORY"):
            d = os.path.join(net.root, how.lower())
            os.makedirs(d)
            b.settings = dict(base)
            if how == "STATEDIR":
                b.write_conf(STATEDIR=d)
            else:
                b.write_conf()
                b.extra_env["STATE_DIRECTORY"] = d
            b.start_relay()
            kept = os.path.join(d, "veldon-relay.%s.alpha.instance" % net.network)
            assert os.path.exists(kept), how
            with open(kept) as f:
                assert int(f.read()) > (time.time() - 60) * 1e6
            assert b.stop_relay() == 0, b.log()
            assert not os.path.exists(path), how
    finally:
        net.close()
