"""Faults the door must survive: a caller who stops reading, a killed door,
a flood of pasted keys, a pub database replaced under running doors,
damaged drop files and two doors on one node."""

import fcntl
import os
import select
import shutil
import signal
import struct
import termios
import time

from common import Pub, ann_and_bob, enter_pub, leave, test, window_row  # noqa: F401


def paste(node, data, others=()):
    """Writes data into a caller's terminal as fast as it takes it, reading
    the screens of the node and the others meanwhile (a door that cannot
    write cannot read either)."""
    if isinstance(data, str):
        data = data.encode("cp437")
    fd = node.child.child_fd
    at = 0
    while at < len(data):
        _, writable, _ = select.select([], [fd], [], 0.05)
        if writable:
            at += os.write(fd, data[at:at + 512])
        node.pump(0)
        for other in others:
            other.pump(0)


def unread_bytes(node):
    return struct.unpack("i", fcntl.ioctl(node.child.child_fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def stop_reading(node):
    """The caller's terminal no longer takes the door's output."""
    node.pump = lambda timeout=0.05: None


def wait_dead(node, timeout):
    """Waits for the door to end without reading its terminal; its exit code."""
    end = time.time() + timeout
    while node.child.isalive():
        if time.time() > end:
            raise AssertionError("node %d did not end within %.0f seconds" % (node.n, timeout))
        time.sleep(0.05)
    return node.child.exitstatus if node.child.exitstatus is not None else -node.child.signalstatus


@test
def sigterm_leaves_its_ending_on_the_callers_screen_and_the_local_one(bindir, program):
    """The exit handler clears both screens for its statistics; the ending's
    text still stands on each once the door has ended."""
    pub = Pub(bindir, program)
    try:
        ann = pub.node(1, "Ann Smith", console=True)
        enter_pub(ann, "ANN SMITH")
        ann.wait_for(lambda: "( ANN SMITH )" in ann.console.text(), what="the chat on the local screen")
        ann.child.kill(signal.SIGTERM)
        assert ann.wait_exit() == 0
        assert "The door is being stopped, returning you to the BBS." in ann.term.text(), ann.term.text()
        local = ann.console.text()
        assert "The door was stopped by the system, returning to BBS." in local, local
        assert "The following information is for debugging purposes of Beta" in local, local
        assert "( ANN SMITH )" not in local and "( ANN SMITH )" not in ann.term.text()
    finally:
        pub.close()


@test
def stalled_caller_still_ends_on_sigterm(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann, bob = ann_and_bob(pub)
        stop_reading(ann)
        paste(bob, "".join("line %03d %s\r" % (i, "x" * 50) for i in range(300)))
        # Ann's terminal holds all it can: her door is stuck writing to it.
        last, since = -1, time.time()
        while time.time() - since < 1.0:
            n = unread_bytes(ann)
            if n != last:
                last, since = n, time.time()
            bob.pump(0.05)
        assert last >= 4000, "Ann's terminal holds only %d bytes" % last
        started = time.time()
        ann.child.kill(signal.SIGTERM)
        code = wait_dead(ann, 15)
        took = time.time() - started
        assert code == 0, code
        # The exit handler's 5-second pause and the 3 seconds given to a
        # stalled caller, with room for a loaded machine; unbounded, the
        # door would never end.
        assert took < 12, "the stalled door took %.1f seconds to end" % took
        assert pub.record(1)["active"] == 0
        bob.wait_for(lambda: "ANN SMITH" not in bob.term.text(), what="Ann gone from Bob's screen")
        leave(bob)
    finally:
        pub.close()


@test
def a_long_paste_arrives_whole(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann, bob = ann_and_bob(pub)
        lines = ["p%04d %s" % (i, "abcdefghij" * 5) for i in range(360)]
        text = "".join(line + "\r" for line in lines)
        assert len(text) > 20000
        paste(ann, text, others=[bob])
        # Ann's window on Bob's screen: her last nine lines in order, then the
        # empty line she is typing.
        first = window_row(1, 2) + 1
        want = lines[-9:]
        bob.wait_for(lambda: [bob.term.row(first + i) for i in range(9)] == want, timeout=60,
                     what="Ann's last lines on Bob's screen")
        assert bob.term.row(first + 9) == ""
        r = pub.record(1)
        committed = [r["lines"][(r["current_line"] - 2 - i) % 10] for i in range(9)]
        assert committed[::-1] == want, committed
        leave(ann, bob)
    finally:
        pub.close()


@test
def a_killed_doors_record_is_marked_and_repaired(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann, bob = ann_and_bob(pub)
        bob.child.kill(signal.SIGKILL)
        wait_dead(bob, 10)
        out = pub.tool(["show", pub.data]).stdout
        rows = {int(l.split()[1]): l for l in out.splitlines() if l.startswith("node ")}
        assert rows[2].endswith("(dead: no door holds its lock)"), out
        assert "dead" not in rows[1], out
        r = pub.tool(["repair", pub.data])
        assert r.stdout.splitlines()[0] == "node 2: no door held its lock; its record is now inactive", r.stdout
        assert pub.record(2)["active"] == 0 and pub.record(1)["active"] == 1
        ann.wait_for(lambda: "BOB JONES" not in ann.term.text(), timeout=12, what="Bob's window gone")
        leave(ann)
    finally:
        pub.close()


@test
def a_killed_doors_node_takes_a_new_caller_and_refuses_a_second_door(bindir, program):
    pub = Pub(bindir, program)
    try:
        ann, bob = ann_and_bob(pub)
        bob.child.kill(signal.SIGKILL)
        wait_dead(bob, 10)
        # Nobody repairs the record: the others' ten-second look finds the
        # free lock.
        assert pub.record(2)["active"] == 1
        ann.wait_for(lambda: "BOB JONES" not in ann.term.text(), timeout=15, what="Bob's window gone")
        cy = pub.node(2, "Cy Young")
        enter_pub(cy, "CY YOUNG")
        ann.wait_for(lambda: "( CY YOUNG )" in ann.term.row(window_row(1, 2)), what="Cy's window")
        assert "BOB JONES" not in ann.term.text()
        dan = pub.node(2, "Dan Brown")
        dan.wait_text("p   r   e   s   s")
        dan.send(" ")
        assert dan.wait_exit() == 4
        # The caller reads why on the screen the door leaves.
        assert "Another door is running on node 2 of the pub. Returning to the BBS." in dan.term.text(), \
            dan.term.text()
        # The refused door wrote nothing: Cy is still the caller on node 2.
        assert pub.record(2)["active"] == 1
        cy.send("still here\r")
        ann.wait_for(lambda: any(r.startswith("still here") for r in ann.term.rows()), what="Cy's line")
        leave(ann, cy)
    finally:
        pub.close()


@test(programs=["veldon"])
def a_junk_drop_file_is_a_start_up_error(bindir, program):
    """A damaged DOOR.SYS must not become the local logon on the caller's
    line: the sysop reads the error naming the file, the caller nothing of
    a logon, and the door ends with exit code 1."""
    import pexpect

    pub = Pub(bindir, program)
    try:
        d = os.path.join(pub.root, "junk")
        os.makedirs(d)
        with open(os.path.join(d, "VELDON.CTL"), "w") as f:
            f.write("BBSTYPE DOORSYS\r\nSTATUS ON\r\n")
        with open(os.path.join(d, "DOOR.SYS"), "wb") as f:
            f.write(b"\x8f\x12 line noise \x01\r\n" * 3)
        err_path = os.path.join(pub.root, "junk-stderr.txt")
        env = dict(os.environ, VELDON=pub.data, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1")
        child = pexpect.spawn("/bin/sh", ["-c", 'exec "$0" 2>"%s"' % err_path, os.path.join(pub.bindir, program)],
                              cwd=d, env=env, dimensions=(24, 80), echo=False)
        seen = b""
        try:
            while True:
                seen += child.read_nonblocking(65536, timeout=15)
        except pexpect.EOF:
            pass
        child.close()
        assert child.exitstatus == 1, (child.exitstatus, seen)
        with open(err_path, "rb") as f:
            err = f.read().decode("cp437")
        assert "ERROR: DOOR.SYS names no caller" in err, err
        for text in (b"Local Logon", b"Please enter your name", b"names no caller"):
            assert text not in seen, seen
    finally:
        pub.close()


def chat_line(speaker, text, listeners):
    """The speaker sends a line; every listener's screen shows it."""
    speaker.send(text + "\r")
    for other in listeners:
        other.wait_for(lambda: any(r.startswith(text) for r in other.term.rows()),
                       what="%r from node %d" % (text, speaker.n))


@test
def a_pub_renamed_over_the_live_one_joins_old_and_new_callers(bindir, program):
    pub = Pub(bindir, program)
    try:
        names = ["Ann Smith", "Bob Jones", "Cy Young"]
        old = [pub.node(k + 1, name) for k, name in enumerate(names)]
        for node, name in zip(old, names):
            enter_pub(node, name.upper())
        old[0].wait_for(lambda: "( CY YOUNG )" in old[0].term.row(window_row(2, 3)), what="Cy's window")
        chat_line(old[0], "before the swap", old[1:])
        fresh = os.path.join(pub.root, "fresh") + "/"
        os.makedirs(fresh)
        pub.tool(["create"] + (["--notice"] if program == "veldon-ra-notice" else []) + [fresh])
        os.rename(os.path.join(fresh, "VELDONDB.ASE"), pub.db_path())
        # The running doors take the new file over and publish themselves there.
        old[0].wait_for(lambda: all(pub.record(k + 1)["active"] == 1 for k in range(3)), what="records in the new pub")
        dan = pub.node(4, "Dan Brown")
        enter_pub(dan, "DAN BROWN")
        for node in old:
            node.wait_for(lambda: "( DAN BROWN )" in node.term.text(), what="Dan's window on node %d" % node.n)
        dan.wait_for(lambda: all(("( %s )" % name.upper()) in dan.term.text() for name in names),
                     what="the old callers' windows on Dan's screen")
        chat_line(dan, "hello from the new pub", old)
        chat_line(old[2], "welcome Dan", [dan] + old[:2])
        leave(*old, dan)
        assert all(pub.record(k)["active"] == 0 for k in range(1, 5))
    finally:
        pub.close()


@test
def a_pub_deleted_or_spoiled_under_running_doors_is_the_database_error(bindir, program):
    cases = [
        ("deleted", None, "was deleted or renamed while the door ran"),
        ("renamed over by a file of another size", b"\0" * 100, "was replaced by a file of 100 bytes"),
    ]
    for what, content, message in cases:
        pub = Pub(bindir, program)
        try:
            errs = [os.path.join(pub.root, "stderr%d.txt" % n) for n in (1, 2)]
            ann, bob = ann_and_bob(pub, stderr_paths=errs)
            if content is None:
                os.unlink(pub.db_path())
            else:
                spoiled = os.path.join(pub.root, "spoiled")
                with open(spoiled, "wb") as f:
                    f.write(content)
                os.rename(spoiled, pub.db_path())
            for node, err in zip((ann, bob), errs):
                assert node.wait_exit() == 2, what
                with open(err, "rb") as f:
                    text = f.read().decode("cp437")
                assert ("Pub database %s %s" % (pub.db_path(), message)) in text, (what, text)
            # Nothing of the doors' records went into what now stands at the path.
            if content is None:
                assert not os.path.exists(pub.db_path()), what
            else:
                with open(pub.db_path(), "rb") as f:
                    assert f.read() == content, what
        finally:
            pub.close()


@test(programs=["veldon", "veldon-ra-notice"])
def a_data_directory_made_anew_under_running_doors_joins_old_and_new_callers(bindir, program):
    """The sysop renames the data directory away and makes it anew with a new
    pub (no entry of the pub's name comes or goes in the directory the doors
    watch): within the ten-second look the running doors are in the new pub,
    where a newcomer meets them."""
    pub = Pub(bindir, program)
    try:
        ann, bob = ann_and_bob(pub)
        chat_line(ann, "before the move", [bob])
        old = pub.data.rstrip("/") + ".old"
        os.rename(pub.data, old)
        shutil.copytree(old, pub.data, ignore=shutil.ignore_patterns("VELDONDB.ASE"))
        pub.tool(["create"] + (["--notice"] if program == "veldon-ra-notice" else []) + [pub.data])
        ann.wait_for(lambda: all(pub.record(n)["active"] == 1 for n in (1, 2)), timeout=25,
                     what="Ann's and Bob's records in the new pub")
        cat = pub.node(3, "Cat Stevens")
        enter_pub(cat, "CAT STEVENS")
        for node in (ann, bob):
            node.wait_for(lambda: "( CAT STEVENS )" in node.term.text(), what="Cat's window on node %d" % node.n)
        cat.wait_for(lambda: "( ANN SMITH )" in cat.term.text() and "( BOB JONES )" in cat.term.text(),
                     what="the old callers' windows on Cat's screen")
        chat_line(cat, "hello from the new pub", [ann, bob])
        chat_line(bob, "welcome Cat", [ann, cat])
        leave(ann, bob, cat)
        assert all(pub.record(n)["active"] == 0 for n in (1, 2, 3))
    finally:
        pub.close()
