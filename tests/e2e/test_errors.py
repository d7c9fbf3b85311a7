"""The pub database's I/O error as the sysop and the caller see it: exit
code 2, one line for the sysop, never on the caller's link, also when the
caller's connection is the door's standard error too."""

import os

from common import Pub, Terminal, enter_pub, test  # noqa: F401


def break_pub_under(node, pub):
    """The database file loses its records while the caller chats."""
    enter_pub(node, "ANN SMITH")
    os.truncate(pub.db_path(), 100)
    return node.wait_exit()


@test(programs=["veldon"])
def pub_error_stays_off_a_callers_standard_error(bindir, program):
    pub = Pub(bindir, program)
    try:
        a = pub.node(3, "Ann Smith")
        assert break_pub_under(a, pub) == 2
        assert b"Pub database" not in a.term.raw, a.term.raw
        assert b"failed" not in a.term.raw
    finally:
        pub.close()


@test(programs=["veldon"])
def pub_error_goes_to_a_sysops_standard_error(bindir, program):
    pub = Pub(bindir, program)
    try:
        path = os.path.join(pub.root, "stderr.txt")
        a = pub.node(3, "Ann Smith", stderr_path=path)
        assert break_pub_under(a, pub) == 2
        with open(path, "rb") as f:
            err = f.read().decode()
        lines = err.splitlines()
        assert len(lines) == 1, repr(err)
        assert lines[0].startswith("Pub database " + pub.db_path() + ": "), err
        assert lines[0].endswith(": its size changed to 100 bytes; this edition needs 10840 bytes"), err
        assert b"Pub database" not in a.term.raw
    finally:
        pub.close()


@test(programs=["veldon"])
def local_caller_of_a_drop_file_keeps_the_error_on_standard_error(bindir, program):
    """The terminal is the sysop's console here: the error line shows under
    the statistics and again on standard error after the door has ended."""
    pub = Pub(bindir, program)
    try:
        a = pub.node(3, "Ann Smith", port="COM0:")
        a.wait_text("You have logged on LOCALLY on NODE 3")
        a.send("B\r")
        a.wait_text("p   r   e   s   s")
        a.send(" ")
        a.wait_for(lambda: pub.record(3)["active"] == 1, what="the own record")
        os.truncate(pub.db_path(), 100)
        assert a.wait_exit() == 2
        raw = bytes(a.term.raw)
        restored = raw.rfind(b"\x1b[0m\x1b[25;1H\r\n")
        assert restored >= 0, raw
        before, after = raw[:restored], raw[restored:]
        console = Terminal(25, "utf-8")
        console.feed(before)
        rows = console.rows()
        stats = rows.index("    Tries      Hits         Writes")
        shown = "".join(r.ljust(80) for r in rows[stats + 1:]).replace("  ", "")
        text = "Pub database " + pub.db_path() + ": its size changed to 100 bytes; this edition needs 10840 bytes"
        assert text in shown, rows
        line = text.encode()
        assert line in after, after
    finally:
        pub.close()


@test(programs=["veldon"])
def inetd_caller_on_all_three_never_reads_the_error(bindir, program):
    """inetd hands the door one TCP socket as standard input, output and
    error: the error line must not reach the caller through any of them."""
    import socket
    import subprocess
    from test_links import LinkNode, door_sys, listener

    pub = Pub(bindir, program)
    try:
        node = LinkNode(pub, 4)
        node.write("VELDON.CTL", "BBSTYPE DOORSYS\r\n")
        node.write("DOOR.SYS", door_sys("Ann Smith", 4))
        lsock = listener()
        client = socket.create_connection(lsock.getsockname())
        conn, _ = lsock.accept()
        lsock.close()
        env = dict(os.environ, VELDON=pub.data, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1")
        node.door = subprocess.Popen([os.path.join(pub.bindir, program)], cwd=node.dir, env=env, stdin=conn,
                                     stdout=conn, stderr=conn, start_new_session=True)
        conn.close()
        node.caller_fd = client.fileno()
        node.closers.append(client.close)
        node.wait_text("p   r   e   s   s")
        node.send(" ")
        node.wait_for(lambda: pub.record(4)["active"] == 1, what="the own record")
        os.truncate(pub.db_path(), 100)
        assert node.wait_exit() == 2
        assert b"Pub database" not in node.term.raw and b"failed" not in node.term.raw, node.term.raw
    finally:
        pub.close()
