"""The network guide's "Join two boards" played as written on a stock Debian
mosquitto: the guide's own command lines run as root in a mount namespace of
the test's own, where /etc, /var/lib/mosquitto, /var/log/mosquitto and /run
are overlays that vanish with it. mosquitto starts from Debian's untouched
/etc/mosquitto/mosquitto.conf with the shipped file in its conf.d (only the
listeners' ports changed to free ones), drops to user mosquitto and must read
the key the guide installs; the relays run as the guide's user and group with
the guide's folders and password files, alpha over mqtt:// and beta over
mqtts:// to alpha.example.org, and a caller of each board sees the other."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
GUIDE = os.path.join(ROOT, "docs", "network-guide.md")
PASSWORDS = {"alpha": "alpha-secret-1", "beta": "beta-secret-2"}

if HERE not in sys.path:
    sys.path.insert(0, HERE)
from common import leave, test  # noqa: E402


def guide_steps():
    """The command blocks of each numbered step of "Join two boards", one
    command per entry (a line ending in a backslash goes on)."""
    with open(GUIDE) as f:
        text = f.read()
    section = text.split("## Join two boards", 1)[1].split("\n## ", 1)[0]
    steps = re.split(r"^(\d)\. ", section, flags=re.M)[1:]
    out = {}
    for number, body in zip(steps[0::2], steps[1::2]):
        commands, pending = [], ""
        for line in body.splitlines():
            if not line.startswith(" " * 8):
                continue
            line = pending + line.strip()
            if line.endswith("\\"):
                pending = line[:-1] + " "
                continue
            pending = ""
            commands.append(line)
        out[int(number)] = commands
    return out


@test(programs=["veldon"])
def network_guide_on_a_stock_debian_mosquitto(bindir, program):
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("setpriv"):
        print("skipped: needs root, unshare and setpriv for a namespace of its own")
        return
    r = subprocess.run(["unshare", "--mount", "--propagation", "private", "/usr/bin/python3",
                        os.path.abspath(__file__), os.path.abspath(bindir)],
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, "in the namespace (exit %d):\n%s%s" % (r.returncode, r.stdout, r.stderr)


def sh(command, cwd=None):
    r = subprocess.run(["/bin/sh", "-c", command], cwd=cwd, capture_output=True, text=True)
    assert r.returncode == 0, "%s: exit %d\n%s%s" % (command, r.returncode, r.stdout, r.stderr)
    return r


def overlay(root, path):
    name = path.strip("/").replace("/", "_")
    upper, work = os.path.join(root, name, "upper"), os.path.join(root, name, "work")
    os.makedirs(upper)
    os.makedirs(work)
    sh("mount -t overlay overlay -o lowerdir=%s,upperdir=%s,workdir=%s %s" % (path, upper, work, path))


def set_keyword(path, key, value):
    """One keyword line of a relay file set (value None: the line deleted)."""
    with open(path) as f:
        lines = f.read().splitlines()
    out, found = [], False
    for line in lines:
        if line.split(" ", 1)[0] == key:
            found = True
            if value is not None:
                out.append("%s %s" % (key, value))
        else:
            out.append(line)
    assert found, (path, key)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


def passwd(command, user):
    import pexpect
    child = pexpect.spawn("/bin/sh", ["-c", command], timeout=20)
    for _ in range(2):
        child.expect("assword:")
        child.sendline(PASSWORDS[user])
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus == 0, command


def inside(bindir):
    from broker import end, port_open, spawn, free_port
    from network import Net, meet
    sh("mount --make-rprivate /")
    work = tempfile.mkdtemp(prefix="veldon-guide-")
    os.chmod(work, 0o755)
    for path in ("/etc", "/var/lib/mosquitto", "/var/log/mosquitto", "/run"):
        overlay(os.path.join(work, "overlay"), path)
    with open("/etc/hosts", "a") as f:
        f.write("127.0.0.1 alpha.example.org\n")
    prefix = os.path.join(work, "usr")
    sh("cmake --install %s --prefix %s >/dev/null" % (bindir, prefix))
    examples = os.path.join(prefix, "share", "doc", "veldon", "examples") + "/"
    with open("/etc/mosquitto/mosquitto.conf") as f:
        debian_conf = f.read()
    assert "include_dir /etc/mosquitto/conf.d" in debian_conf and "persistence_location" in debian_conf, debian_conf
    sh("groupadd -f bbs")  # the sysop guide's group
    steps = guide_steps()

    # Step 1: the broker's part and its certificate.
    certs = os.path.join(work, "certs")
    os.makedirs(certs)
    for command in steps[1]:
        if command.startswith(("apt-get ", "systemctl ")):
            continue
        command = command.replace("/usr/share/doc/veldon/examples/", examples)
        if command.startswith("mosquitto_passwd"):
            passwd(command, command.split()[-1])
        else:
            sh(command, cwd=certs)
    conf = "/etc/mosquitto/conf.d/veldon.conf"
    with open(conf) as f:
        text = f.read()
    with open(os.path.join(examples, "mosquitto-veldon.conf")) as f:
        assert text == f.read()
    plain, tls = free_port(), free_port()
    text, n1 = re.subn(r"^listener 1883 127\.0\.0\.1$", "listener %d 127.0.0.1" % plain, text, flags=re.M)
    text, n2 = re.subn(r"^listener 8883$", "listener %d 127.0.0.1" % tls, text, flags=re.M)
    assert (n1, n2) == (1, 1), text
    with open(conf, "w") as f:
        f.write(text)
    log = "/var/log/mosquitto/mosquitto.log"
    # Started as Debian's unit starts it.
    with open("/lib/systemd/system/mosquitto.service") as f:
        unit = f.read()
    for command in re.findall(r"^ExecStartPre=(.*)$", unit, re.M):
        sh(command)
    start = re.search(r"^ExecStart=(.*)$", unit, re.M).group(1).split()
    broker_err = open(os.path.join(work, "mosquitto.err"), "wb")
    broker = spawn(start, stdin=subprocess.DEVNULL, stdout=broker_err, stderr=broker_err)
    broker_err.close()

    def broker_log():
        text = ""
        for path in (os.path.join(work, "mosquitto.err"), log):
            try:
                with open(path, errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        return text
    net = None
    try:
        end_at = time.time() + 20
        while not (port_open(plain) and port_open(tls)):
            assert broker.poll() is None, "mosquitto ended with %s:\n%s" % (broker.returncode, broker_log())
            assert time.time() < end_at, "mosquitto does not listen:\n" + broker_log()
            time.sleep(0.1)
        started = broker_log()
        assert "Error" not in started, started
        assert "Warning: ACL pattern 'veldon/retronet/#' does not contain '%c' or '%u'." in started, started

        # Step 2: the relay's user, folder, settings and password, per board.
        net = Net(bindir, "veldon", network="retronet")
        boards = {"alpha": net.board("alpha", "1-4", start=False), "beta": net.board("beta", "5-8", 4, start=False)}
        user, group = re.search(r"User=(\S+) Group=(\S+)", " ".join(steps[3])).groups()
        done = set()
        for name, board in boards.items():
            for command in steps[2]:
                if command.startswith(("useradd ", "install -d ")):
                    if command in done:
                        continue
                    done.add(command)
                command = command.replace("/usr/share/doc/veldon/examples/", examples).replace("alpha", name)
                command = command.replace("the password given to mosquitto_passwd", PASSWORDS[name])
                sh(command)
            # The pub as the sysop guide sets it up: group bbs, the database 660.
            os.chmod(board.pub.root, 0o755)
            sh("chgrp bbs %s %s && chmod 2775 %s && chmod 660 %s" % (board.pub.data, board.pub.db_path(),
                                                                     board.pub.data, board.pub.db_path()))
            settings = "/etc/veldon/%s.relay" % name
            for key, value in (("DATABASE", board.pub.db_path()), ("NETWORK", "retronet"), ("BOARD", name),
                               ("USER", name), ("CLIENTPASSWORDFILE", "/etc/veldon/%s.password" % name)):
                set_keyword(settings, key, value)
            if name == "alpha":
                set_keyword(settings, "BROKER", "mqtt://127.0.0.1:%d" % plain)
                set_keyword(settings, "CAFILE", None)
                set_keyword(settings, "NODES", "1-4")
            else:
                sh("install -m 644 %s/veldon-ca.crt /etc/veldon/veldon-ca.crt" % certs)
                set_keyword(settings, "BROKER", "mqtts://alpha.example.org:%d" % tls)
                set_keyword(settings, "CAFILE", "/etc/veldon/veldon-ca.crt")
                set_keyword(settings, "NODES", "5-8")
            board.conf = settings

        # Step 3: the relays as the guide's user and group.
        as_user = ["setpriv", "--reuid=" + user, "--regid=" + group, "--init-groups"]
        relay = os.path.join(os.path.abspath(bindir), "veldon-relay")
        for board in boards.values():
            out = open(board.log_path, "ab")
            board.proc = spawn(as_user + [relay, board.conf], stdout=out, stderr=out, stdin=subprocess.DEVNULL,
                               env=board.env())
            out.close()
        end_at = time.time() + 30
        while True:
            status = subprocess.run(as_user + [relay, "status", "/etc/veldon/alpha.relay"], capture_output=True,
                                    text=True, env=boards["alpha"].env(), timeout=30)
            online = re.findall(r"^board (alpha|beta) \(\S+\): online,", status.stdout, re.M)
            if status.returncode == 0 and set(online) == {"alpha", "beta"}:
                break
            assert time.time() < end_at, "status:\n%s%s\nalpha:\n%s\nbeta:\n%s\nbroker:\n%s" % (
                status.stdout, status.stderr, boards["alpha"].log(), boards["beta"].log(), broker_log())
            time.sleep(0.5)
        ann, bob = meet(boards["alpha"], boards["beta"])
        leave(ann, bob)
        assert "Error" not in broker_log(), broker_log()
    finally:
        if net is not None:
            net.close()
        end(broker)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        inside(sys.argv[1])
    except BaseException:
        import traceback
        traceback.print_exc()
        sys.exit(1)
    sys.exit(0)
