#!/usr/bin/env python3
"""Scripted peer, wire sniffer and LOG.TXT reader for the end-to-end tests.

Standard library only. Used as a command line tool by the *.test.sh scripts:

  listen  --out FILE [--port 8123]          receive datagrams, one JSON line each
  send    --to ADDR [--port 8123] TEXT      send TEXT framed (CP949 + " [XX]")
  sniff   --iface br0 --out FILE            record every UDP datagram seen on an
                                            interface (the test segment's bridge)
  capture --iface br0 --port 8124 --dir DIR  record what the connecting side of
                                            every TCP connection to PORT sends, one
                                            file per connection
  expect  FILE [filters]                    wait for records in a listen/sniff file
  logwait LOG.TXT --text TEXT               wait for a record in a ring log file
  logcheck LOG.TXT                          check the ring log file's layout

Everything that sends refuses to run in the machine's own network namespace:
the tests only ever talk inside namespaces they created.
"""

import argparse
import json
import os
import re
import socket
import struct
import sys
import time

PORT = 8123
ENCODING = "cp949"

# --- datagram framing -------------------------------------------------------
# A datagram is the CP949 text followed by " [XX]", XX being the upper-case hex
# of the one's complement of the 8-bit sum of the text's bytes.


def encode(text):
    return text.encode(ENCODING) if isinstance(text, str) else bytes(text)


def check_byte(data):
    return (sum(data) & 0xFF) ^ 0xFF


def frame(text):
    """Text (str or bytes) -> the datagram bytes with the checksum suffix."""
    data = encode(text)
    return data + b" [%02X]" % check_byte(data)


def frame_damaged(text):
    """The datagram with check digits that are off by one."""
    data = encode(text)
    return data + b" [%02X]" % ((check_byte(data) + 1) & 0xFF)


def verify(datagram):
    """(intact, text bytes) as a receiver judges them: at least 5 bytes, the two
    characters before the last one read as hex (either case) and equal to the
    check byte of everything before the suffix."""
    if len(datagram) < 5:
        return False, b""
    text = datagram[:-5]
    digits = datagram[-3:-1]
    if not re.fullmatch(rb"[0-9A-Fa-f]{2}", digits):
        return False, text
    return int(digits, 16) == check_byte(text), text


def record_for(datagram, **fields):
    """A JSON-ready description of one datagram."""
    intact, text = verify(datagram)
    fields.update(
        t=round(time.time(), 3),
        hex=datagram.hex(),
        ok=intact,
        text=text.decode(ENCODING, errors="replace"),
    )
    return fields


# --- network safety ---------------------------------------------------------


NETNS_DIR = "/run/netns"
TEST_NETNS_PREFIX = "tv"  # the prefix lib/netns.sh gives its namespaces


def in_test_namespace():
    """True when this process runs in one of the namespaces that the tests
    create (`ip netns add` keeps a handle of each under /run/netns)."""
    try:
        own = os.stat("/proc/self/ns/net")
        names = os.listdir(NETNS_DIR)
    except OSError:
        return False
    for name in names:
        if not name.startswith(TEST_NETNS_PREFIX):
            continue
        try:
            st = os.stat(os.path.join(NETNS_DIR, name))
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (own.st_dev, own.st_ino):
            return True
    return False


def require_test_namespace():
    if not in_test_namespace():
        sys.exit("scripted_peer: refusing to use the network outside a test namespace")


# --- scripted peer ----------------------------------------------------------

IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)


def open_peer_socket(port=PORT, bind_addr="0.0.0.0"):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    sock.bind((bind_addr, port))
    return sock


def receive(sock, timeout=None):
    """One datagram -> record with the sender's address and port and the
    destination address from the IP header (tells a broadcast from a unicast);
    None on time-out."""
    sock.settimeout(timeout)
    try:
        data, ancdata, _flags, (src, sport) = sock.recvmsg(65535, 256)
    except socket.timeout:
        return None
    dst = None
    for level, kind, payload in ancdata:
        if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(payload) >= 12:
            # struct in_pktinfo { int ifindex; in_addr spec_dst; in_addr addr; }
            dst = socket.inet_ntoa(payload[8:12])
    return record_for(data, src=src, sport=sport, dst=dst, dport=sock.getsockname()[1])


def send(datagram, to, port=PORT, bind_addr="0.0.0.0", sport=0):
    """Send raw datagram bytes; returns the source port used."""
    require_test_namespace()
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        if sport:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((bind_addr, sport))
        sock.sendto(datagram, (to, port))
        return sock.getsockname()[1]


def write_record(out, record):
    out.write(json.dumps(record, ensure_ascii=False) + "\n")
    out.flush()


def cmd_listen(args):
    require_test_namespace()
    sock = open_peer_socket(args.port, args.bind)
    with open(args.out, "a", encoding="utf-8") as out:
        write_record(out, {"ready": True})
        while True:
            rec = receive(sock)
            write_record(out, rec)


def cmd_send(args):
    if args.hex is not None:
        datagram = bytes.fromhex(args.hex)
    elif args.damaged:
        datagram = frame_damaged(args.text)
    else:
        datagram = frame(args.text)
    sport = send(datagram, args.to, args.port, args.bind, args.sport)
    print(json.dumps(record_for(datagram, dst=args.to, dport=args.port, sport=sport),
                     ensure_ascii=False))


# --- sniffer ----------------------------------------------------------------

ETH_P_ALL = 0x0003
ETH_P_IP = 0x0800
SOL_PACKET = 263
PACKET_ADD_MEMBERSHIP = 1
PACKET_MR_PROMISC = 1
PACKET_OUTGOING = 4


def parse_udp(frame_bytes):
    """Ethernet frame -> (src, sport, dst, dport, payload) for IPv4 UDP, else None."""
    if len(frame_bytes) < 14 + 20 + 8:
        return None
    if struct.unpack("!H", frame_bytes[12:14])[0] != ETH_P_IP:
        return None
    ip = frame_bytes[14:]
    ihl = (ip[0] & 0x0F) * 4
    total = struct.unpack("!H", ip[2:4])[0]
    if ip[9] != socket.IPPROTO_UDP or len(ip) < ihl + 8:
        return None
    frag = struct.unpack("!H", ip[6:8])[0]
    if frag & 0x1FFF:  # a later fragment has no UDP header
        return None
    udp = ip[ihl:total]
    sport, dport, length = struct.unpack("!HHH", udp[:6])
    return (socket.inet_ntoa(ip[12:16]), sport, socket.inet_ntoa(ip[16:20]), dport,
            bytes(udp[8:length]))


def cmd_sniff(args):
    require_test_namespace()
    # A bridge in promiscuous mode hands every frame it forwards up to its own
    # interface as well, so one socket on br0 sees each frame exactly once,
    # including unicasts between two other hosts.
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    sock.bind((args.iface, ETH_P_ALL))
    ifindex = socket.if_nametoindex(args.iface)
    mreq = struct.pack("iHH8s", ifindex, PACKET_MR_PROMISC, 0, b"")
    sock.setsockopt(SOL_PACKET, PACKET_ADD_MEMBERSHIP, mreq)
    with open(args.out, "a", encoding="utf-8") as out:
        write_record(out, {"ready": True})
        while True:
            data, addr = sock.recvfrom(65535)
            if addr[2] == PACKET_OUTGOING:
                continue
            udp = parse_udp(data)
            if udp is None:
                continue
            src, sport, dst, dport, payload = udp
            if args.port and args.port not in (sport, dport):
                continue
            write_record(out, record_for(payload, src=src, sport=sport, dst=dst, dport=dport))


# --- TCP capture --------------------------------------------------------------

TCP_SYN = 0x02
TCP_ACK = 0x10
SO_RCVBUFFORCE = getattr(socket, "SO_RCVBUFFORCE", 33)


def parse_tcp(frame_bytes):
    """Ethernet frame -> (src, sport, dst, dport, seq, flags, payload) for IPv4
    TCP, else None."""
    if len(frame_bytes) < 14 + 20 + 20:
        return None
    if struct.unpack("!H", frame_bytes[12:14])[0] != ETH_P_IP:
        return None
    ip = frame_bytes[14:]
    ihl = (ip[0] & 0x0F) * 4
    total = struct.unpack("!H", ip[2:4])[0]
    if ip[9] != socket.IPPROTO_TCP or len(ip) < ihl + 20 or total < ihl + 20:
        return None
    tcp = ip[ihl:total]
    sport, dport, seq = struct.unpack("!HHI", tcp[:8])
    offset = (tcp[12] >> 4) * 4
    return (socket.inet_ntoa(ip[12:16]), sport, socket.inet_ntoa(ip[16:20]), dport, seq,
            tcp[13], bytes(tcp[offset:]))


class CapturedStream:
    """The bytes one side of a connection sent, in order, appended to a file as
    soon as they follow on from what is there: a segment seen twice is written
    once, one seen early waits for the gap before it."""

    def __init__(self, path, first_seq):
        self.path = path
        self.first_seq = first_seq
        self.next_seq = first_seq
        self.early = {}  # seq -> payload
        open(path, "wb").close()

    def add(self, seq, payload):
        self.early[seq] = payload
        out = bytearray()
        progress = True
        while progress:
            progress = False
            for s in list(self.early):
                ahead = (s - self.next_seq) & 0xFFFFFFFF
                data = self.early[s]
                if ahead >= 0x80000000:  # starts before what we have
                    behind = 0x100000000 - ahead
                    del self.early[s]
                    if behind < len(data):
                        out += data[behind:]
                        self.next_seq = (self.next_seq + len(data) - behind) & 0xFFFFFFFF
                        progress = True
                elif ahead == 0:
                    del self.early[s]
                    out += data
                    self.next_seq = (self.next_seq + len(data)) & 0xFFFFFFFF
                    progress = True
        if out:
            with open(self.path, "ab") as f:
                f.write(out)


def cmd_capture(args):
    require_test_namespace()
    os.makedirs(args.dir, exist_ok=True)
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    # A transfer between namespaces outruns this loop by far: a buffer that
    # holds a whole test's traffic loses no segment (root may exceed the
    # system's limit with the FORCE option).
    sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 256 << 20)
    sock.bind((args.iface, ETH_P_ALL))
    ifindex = socket.if_nametoindex(args.iface)
    mreq = struct.pack("iHH8s", ifindex, PACKET_MR_PROMISC, 0, b"")
    sock.setsockopt(SOL_PACKET, PACKET_ADD_MEMBERSHIP, mreq)
    streams = {}
    with open(os.path.join(args.dir, "index.jsonl"), "a", encoding="utf-8") as index:
        write_record(index, {"ready": True})
        while True:
            # Segments merged by the sender's stack come as one frame of up
            # to 64 KiB.
            data, addr = sock.recvfrom(1 << 17)
            if addr[2] == PACKET_OUTGOING:
                continue
            tcp = parse_tcp(data)
            if tcp is None:
                continue
            src, sport, dst, dport, seq, flags, payload = tcp
            if dport != args.port:
                continue
            key = (src, sport, dst, dport)
            if flags & TCP_SYN and not flags & TCP_ACK:
                if key in streams and streams[key].first_seq == (seq + 1) & 0xFFFFFFFF:
                    continue  # the same SYN once more
                # A new connection (a port used again starts afresh).
                name = "%s_%d-%s_%d.bin" % key
                streams[key] = CapturedStream(os.path.join(args.dir, name),
                                              (seq + 1) & 0xFFFFFFFF)
                write_record(index, {"src": src, "sport": sport, "dst": dst, "dport": dport,
                                     "file": name})
            elif key in streams and payload:
                streams[key].add(seq, payload)


# --- waiting for records ----------------------------------------------------


def read_records(path):
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
    except FileNotFoundError:
        return []
    records = []
    for line in lines:
        if not line.endswith("\n"):
            break  # still being written
        rec = json.loads(line)
        if "ready" not in rec:
            records.append(rec)
    return records


def is_ready(path):
    try:
        with open(path, encoding="utf-8") as f:
            return '"ready": true' in f.readline()
    except FileNotFoundError:
        return False


def matcher(args):
    want_hex = frame(args.framed).hex() if args.framed is not None else None

    def match(rec):
        if args.src and rec["src"] != args.src:
            return False
        if args.dst and rec["dst"] != args.dst:
            return False
        if args.sport is not None and rec["sport"] != args.sport:
            return False
        if args.sport_not is not None and rec["sport"] == args.sport_not:
            return False
        if args.dport is not None and rec["dport"] != args.dport:
            return False
        if want_hex is not None and rec["hex"] != want_hex:
            return False
        if args.prefix is not None and not (rec["ok"] and rec["text"].startswith(args.prefix)):
            return False
        return True

    return match


def describe(rec):
    return "%s:%s -> %s:%s %s %r (%s)" % (rec["src"], rec["sport"], rec["dst"], rec["dport"],
                                         "ok" if rec["ok"] else "BAD", rec["text"], rec["hex"])


def cmd_expect(args):
    """Wait until at least --count records match; with --exact, watch --settle
    seconds longer and fail when more arrive. Prints the matches."""
    match = matcher(args)
    deadline = time.time() + args.timeout
    while True:
        found = [r for r in read_records(args.file) if match(r)]
        if len(found) >= args.count or time.time() > deadline:
            break
        time.sleep(0.05)
    if len(found) >= args.count and args.exact:
        time.sleep(args.settle)
        found = [r for r in read_records(args.file) if match(r)]
    for r in found:
        print(describe(r))
    good = len(found) == args.count if args.exact else len(found) >= args.count
    if not good:
        print("expected %s%d matching datagrams, saw %d; all records of %s:"
              % ("exactly " if args.exact else "", args.count, len(found), args.file),
              file=sys.stderr)
        for r in read_records(args.file):
            print("  " + describe(r), file=sys.stderr)
        return 1
    return 0


def cmd_ready(args):
    deadline = time.time() + args.timeout
    while not is_ready(args.file):
        if time.time() > deadline:
            return 1
        time.sleep(0.05)
    return 0


# --- LOG.TXT ----------------------------------------------------------------
# 50000 records of 256 bytes. Record 0: bytes 0-9 the next record number as
# "%10d". Records 1..: bytes 0-13 "mm-dd hh:nn:ss", 14 TAB, 15-253 the CP949
# text padded with blanks, 254-255 CR LF.

RECORD = 256
RECORDS = 50000
STAMP = re.compile(rb"\d\d-\d\d \d\d:\d\d:\d\d")


def read_log(path):
    with open(path, "rb") as f:
        return f.read()


def log_next_index(data):
    return int(data[:10].decode("ascii").strip())


def log_records(data):
    """[(index, stamp bytes, text bytes)] of the records written so far, in
    order, for a file that has not wrapped yet."""
    out = []
    for i in range(1, log_next_index(data)):
        rec = data[i * RECORD:(i + 1) * RECORD]
        out.append((i, rec[:14], rec[15:254].rstrip(b" ")))
    return out


def cmd_logwait(args):
    """Wait for a record whose text is exactly TEXT in CP949; with --absent,
    succeed only when there is none now."""
    want = encode(args.text)
    deadline = time.time() + (0 if args.absent else args.timeout)
    while True:
        try:
            records = log_records(read_log(args.file))
        except (FileNotFoundError, ValueError):
            records = []
        hits = [r for r in records if r[2] == want]
        if hits or time.time() > deadline:
            break
        time.sleep(0.1)
    for i, stamp, text in hits:
        print("record %d %s %r" % (i, stamp.decode(), text.decode(ENCODING, "replace")))
    if args.absent:
        return 1 if hits else 0
    if not hits:
        print("no record %r (%s) in %s; records:" % (args.text, want.hex(), args.file),
              file=sys.stderr)
        for i, stamp, text in records:
            print("  %d %s %r (%s)" % (i, stamp.decode("ascii", "replace"),
                                       text.decode(ENCODING, "replace"), text.hex()),
                  file=sys.stderr)
        return 1
    return 0


def check_log_layout(data):
    """List of faults of a ring log file's layout (empty when sound)."""
    faults = []
    if len(data) != RECORDS * RECORD:
        faults.append("size %d, expected %d" % (len(data), RECORDS * RECORD))
    header = data[:RECORD]
    if not re.fullmatch(rb" *\d+", header[:10]):
        faults.append("header number %r is not %%10d" % header[:10])
        return faults
    nxt = int(header[:10])
    if not 1 <= nxt < RECORDS:
        faults.append("header number %d out of range" % nxt)
    if header[10:] != b" " * 4 + b"\t" + b" " * 239 + b"\r\n":
        faults.append("header frame broken: %r" % header[10:])
    for i in range(1, len(data) // RECORD):
        rec = data[i * RECORD:(i + 1) * RECORD]
        if rec[14:15] != b"\t" or rec[254:] != b"\r\n":
            faults.append("record %d frame broken: %r" % (i, rec))
        elif i < nxt and not STAMP.fullmatch(rec[:14]):
            faults.append("record %d time stamp %r" % (i, rec[:14]))
        elif i >= nxt and rec != b" " * 14 + b"\t" + b" " * 239 + b"\r\n":
            faults.append("record %d not written yet but not blank: %r" % (i, rec))
        if len(faults) > 10:
            break
    return faults


def cmd_logcheck(args):
    data = read_log(args.file)
    faults = check_log_layout(data)
    records = log_records(data) if not faults else []
    if not faults and (not records or records[0][2] != b"Welcome Tolvane"):
        faults.append("record 1 is %r, expected 'Welcome Tolvane'"
                      % (records[0][2] if records else None))
    for f in faults:
        print("LOG.TXT: " + f, file=sys.stderr)
    return 1 if faults else 0


# --- command line -----------------------------------------------------------


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)

    s = sub.add_parser("listen", help="bind a UDP port and record what arrives")
    s.add_argument("--out", required=True)
    s.add_argument("--port", type=int, default=PORT)
    s.add_argument("--bind", default="0.0.0.0")
    s.set_defaults(func=cmd_listen)

    s = sub.add_parser("send", help="send one framed datagram")
    s.add_argument("--to", required=True)
    s.add_argument("--port", type=int, default=PORT)
    s.add_argument("--bind", default="0.0.0.0", help="source address")
    s.add_argument("--sport", type=int, default=0, help="source port (0: ephemeral)")
    s.add_argument("--damaged", action="store_true", help="wrong check digits")
    s.add_argument("--hex", help="send these raw bytes instead of TEXT")
    s.add_argument("text", nargs="?", default="")
    s.set_defaults(func=cmd_send)

    s = sub.add_parser("sniff", help="record the UDP datagrams seen on an interface")
    s.add_argument("--iface", required=True)
    s.add_argument("--out", required=True)
    # All of them by default: a reply sent to a wrong port has neither port 8123.
    s.add_argument("--port", type=int, default=0, help="only datagrams from or to this port")
    s.set_defaults(func=cmd_sniff)

    s = sub.add_parser("capture", help="record the TCP streams to a port seen on an interface")
    s.add_argument("--iface", required=True)
    s.add_argument("--port", type=int, required=True)
    s.add_argument("--dir", required=True, help="one file per connection, and index.jsonl")
    s.set_defaults(func=cmd_capture)

    s = sub.add_parser("ready", help="wait until a listen/sniff file is ready")
    s.add_argument("file")
    s.add_argument("--timeout", type=float, default=5)
    s.set_defaults(func=cmd_ready)

    s = sub.add_parser("expect", help="wait for matching records")
    s.add_argument("file")
    s.add_argument("--src")
    s.add_argument("--dst")
    s.add_argument("--sport", type=int)
    s.add_argument("--sport-not", type=int)
    s.add_argument("--dport", type=int)
    s.add_argument("--framed", help="datagram bytes must be exactly this text framed")
    s.add_argument("--prefix", help="intact datagram whose text starts with this")
    s.add_argument("--count", type=int, default=1)
    s.add_argument("--exact", action="store_true")
    s.add_argument("--settle", type=float, default=1.5)
    s.add_argument("--timeout", type=float, default=5)
    s.set_defaults(func=cmd_expect)

    s = sub.add_parser("logwait", help="wait for a record text in LOG.TXT")
    s.add_argument("file")
    s.add_argument("--text", required=True)
    s.add_argument("--timeout", type=float, default=5)
    s.add_argument("--absent", action="store_true", help="succeed when there is none")
    s.set_defaults(func=cmd_logwait)

    s = sub.add_parser("logcheck", help="check the layout of LOG.TXT")
    s.add_argument("file")
    s.set_defaults(func=cmd_logcheck)

    args = p.parse_args(argv)
    return args.func(args) or 0


if __name__ == "__main__":
    sys.exit(main())
