#!/usr/bin/env python3
"""Writes the BBS files the door reads, byte by byte from the published
layouts, so that a sysop or a test can see each screen without a BBS:

  USERON.BBS   RemoteAccess's node status file, one 214-byte entry per node
  USERNET.XXX  PCBoard's node status file, one 189-byte entry per node
  NODE<n>.RA   RemoteAccess's message file for node n, CR LF text lines

  bbs_fixtures.py demo DIR     a small BBS in DIR: DIR/bbs/ (USERON.BBS,
                               USERNET.XXX) and DIR/nodes/ (NODE1.RA); point
                               VELDON.CFG line 3 at DIR/bbs/ and line 2 at
                               DIR/nodes/
  bbs_fixtures.py corpus DIR   the seed files of the fuzz targets, in
                               DIR/fuzz_useron/, DIR/fuzz_usernet/ and
                               DIR/fuzz_node_messages/
  bbs_fixtures.py show FILE    the entries of a USERON.BBS (a name ending in
                               .BBS) or a USERNET.XXX

Texts are CP437 bytes; give them as str (encoded as CP437) or bytes.
"""

import os
import sys

USERON_ENTRY = 214
USERNET_ENTRY = 189


def _bytes(text):
    return text if isinstance(text, bytes) else text.encode("cp437")


def useron_entry(name=b"", handle=b"", line=1, status=0, attribute=0, description=b"", name_length=None):
    """One USERON.BBS entry. Name at 0 and handle at 36 (length byte and 35
    characters), line at 72 (0: not in use), status at 101, attribute at 102
    (bit 3: do not disturb), status description at 103 (length byte and 10
    characters, shown for status 255). The bytes the door does not read hold
    what RemoteAccess would leave there, here zeros."""
    e = bytearray(USERON_ENTRY)

    def put(at, text, cap, length=None):
        text = _bytes(text)
        e[at] = len(text[:cap]) if length is None else length
        e[at + 1:at + 1 + len(text[:cap])] = text[:cap]

    put(0, name, 35, name_length)
    put(36, handle, 35)
    e[72] = line
    e[101] = status
    e[102] = attribute
    put(103, description, 10)
    return bytes(e)


def nobody():
    """An entry for a node with nobody on it."""
    return useron_entry(line=0)


def usernet_entry(status="A", name=b"", pad=b" "):
    """One USERNET.XXX entry: the status character at 32 ('A' to 'Y' someone,
    'Z' off line) and the name at 36, 25 characters padded, no length byte."""
    e = bytearray(b" " * USERNET_ENTRY)
    e[32] = ord(status) if isinstance(status, str) else status
    name = _bytes(name)[:25]
    e[36:61] = name + _bytes(pad)[:1] * (25 - len(name))
    return bytes(e)


def invitation(name):
    """The line the door writes into an invited node's NODE<n>.RA: Ctrl-K
    colour codes of RemoteAccess (yellow name, green words, blinking blue
    product name, white at the end), CR LF."""
    return (b"\x0b[0E" + _bytes(name) + b"\x0b[0A is inviting you into the \x0b[81VeLDoN\x0b[0A Pub for a "
            b"\x0b[0ECHAT\x0b[0F\r\n")


def node_message(*lines):
    """A NODE<n>.RA of text lines, each ended by CR LF."""
    return b"".join(_bytes(line) + b"\r\n" for line in lines)


def write(path, data):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


# The demo BBS: nine nodes, each showing one thing the screens do.
DEMO_USERON = [
    useron_entry("ANN SMITH", "Annie", status=2),             # reading messages
    useron_entry("BOB JONES", "Bobby", status=0, attribute=8),  # do not disturb
    useron_entry("CY YOUNG", "Cy", status=255, description="VELDON"),  # in the door, not the pub
    nobody(),
    useron_entry("DEE DEE", "Dee", status=3),                 # in another door
    useron_entry("EVE ADAMS", "Evie", status=7),              # a new user
]
DEMO_USERNET = [
    usernet_entry("A", "ANN SMITH"),
    usernet_entry("T", "BOB JONES-SYSOP"),  # shown as BOBJONES: cut at the hyphen
    usernet_entry("Z", "CY YOUNG"),         # off line: not listed
    usernet_entry("D", "DEE DEE"),
    usernet_entry("F", "EVE ADAMS"),        # a status without a text: "Unknown"
]


def demo(root):
    written = {
        os.path.join(root, "bbs", "USERON.BBS"): b"".join(DEMO_USERON),
        os.path.join(root, "bbs", "USERNET.XXX"): b"".join(DEMO_USERNET),
        os.path.join(root, "nodes", "NODE1.RA"): invitation("BOB JONES") + node_message(
            "Sysop: the BBS goes down at midnight."),
    }
    for path, data in written.items():
        write(path, data)
        print("%s: %d bytes" % (path, len(data)))


def corpus(root):
    seeds = {
        "fuzz_useron": {
            "demo.bbs": b"".join(DEMO_USERON),
            "partial_last_entry.bbs": b"".join(DEMO_USERON[:2]) + DEMO_USERON[2][:100],
            "long_lengths.bbs": useron_entry("A" * 35, name_length=255) + useron_entry(
                b"ESC\x1b[2J\x07", b"\x80\xff", status=255, description="0123456789"),
            "nine_nodes.bbs": b"".join(useron_entry("NODE %d" % n, status=n * 29 % 256) for n in range(1, 10)),
        },
        "fuzz_usernet": {
            "demo.xxx": b"".join(DEMO_USERNET),
            "names.xxx": usernet_entry("A", "ALPHA BETA") + usernet_entry("B", "", b"\0") + usernet_entry(
                "C", "     ") + usernet_entry("D", b"\x01\x02-\x1b\x7f\xff") + usernet_entry("Q", "X" * 25),
            "partial_last_entry.xxx": b"".join(DEMO_USERNET[:2]) + DEMO_USERNET[2][:150],
        },
        "fuzz_node_messages": {
            "invitation.ra": invitation("ANN SMITH"),
            "tail_and_text.ra": node_message(
                b"\x0b[81VeLDoN\x0b[0A Pub for a \x0b[0ECHAT\x0b[0F", "plain words", "x" * 130),
            "odd_codes.ra": b"\x0b[zz\x0b[0\x0b\rbell\x07\nlf only\x1aafter the end",
        },
    }
    for target, files in seeds.items():
        for name, data in files.items():
            write(os.path.join(root, target, name), data)
    print("seed files written under %s" % root)


def show(path):
    data = open(path, "rb").read()
    useron = path.upper().endswith(".BBS")
    size = USERON_ENTRY if useron else USERNET_ENTRY
    for k in range(0, len(data) // size):
        e = data[k * size:(k + 1) * size]
        if useron:
            name = e[1:1 + min(e[0], 35)]
            handle = e[37:37 + min(e[36], 35)]
            print("node %d: line %d name %r handle %r status %d attribute %d description %r" % (
                k + 1, e[72], name, handle, e[101], e[102], e[104:104 + min(e[103], 10)]))
        else:
            print("node %d: status %r name %r" % (k + 1, chr(e[32]), e[36:61]))
    if len(data) % size:
        print("and %d bytes of a partial entry" % (len(data) % size))


def main(argv):
    if len(argv) == 3 and argv[1] == "demo":
        demo(argv[2])
    elif len(argv) == 3 and argv[1] == "corpus":
        corpus(argv[2])
    elif len(argv) == 3 and argv[1] == "show":
        show(argv[2])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
