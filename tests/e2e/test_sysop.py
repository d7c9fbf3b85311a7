"""What the sysop is told when a door ends without a chat: one line naming
the path and the fix, on standard error (never the caller's) and in the
log; the caller's texts and the exit codes stay as they are."""

import os
import select

from common import Pub, enter_pub, test  # noqa: F401

NOBODY = 65534


def open_to_nobody(pub):
    """The pub's directories and files readable by every user; nothing of it writable but by root."""
    for top, dirs, files in os.walk(pub.root):
        os.chmod(top, 0o755)
        for f in files:
            os.chmod(os.path.join(top, f), 0o644)


def as_nobody_with_stderr(fifo):
    """In the door's process: standard error becomes root's FIFO, then the ids nobody's."""
    def run():
        fd = os.open(fifo, os.O_WRONLY)
        os.dup2(fd, 2)
        os.close(fd)
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)
    return run


def read_all(fd):
    out = b""
    while select.select([fd], [], [], 0)[0]:
        chunk = os.read(fd, 65536)
        if not chunk:
            break
        out += chunk
    return out


@test(programs=["veldon"])
def error_line_reaches_a_stderr_that_another_user_owns(bindir, program):
    """A node's door runs as another user than the one that made its
    standard error (a FIFO of root's, mode 600, which nobody may not reopen): the
    pub database it may not write is still told there."""
    if os.geteuid() != 0:
        print("skipped: needs root to run the door as nobody")
        return
    pub = Pub(bindir, program)
    fifo = os.path.join(pub.root, "stderr.fifo")
    os.mkfifo(fifo, 0o600)
    r = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        open_to_nobody(pub)
        os.chmod(fifo, 0o600)
        a = pub.node(3, "Ann Smith", preexec=as_nobody_with_stderr(fifo))
        a.wait_text("p   r   e   s   s")
        a.send(" ")
        assert a.wait_exit() == 2
        err = read_all(r).decode()
        db = pub.db_path()
        # The fix: the nodes' group (the file's is root's, so the guide's bbs), mode 660, nobody in the group.
        assert err == ("Pub database %s cannot be opened for writing: Permission denied; give it the nodes' group "
                       "and mode 660 (chgrp bbs %s && chmod 660 %s) and put user nobody in that group "
                       "(usermod -aG bbs nobody)\n" % (db, db, db)), repr(err)
        assert b"Pub database" not in a.term.raw
    finally:
        os.close(r)
        pub.close()


@test()
def help_and_version_read_no_file(bindir, program):
    """--help and --version answer with exit code 0 in a node directory whose
    control and drop files would start a door: none of the door's files is
    opened or even looked at (strace)."""
    import subprocess
    pub = Pub(bindir, program)
    try:
        node = os.path.join(pub.root, "node1")
        os.makedirs(node)
        for name, text in (("VELDON.CTL", "BBSTYPE DOORSYS\r\n"), ("DOOR.SYS", "COM1:\r\n")):
            with open(os.path.join(node, name), "w") as f:
                f.write(text)
        # The leak checker cannot run under ptrace.
        env = dict(os.environ, VELDON=pub.data, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
        for switch, first in (("--help", "usage: %s [node]" % program),
                              ("--version", "%s (VeLDoN Pub Chat) 1.0.0" % program)):
            trace = os.path.join(pub.root, "trace" + switch)
            r = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=%file",
                                os.path.join(pub.bindir, program), switch], cwd=node, env=env,
                               capture_output=True, text=True, timeout=30)
            assert r.returncode == 0, (switch, r.returncode, r.stderr)
            assert r.stdout.startswith(first), (switch, r.stdout)
            assert r.stderr == "", r.stderr
            with open(trace) as f:
                calls = f.read()
            for name in ("VELDON.CTL", "doorkit.ctl", "DOOR.SYS", "VELDON.CFG", "VELDONDB.ASE", pub.data):
                assert name not in calls, (switch, name, [c for c in calls.splitlines() if name in c])
        with_help = subprocess.run([os.path.join(pub.bindir, program), "--help"], capture_output=True, text=True)
        for word in ("/N<n>", "/P<dir>", "/S<port>", "BBSTYPE", "DOOR32", "CHARSET", "CONSOLE", "LOGFILE <path>",
                     "journalctl -t %s" % program, "man %s" % program):
            assert word in with_help.stdout, word
        assert all(len(line) <= 79 for line in with_help.stdout.splitlines()), with_help.stdout
    finally:
        pub.close()


ALL_TYPES = ("LOCAL, QUICK, PCB12, WWIV, PCB15, RBBS, PHOENIX, DORINFO1, PCB14, DOORSYS, SPITFIRE, 2AM, "
             "TRIBBS, DOOR32")


def set_up_mistake(pub, mistake, program):
    """Makes one of a new sysop's set-up mistakes in the pub; returns what the
    door's environment changes (VELDON), its switches and control lines."""
    data = pub.data
    env, args, ctl = {}, (), ""
    if mistake == "pub missing":
        os.remove(pub.db_path())
    elif mistake == "directory as pub":
        os.remove(pub.db_path())
        os.mkdir(pub.db_path())
    elif mistake == "other edition's pub":
        os.remove(pub.db_path())
        pub.tool(["create"] + ([] if program == "veldon-ra-notice" else ["--notice"]) + [data])
    elif mistake == "title missing":
        os.remove(os.path.join(data, "VTITLE.ANS"))
    elif mistake == "title changed":
        with open(os.path.join(data, "VTITLE.ANS"), "ab") as f:
            f.write(b"tampered\r\n")
    elif mistake == "VELDON names the wrong directory":
        os.makedirs(os.path.join(pub.root, "etc"))
        env = {"VELDON": os.path.join(pub.root, "etc")}
    elif mistake == "VELDON unset":
        env = {"VELDON": None}
    elif mistake == "bad BBSTYPE":
        ctl = "BBSTYPE DOOR-32\r\n"
        args = ("/N3",)  # as the guide's commands start a door
    elif mistake == "control file missing":
        args = ("/M7",)
    elif mistake == "drop file missing":
        os.makedirs(os.path.join(pub.root, "drop"))
        args = ("/P" + os.path.join(pub.root, "drop"),)
    return env, args, ctl


def expected_lines(pub, mistake, program, node_dir):
    """What the sysop must read on standard error: the path, or the line, and the fix."""
    data = pub.data
    cfg_line = "Data directory %s: line 1 of %sVELDON.CFG" % (data, data)
    create = "veldon-db create %s%s" % ("--notice " if program == "veldon-ra-notice" else "", data)
    copy = ": copy VTITLE.ANS and VTITLE.ASC of the sample pub into "
    size = 10850 if program == "veldon-ra-notice" else 10840
    other = 10840 if program == "veldon-ra-notice" else 10850
    whose = "veldon, veldon-ra or veldon-pcb" if program == "veldon-ra-notice" else "veldon-ra-notice"
    etc = os.path.join(pub.root, "etc") + "/"
    here = node_dir + "/"
    return {
        "pub missing": ['Pub database %s is missing: make it with "%s"' % (pub.db_path(), create), cfg_line],
        "directory as pub": ['Pub database %s is a directory, not a file: move it away and run "%s"'
                             % (pub.db_path(), create), cfg_line],
        "other edition's pub": ["Pub database %s is %d bytes; %s needs %d (that is a pub of %s): run one edition "
                                "on every node" % (pub.db_path(), other, program, size, whose), cfg_line],
        "title missing": ["Title file %sVTITLE.ANS is missing%s%s" % (data, copy, data), cfg_line],
        "title changed": [None, cfg_line],
        # No VELDON.CFG found: the data directory is the cause, and comes first.
        "VELDON names the wrong directory": [
            "Data directory %s: VELDON names it, but %sVELDON.CFG does not exist" % (etc, etc),
            "Title file %sVTITLE.ANS is missing%s%s" % (etc, copy, etc)],
        "VELDON unset": [
            "Data directory %s (the current directory): VELDON is not set and %sVELDON.CFG does not exist; "
            "set VELDON to the directory of VELDON.CFG" % (here, here),
            "Title file %sVTITLE.ANS is missing%s%s" % (here, copy, here)],
        "bad BBSTYPE": ["ERROR: Invalid parameter",
                        here + 'VELDON.CTL line 3: BBSTYPE "DOOR-32" is not one of ' + ALL_TYPES],
        "control file missing": ["ERROR: Configuration file, VELDON7.CTL, is missing!",
                                 "VELDON7.CTL is not in %s (nor doorkit.ctl): put the node's control file there"
                                 % here],
        "drop file missing": ["ERROR: Cannot load DOOR.SYS",
                              "DOOR.SYS is not in %s/ (named by /P)" % os.path.join(pub.root, "drop"),
                              "Have the BBS write it there."],
    }[mistake]


MISTAKES = {
    # mistake: exit code, what the caller sees (the texts of old), whether the log file can be known
    "pub missing": (0, "Whoops! Can't Find the VELDONDB.ASE file in", True),
    "directory as pub": (0, "Whoops! Can't Find the VELDONDB.ASE file in", True),
    "other edition's pub": (0, "Make sure that every node runs the same edition of VeLDoN.", True),
    "title missing": (0, "W A R N I N G !", True),
    "title changed": (0, "W A R N I N G !", True),
    "VELDON names the wrong directory": (0, "W A R N I N G !", True),
    "VELDON unset": (0, "W A R N I N G !", True),
    "bad BBSTYPE": (1, None, True),
    "control file missing": (1, None, False),
    "drop file missing": (1, None, True),
}


@test(programs=["veldon", "veldon-ra-notice"])
def each_setup_mistake_tells_the_sysop_the_path_and_the_fix(bindir, program):
    """A new sysop's mistakes, one per run: the caller's screen and the exit
    code are the old ones; standard error and the LOGFILE name the path (or
    the control file's line) and the fix, and the log says how the door ended."""
    import re
    for mistake, (code, caller_text, logged) in MISTAKES.items():
        pub = Pub(bindir, program)
        try:
            log = os.path.join(pub.root, "veldon.log")
            err_path = os.path.join(pub.root, "stderr.txt")
            env, args, ctl = set_up_mistake(pub, mistake, program)
            a = pub.node(3, "Ann Smith", extra_ctl=ctl + "LOGFILE %s\r\n" % log, args=args, env=env,
                         stderr_path=err_path)
            if caller_text:
                warning = "W A R N I N G" in caller_text
                if warning:  # above the title's frame
                    a.wait_text(caller_text)
                a.wait_text("p   r   e   s   s")
                a.send(" ")
                if not warning:
                    a.wait_text(caller_text)
            assert a.wait_exit(30) == code, mistake
            with open(err_path) as f:
                err = f.read().splitlines()
            want = expected_lines(pub, mistake, program, a.dir)
            assert len(err) == len(want), (mistake, err)
            for got, line in zip(err, want):
                if line is None:  # a changed title: its own total against the shipped one
                    assert re.fullmatch(r"Title file %sVTITLE\.ANS totals \d+, not 54069: copy VTITLE\.ANS and "
                                        r"VTITLE\.ASC of the sample pub into %s" % (re.escape(pub.data),
                                                                                    re.escape(pub.data)), got), got
                else:
                    assert got == line, (mistake, got, line)
            # Nothing of it reaches the caller.
            assert b"Pub database" not in a.term.raw and b"Title file" not in a.term.raw, mistake
            assert b"VELDON.CTL line" not in a.term.raw and b"Data directory" not in a.term.raw, mistake
            if not logged:
                assert not os.path.exists(log), mistake
                continue
            with open(log) as f:
                entries = f.read().splitlines()
            stamp = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4} %s\[\d+\]: " % re.escape(program)
            # Before the drop file only /N names the node.
            node = "" if code == 1 and "/N3" not in args else "node 3: "
            for line in err:
                assert any(re.fullmatch(stamp + re.escape(node + line), e) for e in entries), (mistake, line, entries)
            if code == 1:
                ending = [e for e in entries if "exit code" in e]
                assert ending == [e for e in entries if re.fullmatch(
                    stamp + re.escape(node + "the door did not start: " + err[0] + "; exit code 1"), e)], entries
                assert len(ending) == 1, entries
            if code == 0:
                ending = [e for e in entries if "exit code" in e]
                assert len(ending) == 1, entries
                assert re.fullmatch(stamp + re.escape("node 3: ANN SMITH, 0 minutes in the door, 60 left: ") +
                                    ".*; exit code 0", ending[0]), ending
                assert err[0] in ending[0], ending  # the reason is the sysop's line
        finally:
            pub.close()


@test(programs=["veldon"])
def line_1_without_its_final_slash_names_the_directory(bindir, program):
    """VELDON.CFG line 1 written without the final '/' is that directory:
    the door finds its pub there and the caller chats."""
    pub = Pub(bindir, program)
    try:
        cfg = os.path.join(pub.data, "VELDON.CFG")
        with open(cfg, "rb") as f:
            lines = f.read().split(b"\r\n")
        lines[0] = pub.data.rstrip("/").encode()
        with open(cfg, "wb") as f:
            f.write(b"\r\n".join(lines))
        err_path = os.path.join(pub.root, "stderr.txt")
        a = pub.node(3, "Ann Smith", stderr_path=err_path, env={"VELDON": pub.data.rstrip("/")})
        enter_pub(a, "ANN SMITH")
        assert pub.record(3)["active"] == 1
        a.send("\x11")
        assert a.wait_exit() == 0
        with open(err_path) as f:
            assert f.read() == ""
    finally:
        pub.close()


def with_system_log(socket_path, work):
    """In the door's process: a mount namespace of its own in which /dev/log
    is the test's socket (the machine's /dev is left as it is)."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private, ms_bind = 0x20000, 0x4000, 0x40000, 0x1000
    upper, workdir = os.path.join(work, "upper"), os.path.join(work, "work")
    os.makedirs(upper)
    os.makedirs(workdir)

    def check(result, what):
        if result != 0:
            raise OSError(ctypes.get_errno(), what)

    def run():
        check(libc.unshare(clone_newns), "unshare")
        check(libc.mount(b"none", b"/", None, ms_rec | ms_private, None), "private mounts")
        opts = ("lowerdir=/dev,upperdir=%s,workdir=%s" % (upper, workdir)).encode()
        check(libc.mount(b"overlay", b"/dev", b"overlay", 0, opts), "overlay on /dev")
        if not os.path.lexists("/dev/log"):
            open("/dev/log", "w").close()
        check(libc.mount(socket_path.encode(), b"/dev/log", None, ms_bind, None), "bind /dev/log")
    return run


@test(programs=["veldon", "veldon-pcb"])
def sysop_lines_and_endings_reach_the_system_log(bindir, program):
    """syslog under the program's name: a start-up error before any control
    file is read (no LOGFILE can be known), and a chat's ending with node,
    caller and minutes."""
    import socket
    if os.geteuid() != 0:
        print("skipped: needs root for a mount namespace")
        return
    pub = Pub(bindir, program)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    try:
        sock = os.path.join(pub.root, "log.sock")
        listener.bind(sock)

        def messages(count, timeout=20):
            got = []
            listener.settimeout(timeout)
            while len(got) < count:
                got.append(listener.recv(65536).decode())
            return got

        a = pub.node(3, "Ann Smith", args=("/M7",), preexec=with_system_log(sock, os.path.join(pub.root, "ns1")),
                     stderr_path=os.path.join(pub.root, "err1"))
        assert a.wait_exit() == 1
        got = messages(3)
        assert got[0].startswith("<11>") and got[0].endswith(
            " %s[%d]: ERROR: Configuration file, VELDON7.CTL, is missing!" % (program, a.child.pid)), got
        assert got[1].endswith(": VELDON7.CTL is not in %s/ (nor doorkit.ctl): put the node's control file there"
                               % a.dir), got
        # And how it ended: before a caller was known.
        assert got[2].startswith("<11>") and got[2].endswith(
            " %s[%d]: the door did not start: ERROR: Configuration file, VELDON7.CTL, is missing!; exit code 1"
            % (program, a.child.pid)), got

        b = pub.node(4, "Bob Jones", preexec=with_system_log(sock, os.path.join(pub.root, "ns2")),
                     stderr_path=os.path.join(pub.root, "err2"))
        enter_pub(b, "BOB JONES")
        b.send("/Q\r")
        assert b.wait_exit() == 0
        got = messages(1)
        # A notice, not an error.
        assert got[0].startswith("<13>") and got[0].endswith(
            " %s[%d]: node 4: BOB JONES, 0 minutes in the door, 60 left: the caller left the pub; exit code 0"
            % (program, b.child.pid)), got
        listener.settimeout(0.5)
        try:
            extra = listener.recv(65536)
            raise AssertionError("one line per ending, also got %r" % extra)
        except socket.timeout:
            pass
    finally:
        listener.close()
        pub.close()


@test(programs=["veldon"])
def a_log_file_that_cannot_be_written_never_stops_the_door(bindir, program):
    """LOGFILE in a directory that does not exist: the caller chats and
    leaves as ever; the sysop is told once, on standard error."""
    pub = Pub(bindir, program)
    try:
        log = os.path.join(pub.root, "no-such-dir", "veldon.log")
        err_path = os.path.join(pub.root, "stderr.txt")
        a = pub.node(3, "Ann Smith", extra_ctl="LOGFILE %s\r\n" % log, stderr_path=err_path)
        enter_pub(a, "ANN SMITH")
        a.send("\x11")
        assert a.wait_exit() == 0
        with open(err_path) as f:
            err = f.read()
        assert err == "Log file %s cannot be written: No such file or directory (the door goes on without it)\n" % log, err
        assert pub.record(3)["active"] == 0
    finally:
        pub.close()


@test(programs=["veldon"])
def an_action_file_over_the_bound_is_told_to_the_sysop(bindir, program):
    """ACTIONS.DAT beyond the 1 MiB the door reads: the actions within it
    work, and standard error and the log say how many were loaded."""
    pub = Pub(bindir, program)
    try:
        blocks = ["/ACT%d\r\n\r\n#1 does %d\r\n\r\n\r\n`Acting'\r\n11\r\n0\r\n" % (i, i) for i in range(40000)]
        text = "".join(blocks)
        with open(os.path.join(pub.data, "ACTIONS.DAT"), "w", newline="") as f:
            f.write(text)
        within = 0
        size = 0
        for b in blocks:
            # A block is whole once its last line's CR is within the bound.
            if size + len(b) - 1 > 1048576:
                break
            size += len(b)
            within += 1
        log = os.path.join(pub.root, "veldon.log")
        err_path = os.path.join(pub.root, "stderr.txt")
        a = pub.node(3, "Ann Smith", extra_ctl="LOGFILE %s\r\n" % log, stderr_path=err_path)
        enter_pub(a, "ANN SMITH")
        a.send("/act%d\r" % (within - 1))
        a.wait_text("ANN SMITH does %d" % (within - 1))
        a.send("\x11")
        assert a.wait_exit() == 0
        line = ("Action file %sACTIONS.DAT is %d bytes, over the 1048576 the door reads: its first %d actions are "
                "loaded, the rest left out" % (pub.data, len(text), within))
        with open(err_path) as f:
            err = f.read()
            assert err == line + "\n", (err, line)
        with open(log) as f:
            entries = f.read().splitlines()
        assert any(e.endswith(": node 3: " + line) for e in entries), entries
        assert b"Action file" not in a.term.raw
    finally:
        pub.close()
