#!/usr/bin/env python3
"""Scripted transfer sender for the end-to-end tests: builds memo and file
streams for TCP port 8124 byte by byte, well-formed or broken on purpose.

Standard library only. Used as a command line tool by the *.test.sh scripts:

  send  --to ADDR [--port 8124] PART... [--cut-after N] [--stall SECONDS]
        PARTs, sent in the order given:
          --memo TEXT              a memo block (CP949, LF becomes CR LF)
          --file PATH[=NAME]       a file block with PATH's content, received
                                   as NAME (default: PATH's last component)
          --files N PATH[=NAME]    N such file blocks in a row, all alike
          --raw-header KIND,COUNT,INDEX,TOTAL,BLOCK,NAMEBYTES
                                   32 header bytes exactly as given
          --junk N                 N filler bytes
        --cut-after N   send only the stream's first N bytes, then close
        --stall S       after the last byte keep the connection open and
                        silent, and wait up to S seconds for the receiver to
                        close it
        --repeat N      the same stream over N connections, one after
                        another; the report is the worst of them
  flood --to ADDR --count N [--expect DIR]
        N connections at once, each carrying one small distinct file
        "flood-NNN.bin"; all stay open until every stream is written. With
        --expect, the files as they should arrive are written to DIR.
  layout PART... [--write FILE]
        print where the blocks of a stream start and end (offline); with
        --write, also write the stream itself to FILE, to compare with one
        that a real sender sent

send and flood print one JSON line: bytes sent, whether and how soon after
the last byte the receiver closed the connection ("closed_after", seconds);
send also how long the whole connection took from the connect to that close
("seconds").
Everything that connects refuses to run in the machine's own network
namespace: the tests only ever talk inside namespaces they created.
"""

import argparse
import json
import os
import select
import socket
import struct
import sys
import time

# The refusal to use the network outside a test namespace is scripted_peer.py's,
# which lies beside this file.
from scripted_peer import require_test_namespace

TCP_PORT = 8124
ENCODING = "cp949"
HEADER = struct.Struct("<iiiqqi")  # 32 bytes, no padding
MEMO_KIND = 1
FILE_KIND = 2
assert HEADER.size == 32

# --- building streams ---------------------------------------------------------


def header(kind, count, index, total, block, name_bytes):
    return HEADER.pack(kind, count, index, total, block, name_bytes)


def memo_block(text):
    data = text.replace("\r\n", "\n").replace("\n", "\r\n").encode(ENCODING)
    size = HEADER.size + len(data)
    return header(MEMO_KIND, 0, 0, size, size, 0) + data


def split_file_arg(arg):
    """PATH[=NAME] -> (path, name); the first '=' separates them."""
    path, sep, name = arg.partition("=")
    return path, (name if sep else os.path.basename(path))


def progress_total(files):
    """What the sending window counts: per attachment 32 header bytes, the
    CP949 length of its full path and its size."""
    total = 0
    for path, _name in files:
        full = os.path.abspath(path).encode(ENCODING, errors="replace")
        total += HEADER.size + len(full) + os.path.getsize(path)
    return total


def expand_parts(parts):
    """--files N PATH[=NAME] stands for N --file PATH[=NAME] parts."""
    expanded = []
    for kind, value in parts:
        if kind == "files":
            count, file_arg = value
            expanded += [("file", file_arg)] * int(count)
        else:
            expanded.append((kind, value))
    return expanded


def build_stream(parts):
    """parts: [(kind, value)] in stream order -> (bytes, block list)."""
    parts = expand_parts(parts)
    files = [split_file_arg(v) for k, v in parts if k == "file"]
    total = progress_total(files)
    out = bytearray()
    blocks = []
    index = 0
    for kind, value in parts:
        start = len(out)
        if kind == "memo":
            out += memo_block(value)
            blocks.append({"kind": "memo", "start": start, "end": len(out)})
        elif kind == "file":
            index += 1
            path, name = split_file_arg(value)
            raw_name = name.encode(ENCODING)
            with open(path, "rb") as f:
                content = f.read()
            out += header(FILE_KIND, len(files), index, total,
                          HEADER.size + len(raw_name) + len(content), len(raw_name))
            out += raw_name
            content_start = len(out)
            out += content
            blocks.append({"kind": "file", "index": index, "name": name, "start": start,
                           "content_start": content_start, "end": len(out)})
        elif kind == "raw":
            fields = [int(x, 0) for x in value.split(",")]
            if len(fields) != 6:
                sys.exit("scripted_sender: --raw-header takes six numbers")
            out += header(*fields)
            blocks.append({"kind": "raw", "start": start, "end": len(out)})
        elif kind == "junk":
            n = int(value)
            out += (bytes(i * 7 & 0xFF for i in range(256)) * (n // 256 + 1))[:n]
            blocks.append({"kind": "junk", "start": start, "end": len(out)})
    return bytes(out), blocks


class PartAction(argparse.Action):
    """Collects --memo/--file/--raw-header/--junk into one list, in order."""

    def __call__(self, parser, namespace, values, option_string=None):
        parts = getattr(namespace, "parts", None) or []
        parts.append((self.const, values))
        namespace.parts = parts


def add_part_options(p):
    p.set_defaults(parts=[])
    p.add_argument("--memo", action=PartAction, const="memo", metavar="TEXT")
    p.add_argument("--file", action=PartAction, const="file", metavar="PATH[=NAME]")
    p.add_argument("--files", action=PartAction, const="files", nargs=2,
                   metavar=("N", "PATH[=NAME]"))
    p.add_argument("--raw-header", action=PartAction, const="raw",
                   metavar="KIND,COUNT,INDEX,TOTAL,BLOCK,NAMEBYTES")
    p.add_argument("--junk", action=PartAction, const="junk", metavar="N")


# --- sending ------------------------------------------------------------------


def connect(to, port, timeout):
    sock = socket.create_connection((to, port), timeout=timeout)
    sock.settimeout(None)
    return sock


def send_all(sock, data):
    """Sends what it can; returns (bytes sent, error text or None). A receiver
    that refused the stream may reset the connection under our feet."""
    sent = 0
    try:
        while sent < len(data):
            sent += sock.send(data[sent:sent + 65536])
    except OSError as e:
        return sent, e.strerror or str(e)
    return sent, None


def wait_closed(sock, timeout):
    """Reads until the receiver closes (end of stream or reset); returns the
    seconds waited, or None when it is still open after `timeout`."""
    start = time.monotonic()
    deadline = start + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([sock], [], [], left)
        if not ready:
            continue
        try:
            if not sock.recv(4096):
                return time.monotonic() - start
        except OSError:
            return time.monotonic() - start


def send_once(args, stream):
    """One connection carrying `stream`; a JSON-ready report."""
    result = {"to": "%s:%d" % (args.to, args.port), "stream": len(stream)}
    try:
        sock = connect(args.to, args.port, args.connect_timeout)
    except OSError as e:
        result.update(connected=False, error=e.strerror or str(e))
        return result
    start = time.monotonic()
    with sock:
        sent, error = send_all(sock, stream)
        if args.stall is None:
            # The end of the connection is the end of the stream; the
            # receiver closes its side once it has taken everything in.
            try:
                sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        closed_after = wait_closed(sock, args.stall if args.stall is not None
                                   else args.timeout)
    result.update(connected=True, sent=sent, error=error, peer_closed=closed_after is not None,
                  closed_after=None if closed_after is None else round(closed_after, 3),
                  seconds=None if closed_after is None else round(time.monotonic() - start, 3))
    return result


def cmd_send(args):
    require_test_namespace()
    stream, blocks = build_stream(args.parts)
    if args.cut_after is not None:
        stream = stream[:args.cut_after]
    results = [send_once(args, stream) for _ in range(args.repeat)]
    # With --repeat: the first failure, or else the slowest close.
    worst = next((r for r in results if not r.get("peer_closed")), None)
    worst = worst or max(results, key=lambda r: r["closed_after"])
    worst.update(blocks=blocks, connections=len(results))
    print(json.dumps(worst, ensure_ascii=False))
    return 0 if worst["connected"] else 1


def flood_content(i):
    """Distinct, easily told apart content of a few KiB for connection i."""
    line = ("flood connection %03d\n" % i).encode()
    return line * (50 + 37 * i % 200)


def cmd_flood(args):
    require_test_namespace()
    streams = []
    for i in range(args.count):
        name = "flood-%03d.bin" % i
        content = flood_content(i)
        raw_name = name.encode(ENCODING)
        streams.append(header(FILE_KIND, 1, 1, HEADER.size + len(raw_name) + len(content),
                              HEADER.size + len(raw_name) + len(content), len(raw_name))
                       + raw_name + content)
        if args.expect:
            os.makedirs(args.expect, exist_ok=True)
            with open(os.path.join(args.expect, name), "wb") as f:
                f.write(content)
    # Every connection is open before the first byte goes out, and stays open
    # until the last stream is written: the receiver serves them all at once.
    socks = [connect(args.to, args.port, args.connect_timeout) for _ in range(args.count)]
    errors = []
    for sock, stream in zip(socks, streams):
        _sent, error = send_all(sock, stream)
        if error:
            errors.append(error)
    for sock in socks:
        sock.shutdown(socket.SHUT_WR)
    closed = 0
    deadline = time.monotonic() + args.timeout
    for sock in socks:
        if wait_closed(sock, max(0.0, deadline - time.monotonic())) is not None:
            closed += 1
        sock.close()
    print(json.dumps({"connections": args.count, "closed": closed, "errors": errors}))
    return 0 if closed == args.count and not errors else 1


def cmd_layout(args):
    stream, blocks = build_stream(args.parts)
    if args.write:
        with open(args.write, "wb") as f:
            f.write(stream)
    print(json.dumps({"stream": len(stream), "blocks": blocks}, ensure_ascii=False))
    return 0


# --- command line -------------------------------------------------------------


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)

    s = sub.add_parser("send", help="send one stream over one connection")
    s.add_argument("--to", required=True)
    s.add_argument("--port", type=int, default=TCP_PORT)
    add_part_options(s)
    s.add_argument("--cut-after", type=int, metavar="N", help="send only N bytes, then close")
    s.add_argument("--stall", type=float, metavar="SECONDS",
                   help="stay open and silent after the last byte")
    s.add_argument("--repeat", type=int, default=1, metavar="N",
                   help="N connections one after another; reports the worst")
    s.add_argument("--connect-timeout", type=float, default=5)
    s.add_argument("--timeout", type=float, default=15,
                   help="how long to wait for the receiver to close after our close")
    s.set_defaults(func=cmd_send)

    s = sub.add_parser("flood", help="many connections at once, one small file each")
    s.add_argument("--to", required=True)
    s.add_argument("--port", type=int, default=TCP_PORT)
    s.add_argument("--count", type=int, required=True)
    s.add_argument("--expect", metavar="DIR", help="write the files as they should arrive")
    s.add_argument("--connect-timeout", type=float, default=5)
    s.add_argument("--timeout", type=float, default=30)
    s.set_defaults(func=cmd_flood)

    s = sub.add_parser("layout", help="block offsets of a stream, without sending")
    add_part_options(s)
    s.add_argument("--write", metavar="FILE", help="write the stream to FILE")
    s.set_defaults(func=cmd_layout)

    args = p.parse_args(argv)
    return args.func(args) or 0


if __name__ == "__main__":
    sys.exit(main())
