"""What the end-to-end test files share: the test list and the steps every
scenario takes (entering the pub, leaving it, comparing screens)."""

from harness import Pub, Terminal  # noqa: F401

TESTS = []


def test(fn=None, programs=None):
    """Registers a scenario; programs limits it to some of the four builds."""
    def register(f):
        f.programs = programs
        TESTS.append(f)
        return f
    return register(fn) if fn is not None else register


def enter_pub(node, name):
    node.wait_text("p   r   e   s   s")
    node.send(" ")
    node.wait_for(lambda: ("( %s )" % name) in node.term.row(1), what="own window of " + name)


def window_row(k, windows):
    heights = [10, 10, 7, 5, 3, 3, 2, 2, 1, 1]
    return (heights[windows - 1] + 1) * k + 1


def leave(*nodes):
    """Each caller presses Ctrl-Q; every door ends with exit code 0."""
    for node in nodes:
        node.send("\x11")
    for node in nodes:
        assert node.wait_exit() == 0


def assert_same_rows(node):
    """The caller's terminal and the kit's local screen show the same 24 rows,
    cell for cell in character, colour, brightness and blink."""
    node.settle(0.6)
    caller = node.term.rows()
    local = node.console.rows()[:24]
    diff = [(i + 1, c, l) for i, (c, l) in enumerate(zip(caller, local)) if c != l]
    assert not diff, "caller and local screens differ:\n" + "\n".join(
        "row %d\n  caller: %r\n  local:  %r" % d for d in diff)
    for n in range(1, 25):
        for x, (c, l) in enumerate(zip(node.term.cells(n), node.console.cells(n))):
            assert c == l, "row %d column %d: caller %r, local %r\n%s" % (n, x + 1, c, l, node.term.text())


def ann_and_bob(pub, stderr_paths=(None, None)):
    """Ann on node 1 and Bob on node 2 enter the pub; each sees the other's
    window. stderr_paths: where each door's standard error goes."""
    ann = pub.node(1, "Ann Smith", stderr_path=stderr_paths[0])
    enter_pub(ann, "ANN SMITH")
    bob = pub.node(2, "Bob Jones", stderr_path=stderr_paths[1])
    enter_pub(bob, "BOB JONES")
    ann.wait_for(lambda: "( BOB JONES )" in ann.term.row(window_row(1, 2)), what="Bob's window")
    bob.wait_for(lambda: "( ANN SMITH )" in bob.term.row(window_row(1, 2)), what="Ann's window")
    return ann, bob


def carrier_lost(pub, node):
    """The caller's side of a link node goes away: the door ends with exit
    code 0 and its record is left inactive."""
    node.hang_up()
    assert node.wait_exit() == 0
    assert pub.record(node.n)["active"] == 0
