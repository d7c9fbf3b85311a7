"""veldon-relay(1) against the relay itself: every keyword its parser knows
(as it lists them for an unknown one), every command and exit status its
--help names has an entry in the manual page, and the page renders without
a warning, so that a setting or code added to the relay fails here until
the page has it."""

import os
import re
import subprocess
import tempfile

from common import test
from harness import ROOT

PAGE = os.path.join(ROOT, "man", "veldon-relay.1")


def section(text, name):
    return text.split("\n.SH %s\n" % name, 1)[1].split("\n.SH ", 1)[0]


@test(programs=["veldon"])
def relay_manual_page_has_every_setting_command_and_exit_status(bindir, program):
    relay = os.path.join(bindir, "veldon-relay")
    with open(PAGE) as f:
        page = f.read()
    with tempfile.TemporaryDirectory() as root:
        conf = os.path.join(root, "x.relay")
        with open(conf, "w") as f:
            f.write("FROBNICATE 1\n")
        r = subprocess.run([relay, "status", conf], capture_output=True, text=True)
    assert r.returncode == 1, r
    listed = re.search(r"the keywords are ([A-Z, ]+)", r.stderr).group(1).split(", ")
    assert "DATABASE" in listed and "SILENT" in listed, listed
    settings = section(page, "SETTINGS")
    entries = re.findall(r"^\.TP\n\.BI? ([A-Z]+)", settings, re.M)
    assert sorted(entries) == sorted(listed), (entries, listed)

    usage = subprocess.run([relay, "--help"], capture_output=True, text=True).stdout
    commands = section(page, "COMMANDS")
    for command in re.findall(r"^ +veldon-relay ([a-z]+) CONFIG", usage, re.M):
        assert re.search(r"^\.BI %s\\ +CONFIG" % command, commands, re.M), command
    synopsis = section(page, "SYNOPSIS")
    for command in re.findall(r"^ +veldon-relay ([a-z]+) CONFIG", usage, re.M):
        assert ".B veldon-relay %s\n" % command in synopsis, command
    codes = re.findall(r"(?:^ |; |\n)(\d) ", usage.split("Exit codes:", 1)[1])
    assert codes == ["0", "1", "2", "3", "4"], codes
    status = section(page, "EXIT STATUS")
    assert re.findall(r"^\.B (\d)$", status, re.M) == codes, status

    r = subprocess.run(["groff", "-man", "-Tutf8", "-wall", "-z", PAGE], capture_output=True, text=True)
    assert r.returncode == 0 and r.stderr == "", r.stderr
