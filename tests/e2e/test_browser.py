"""A UTF-8 caller in a browser terminal, set up as the sysop guide's "Callers
in a web browser" says: the shipped page web/veldon.html (xterm.js) in
headless Chromium on a TLS WebSocket to websockify, started from the
guide's unit as an unprivileged user, which bridges it to the door on a TCP
port (socat hands the connection to the door as its standard input and
output), with the guide's control file and drop file. What
xterm.js's buffer shows, cell by cell with the colour of every erased cell,
must be what the emulator the other tests read makes of the same bytes; the
title's background is black; a screenshot of the title is saved.

Needs Debian's chromium, websockify and socat (scripts/deps.sh) and the npm
packages that scripts/browser_deps.sh installs (VELDON_BROWSER_DEPS, default
<bin>/browser). The screenshot goes to VELDON_SHOTS (default <bin>)."""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from common import Pub, Terminal, enter_pub, test, window_row  # noqa: F401

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GUIDE = os.path.join(ROOT, "docs", "sysop-guide.md")
NOBODY = 65534


def guide_blocks():
    """The guide's web section: control file, drop file, the door's command,
    the page's install, the user and key, the unit."""
    import re
    with open(GUIDE) as f:
        text = f.read()
    section = text.split("## Callers in a web browser", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^```\n(.*?)^```$", section, re.S | re.M)
COLOURS = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Something listens on 127.0.0.1:port (read from the kernel's table: a
    test connection would be taken by socat as the call)."""
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            local, state = line.split()[1], line.split()[3]
            if state == "0A" and local == "0100007F:%04X" % port:
                return True
    return False


def wait_listening(port, proc, what, timeout=20.0):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            raise AssertionError("%s ended with %s before it listened" % (what, proc.returncode))
        if listening(port):
            return
        time.sleep(0.05)
    raise AssertionError("%s does not listen on 127.0.0.1:%d" % (what, port))


class Servers:
    """Every process the test starts, each in its own process group, all
    stopped at the end whatever happened."""

    def __init__(self, root):
        self.root = root
        self.procs = []

    def start(self, name, args, **kw):
        log = open(os.path.join(self.root, name + ".log"), "wb")
        proc = subprocess.Popen(args, stdout=kw.pop("stdout", log), stderr=log, start_new_session=True, **kw)
        self.procs.append((name, proc, log))
        return proc

    def log(self, name):
        with open(os.path.join(self.root, name + ".log"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        for _, proc, _ in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for _, proc, log in reversed(self.procs):
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                proc.wait(5)
            log.close()


class Browser:
    """The caller's page, driven through tests/e2e/browser/drive.js."""

    def __init__(self, servers, deps, page_url, profile):
        chromium = shutil.which("chromium")
        assert chromium, "Debian's chromium is not installed (scripts/deps.sh)"
        # The test's own authority signed the page's certificate.
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--ignore-certificate-errors",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + profile, "--remote-debugging-port=0", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.chromium = servers.start("chromium", args)
        port_file = os.path.join(profile, "DevToolsActivePort")
        end = time.time() + 30
        while not os.path.exists(port_file) or not open(port_file).read().strip():
            if time.time() > end or self.chromium.poll() is not None:
                raise AssertionError("chromium gave no DevTools port:\n" + servers.log("chromium"))
            time.sleep(0.05)
        devtools = "http://127.0.0.1:%s" % open(port_file).read().split()[0]
        env = dict(os.environ, NODE_PATH=os.path.join(deps, "node_modules"))
        self.driver = servers.start("drive", ["node", os.path.join(HERE, "browser", "drive.js"), devtools, page_url],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.servers = servers

    def call(self, **cmd):
        self.driver.stdin.write((json.dumps(cmd) + "\n").encode())
        self.driver.stdin.flush()
        line = self.driver.stdout.readline()
        if not line:
            raise AssertionError("the page's driver ended:\n" + self.servers.log("drive"))
        answer = json.loads(line)
        if not answer.get("ok"):
            logs = "\n".join("--- %s:\n%s" % (n, self.servers.log(n)[-2000:]) for n in ("door", "websockify", "drive"))
            raise AssertionError("browser %s: %s\n%s\n%s" % (cmd, answer.get("error"), answer.get("screen", ""), logs))
        return answer


def xterm_cell(c):
    """A cell of xterm.js's buffer in the emulator's terms: character,
    foreground, background, bright, blink."""
    ch, fg, bg, bold, blink, rgb = c
    assert not rgb, "the door sends no RGB colours"
    bright = bool(bold)
    if fg >= 8:
        fg, bright = fg - 8, True
    return (ch, "white" if fg < 0 else COLOURS[fg], "black" if bg < 0 else COLOURS[bg % 8], bright, bool(blink))


def browser_shows_what_the_emulator_shows(browser, what):
    """The same bytes through the emulator give the same 24 rows: every
    cell's character and background (erased ones too), and where a cell
    holds a character its colour, brightness and blink; the cursor in the
    same place. Returns xterm.js's cells."""
    d = browser.call(op="dump")
    emulated = Terminal(24, "utf-8")
    emulated.feed(base64.b64decode(d["bytes"]))
    shown = [[xterm_cell(c) for c in row] for row in d["rows"]]
    text = "\n".join("".join(c[0] for c in row).rstrip() for row in shown)
    diff = ["row %d\n  xterm.js: %r\n  emulator: %r" % (n, "".join(c[0] for c in row).rstrip(), emulated.row(n))
            for n, row in enumerate(shown, 1) if "".join(c[0] for c in row).rstrip() != emulated.row(n)]
    assert not diff, "%s: xterm.js and the emulator differ:\n%s" % (what, "\n".join(diff))
    for n in range(1, 25):
        for x, (a, b) in enumerate(zip(shown[n - 1], emulated.cells(n))):
            if a[0] == " " and b[0] == " ":
                a, b = a[:1] + a[2:3], b[:1] + b[2:3]
            assert a == b, "%s: row %d column %d: xterm.js %r, emulator %r\n%s" % (what, n, x + 1, a, b, text)
    cursor = tuple(d["cursor"])
    ecursor = (emulated.screen.cursor.x, emulated.screen.cursor.y)
    assert cursor == ecursor, "%s: xterm.js's cursor at %r, the emulator's at %r" % (what, cursor, ecursor)
    return shown


@test(programs=["veldon"])
def a_utf8_caller_in_xterm_js_sees_what_the_emulator_shows(bindir, program):
    deps = os.environ.get("VELDON_BROWSER_DEPS", os.path.join(bindir, "browser"))
    xterm = os.path.join(deps, "node_modules", "@xterm", "xterm")
    assert os.path.isdir(xterm), "no xterm.js in %s: run bash scripts/browser_deps.sh %s" % (deps, deps)
    shots = os.environ.get("VELDON_SHOTS", bindir)
    pub = Pub(bindir, program)
    work = tempfile.mkdtemp(prefix="veldon-browser-")
    servers = Servers(work)
    try:
        ctl, drop, command, install_page, _, unit = guide_blocks()
        # The shipped page's xterm.js is the one this test installed from its own lock.
        with open(os.path.join(ROOT, "web", "package-lock.json")) as f:
            shipped = json.load(f)["packages"]["node_modules/@xterm/xterm"]
        with open(os.path.join(HERE, "browser", "package-lock.json")) as f:
            tested = json.load(f)["packages"]["node_modules/@xterm/xterm"]
        assert shipped == tested, (shipped, tested)
        assert "cp /usr/share/doc/veldon/examples/web/* /var/www/veldon/" in install_page, install_page
        os.chmod(work, 0o755)
        web = os.path.join(work, "web")
        os.makedirs(os.path.join(web, "node_modules", "@xterm"))
        for name in os.listdir(os.path.join(ROOT, "web")):
            shutil.copy(os.path.join(ROOT, "web", name), web)
        shutil.copytree(xterm, os.path.join(web, "node_modules", "@xterm", "xterm"))
        node = os.path.join(pub.root, "node1")
        os.makedirs(node)
        with open(os.path.join(node, "VELDON.CTL"), "w") as f:
            f.write(ctl)
        with open(os.path.join(node, "DOOR.SYS"), "w") as f:
            f.write(drop)
        # The door on a loopback port: socat becomes the door when the call comes.
        door_port = free_port()
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=1:abort_on_error=1",
                   UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
        command = command.strip().replace("/var/lib/veldon/", pub.data).replace(
            "/usr/bin/veldon", os.path.join(pub.bindir, program)).replace("2323", str(door_port))
        assert command.startswith("VELDON=") and " socat " in command, command
        door = servers.start("door", ["/bin/sh", "-c", "exec env " + command], cwd=node, env=env)
        wait_listening(door_port, door, "socat")
        # websockify as the unit starts it, TLS with a certificate of the test's own.
        certs = os.path.join(work, "certs")
        os.makedirs(certs)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-keyout", os.path.join(certs, "web.key"), "-out",
                        os.path.join(certs, "web.crt")], check=True, capture_output=True)
        exec_start = next(l for l in unit.splitlines() if l.startswith("ExecStart="))[len("ExecStart="):]
        assert "User=veldon-web" in unit and "--ssl-only" in exec_start, unit
        ws_port = free_port()
        argv = exec_start.replace("/var/www/veldon", web).replace("/etc/veldon-web/", certs + "/").replace(
            "0.0.0.0:8443", "127.0.0.1:%d" % ws_port).replace("127.0.0.1:2323", "127.0.0.1:%d" % door_port).split()
        argv[0] = shutil.which("websockify") or argv[0]
        preexec = None
        if os.geteuid() == 0:
            # An unprivileged user that may read the key by its group, as the guide's veldon-web.
            os.chmod(certs, 0o750)
            os.chown(certs, 0, NOBODY)
            os.chmod(os.path.join(certs, "web.key"), 0o640)
            os.chown(os.path.join(certs, "web.key"), 0, NOBODY)

            def preexec():
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)
        bridge = servers.start("websockify", argv, preexec_fn=preexec)
        wait_listening(ws_port, bridge, "websockify")
        browser = Browser(servers, deps, "https://127.0.0.1:%d/veldon.html" % ws_port, os.path.join(work, "profile"))

        browser.call(op="wait", text="p   r   e   s   s")
        time.sleep(0.5)
        title = browser_shows_what_the_emulator_shows(browser, "the title")
        # What a terminal that erases in the current colour shows: black
        # around the art, which starts at the top.
        blue = [(n, x) for n, row in enumerate(title, 1) for x, c in enumerate(row, 1) if c[2] != "black"]
        assert not blue, "the title has cells on a background other than black: %r" % blue[:10]
        assert title[1][19][0] == "\u2588", "".join(c[0] for c in title[1])
        os.makedirs(shots, exist_ok=True)
        browser.call(op="shot", path=os.path.abspath(os.path.join(shots, "xtermjs-title.png")))

        browser.call(op="type", text=" ")
        browser.call(op="wait", text="( WEB CALLER )")
        bob = pub.node(2, "Bob Jones")
        enter_pub(bob, "BOB JONES")
        browser.call(op="wait", text="( BOB JONES )")
        bob.send("`Eyellow `9light blue `4red and caf\u00e9\r")
        browser.call(op="wait", text="caf\u00e9")
        # UTF-8 keys reach the others as the CP437 characters they are.
        browser.call(op="type", text="na\u00efve \u00fcber \u00bd")
        bob.wait_for(lambda: "na\u00efve \u00fcber \u00bd" in bob.term.text(), what="the web caller's UTF-8 keys")
        time.sleep(0.5)
        browser_shows_what_the_emulator_shows(browser, "the chat")
        browser.call(op="press", key="Enter")
        browser.call(op="type", text="/help")
        browser.call(op="press", key="Enter")
        browser.call(op="wait", text="Any key: next page")
        time.sleep(0.5)
        help_page = browser_shows_what_the_emulator_shows(browser, "help page 1")
        assert "Help, page 1 of 4" in "".join(c[0] for c in help_page[1]), "".join(c[0] for c in help_page[1])
        browser.call(op="press", key="Escape")
        browser.call(op="wait", text="( WEB CALLER )")
        browser.call(op="press", key="Control+q")
        bob.send("\x11")
        assert door.wait(20) == 0, servers.log("door")
        assert bob.wait_exit() == 0
        browser.call(op="quit")
    finally:
        servers.stop()
        pub.close()
        shutil.rmtree(work, ignore_errors=True)
