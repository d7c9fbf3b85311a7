"""What `veldon-relay status` says of when each board was last heard: a
board online by its last heartbeat, a killed one by the will the broker
published when it lost the board, a stopped one by its goodbye."""

import re
import time

from common import test
from network import Net


def heard(status, board):
    """(online or offline, what it says of the time, seconds) from status's
    line of board."""
    m = re.search(r"^board %s \([^)]*\): (online|offline), (heartbeat|last heard) (\d+|unknown)" % board, status,
                  re.M)
    assert m, status
    return m.group(1), m.group(2), None if m.group(3) == "unknown" else int(m.group(3))


@test(programs=["veldon"])
def status_tells_how_long_ago_each_board_was_last_heard(bindir, program):
    net = Net(bindir, program)
    try:
        net.broker()
        alpha = net.board("alpha", "1-4", HEARTBEAT=2)
        beta = net.board("beta", "5-8", offset=4)
        gamma = net.board("gamma", "9")
        # Long enough that the time since the relays started stands apart
        # from the time since they were last heard.
        time.sleep(8)
        beta.kill_relay()
        assert gamma.stop_relay() == 0, gamma.log()
        r = alpha.run("status")
        assert r.returncode == 0, r.stderr
        assert heard(r.stdout, "alpha")[:2] == ("online", "heartbeat")
        assert heard(r.stdout, "alpha")[2] <= 3, r.stdout
        for board in ("beta", "gamma"):
            state, what, seconds = heard(r.stdout, board)
            assert (state, what) == ("offline", "last heard"), r.stdout
            assert seconds is not None and seconds <= 3, r.stdout
        # The age grows while nothing more is heard.
        time.sleep(4)
        later = alpha.run("status").stdout
        for board in ("beta", "gamma"):
            assert heard(later, board)[2] >= 4, later
        assert heard(later, "alpha")[2] <= 3, later
    finally:
        net.close()
