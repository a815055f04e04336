#!/usr/bin/env python3
"""Flooder for the end-to-end tests: hostile and heavy traffic at UDP 8123 and
TCP 8124, as anybody on the network may send it.

Standard library only. Used as a command line tool by the *.test.sh scripts:

  udp      --to ADDR --count N [--seed S] [--only KIND] [--rate R]
           N datagrams in a tight sendto loop, a fixed mix of random bytes,
           garbage with a valid checksum, framed chat, memo and login lines,
           65,000-byte datagrams and empty ones; or KIND alone; R a second
           at most
  announce --to ADDR --first FIRST --count N --text FORMAT [--rate R]
           one framed datagram from each of N local source addresses (FIRST
           and the N-1 that follow, see `addresses`); FORMAT holds one %d,
           the number of the address, e.g. "ACK LOGIN nick%04d"
  addresses --first FIRST --count N
           print those N addresses, one a line (offline): every address from
           FIRST upwards whose last byte is neither 0 nor 255
  tcp-idle --to ADDR --idle N [--wave W] [--drip K] [--drip-every S]
           [--drip-for S]
           K connections that send one byte every S seconds, then N that
           connect (W at a time, or all at once) and send nothing; reports
           when and how each one was closed by the receiver
  tcp-memos --to ADDR --count N [--rate R] [--max-open M] [--text FORMAT]
           N connections, R a second and at most M not yet closed by the
           receiver, each carrying one memo block (FORMAT with one %d, the
           number of the connection) and then ending its side of the stream;
           reports how each one was closed by the receiver

  chat     --to ADDR [--bind ADDR] --text TEXT --log LOG.TXT --want RECORD
           send "REQ CHAT TEXT" and time how soon RECORD appears in LOG.TXT
           (a test's measure of responsiveness after a flood)
  logring  LOG.TXT
           check the layout of the ring log file, also once it has wrapped
           around (scripted_peer.py's logcheck takes an unwrapped file only)

The network commands print one JSON line with their figures. Everything that
sends refuses to run in the machine's own network namespace: the tests only
ever talk inside namespaces they created.
"""

import argparse
import errno
import ipaddress
import json
import random
import re
import resource
import select
import socket
import sys
import time

# The datagram framing, the LOG.TXT layout and the refusal to send outside a
# test namespace are scripted_peer.py's, which lies beside this file.
from scripted_peer import RECORD, RECORDS, STAMP, encode, frame, require_test_namespace
# And the memo block of a transfer is scripted_sender.py's.
from scripted_sender import memo_block

UDP_PORT = 8123
TCP_PORT = 8124
ENCODING = "cp949"
LONGEST = 65000  # an over-long datagram: far beyond any real line, below the UDP limit

# --- the UDP mix -----------------------------------------------------------------

HANGUL = "가나다라마바사아자차카타파하한글메모채팅안녕하세요"
ASCII = "abcdefghijklmnopqrstuvwxyz0123456789 .,:;!?"


def random_text(rng, low, high):
    """Printable text, Korean and ASCII, as CP949 bytes."""
    n = rng.randint(low, high)
    return "".join(rng.choice(HANGUL if rng.random() < 0.3 else ASCII)
                   for _ in range(n)).encode(ENCODING)


# kind: (share of the datagrams, maker). The shares add up to 1. Every kind
# that the program logs costs one LOG.TXT record, every memo a window or a
# place in the queue; the rest must cost nothing lasting.
def mix(rng):
    return {
        # Anything at all, mostly short.
        "random": (0.30, lambda: rng.randbytes(rng.choice((1, 4, 5, 6, 30, 200, 1400)))),
        # Passes the checksum but is no command: logged as an unknown message.
        "checked_garbage": (0.22, lambda: frame(rng.randbytes(rng.randint(1, 300)))),
        # Commands cut short or padded oddly: "REQ", "REQ LOG", "ACK", ...
        "truncated": (0.05, lambda: frame(rng.choice(
            (b"REQ", b"REQ ", b"REQ LOG", b"ACK", b"REQ CHA", b"REQ MEM", b"REQ LOGOUT",
             b"ACK LOGIN", b"REQ LOGIN", b"REQ CHAT", b"REQ MEMO", b"\x00\x00\x00")))),
        "chat": (0.15, lambda: frame(b"REQ CHAT " + random_text(rng, 0, 120))),
        "memo": (0.12, lambda: frame(b"REQ MEMO " + random_text(rng, 0, 400))),
        # Logins, answers and logouts under changing names from one address:
        # the peer table keeps one row for it, the answers go out each time.
        "login": (0.06, lambda: frame(rng.choice((b"REQ LOGIN ", b"ACK LOGIN ", b"REQ LOGOUT "))
                                      + random_text(rng, 0, 20))),
        # Long lines: a framed chat line and plain noise of 65,000 bytes.
        "overlong": (0.02, lambda: rng.choice((
            lambda: frame(b"REQ CHAT " + b"x" * (LONGEST - 14)),
            lambda: frame((b"REQ MEMO " + random_text(rng, 1, 20) * 4000)[:LONGEST - 5]),
            lambda: rng.randbytes(LONGEST)))()),
        "empty": (0.08, lambda: b""),
        # Not in the mix, for --only: memos as long as a datagram takes. Each
        # one the program keeps costs it about 130 KB.
        "long_memo": (0, lambda: frame((b"REQ MEMO " + random_text(rng, 1, 20) * 4000)
                                       [:LONGEST - 5])),
    }


def build_schedule(count, seed, only=None):
    """The datagrams to send, in order, with their kinds: the mix, or one kind
    `only`. A pool of distinct datagrams per kind is cycled, so the send loop
    does no work of its own."""
    rng = random.Random(seed)
    kinds = mix(rng)
    assert abs(sum(share for share, _ in kinds.values()) - 1) < 1e-9
    if only:
        kinds = {only: (1, kinds[only][1])}
    pools = {}
    for kind, (share, make) in kinds.items():
        size = max(1, min(2000, int(count * share)))
        if kind in ("overlong", "long_memo"):
            size = min(size, 30)
        pools[kind] = [make() for _ in range(size)]
    names = list(kinds)
    weights = [kinds[k][0] for k in names]
    order = rng.choices(names, weights=weights, k=count)
    cursor = dict.fromkeys(names, 0)
    schedule = []
    for kind in order:
        pool = pools[kind]
        schedule.append((kind, pool[cursor[kind] % len(pool)]))
        cursor[kind] += 1
    return schedule


def cmd_udp(args):
    require_test_namespace()
    schedule = build_schedule(args.count, args.seed, args.only)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
    target = (args.to, args.port)
    sent = {}
    errors = {}
    size = 0
    start = time.monotonic()
    for i, (kind, datagram) in enumerate(schedule):
        if args.rate:
            ahead = start + i / args.rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        try:
            sock.sendto(datagram, target)
        except OSError as e:
            name = errno.errorcode.get(e.errno, str(e.errno))
            errors[name] = errors.get(name, 0) + 1
            continue
        sent[kind] = sent.get(kind, 0) + 1
        size += len(datagram)
    seconds = time.monotonic() - start
    sock.close()
    print(json.dumps({"sent": sum(sent.values()), "bytes": size, "seconds": round(seconds, 3),
                      "by_kind": sent, "errors": errors}))
    return 0


# --- many source addresses -----------------------------------------------------


def addresses(first, count):
    """`count` IPv4 addresses from `first` upwards, skipping those whose last
    byte is 0 or 255 (network and broadcast addresses of a /24)."""
    out = []
    a = int(ipaddress.IPv4Address(first))
    while len(out) < count:
        if a & 0xFF not in (0, 255):
            out.append(str(ipaddress.IPv4Address(a)))
        a += 1
    return out


def cmd_addresses(args):
    for a in addresses(args.first, args.count):
        print(a)
    return 0


def cmd_announce(args):
    require_test_namespace()
    sent = 0
    errors = {}
    start = time.monotonic()
    for i, source in enumerate(addresses(args.first, args.count)):
        if args.rate:
            ahead = start + i / args.rate - time.monotonic()
            if ahead > 0:
                time.sleep(ahead)
        datagram = frame((args.text % i).encode(ENCODING))
        try:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
                sock.bind((source, 0))
                sock.sendto(datagram, (args.to, args.port))
            sent += 1
        except OSError as e:
            name = errno.errorcode.get(e.errno, str(e.errno))
            errors[name] = errors.get(name, 0) + 1
    print(json.dumps({"sent": sent, "seconds": round(time.monotonic() - start, 3),
                      "errors": errors}))
    return 0


# --- idle and slow TCP connections ---------------------------------------------


class Conn:
    """One client connection and what became of it."""

    def __init__(self, role, to, port):
        self.role = role
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.started = time.monotonic()
        self.connected = None  # when the handshake completed (client side)
        self.closed = None  # when the receiver's end or reset was seen
        self.how = None  # "eof", "reset" or a connect error
        self.drips = 0
        self.next_drip = None
        rc = self.sock.connect_ex((to, port))
        if rc not in (0, errno.EINPROGRESS):
            self.finish(errno.errorcode.get(rc, str(rc)))

    def fileno(self):
        return self.sock.fileno()

    def finish(self, how):
        self.closed = time.monotonic()
        self.how = how
        self.sock.close()

    @property
    def open(self):
        return self.how is None

    def report(self):
        def rel(t, base):
            return None if t is None or base is None else round(t - base, 3)
        return {"role": self.role, "how": self.how, "drips": self.drips,
                "connect_s": rel(self.connected, self.started),
                "open_s": rel(self.closed, self.connected)}


def run_connections(conns, drip_every, drip_for, wait, until=None):
    """Drives all connections until each one is closed by the receiver, or
    `until()` holds, or `wait` seconds have passed; drips one byte per
    `drip_every` seconds on the "drip" connections for their first
    `drip_for` seconds."""
    deadline = time.monotonic() + wait
    poller = select.poll()
    by_fd = {}
    for c in conns:
        if c.open:
            by_fd[c.fileno()] = c
            poller.register(c.fileno(), select.POLLOUT if c.connected is None else select.POLLIN)
    while by_fd:
        now = time.monotonic()
        if now >= deadline or (until and until()):
            break
        wake = deadline
        for c in by_fd.values():
            if c.next_drip is not None:
                wake = min(wake, c.next_drip)
        for fd, events in poller.poll(max(0.0, wake - now) * 1000):
            c = by_fd[fd]
            if c.connected is None:
                err = c.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    poller.unregister(fd)
                    del by_fd[fd]
                    c.finish(errno.errorcode.get(err, str(err)))
                    continue
                c.connected = time.monotonic()
                if c.role == "drip":
                    c.next_drip = c.connected
                poller.modify(fd, select.POLLIN)
                continue
            try:
                data = c.sock.recv(4096)
                how = "eof" if not data else None
            except ConnectionResetError:
                how = "reset"
            except BlockingIOError:
                continue
            if how:
                poller.unregister(fd)
                del by_fd[fd]
                c.finish(how)
        now = time.monotonic()
        for fd, c in list(by_fd.items()):
            if c.next_drip is None or now < c.next_drip:
                continue
            if now - c.connected >= drip_for:
                # Done dripping: our end of the stream, then wait for theirs.
                c.next_drip = None
                c.sock.shutdown(socket.SHUT_WR)
                continue
            try:
                c.sock.send(b"\x01")  # the first byte of a memo header
                c.drips += 1
                c.next_drip = now + drip_every
            except OSError as e:
                poller.unregister(fd)
                del by_fd[fd]
                c.finish(errno.errorcode.get(e.errno, "send error"))


def summary(reports, role):
    mine = [r for r in reports if r["role"] == role]
    closed = sorted(r["open_s"] for r in mine if r["how"] in ("eof", "reset"))
    hows = {}
    for r in mine:
        hows[str(r["how"])] = hows.get(str(r["how"]), 0) + 1
    out = {"count": len(mine), "how": hows, "never_closed": hows.get("None", 0)}
    if closed:
        out.update(open_s_min=closed[0], open_s_median=closed[len(closed) // 2],
                   open_s_max=closed[-1], closed_within_2s=sum(1 for s in closed if s < 2),
                   closed_9_to_15s=sum(1 for s in closed if 9 <= s <= 15))
    connects = sorted(r["connect_s"] for r in mine if r["connect_s"] is not None)
    if connects:
        out["connect_s_max"] = connects[-1]
    if role == "drip":
        out["connections"] = mine
    return out


def raise_descriptor_limit(need):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(need, hard), hard))


def cmd_tcp_idle(args):
    require_test_namespace()
    raise_descriptor_limit(args.idle + args.drip + 64)
    drips = [Conn("drip", args.to, args.port) for _ in range(args.drip)]
    # The slow ones are in place first.
    if drips:
        run_connections(drips, args.drip_every, args.drip_for, 0.5)
    # Then the idle ones, in waves that the listening socket's backlog can
    # hold: beyond it the kernel completes handshakes with SYN cookies that
    # never reach the program, and the client keeps such a connection open
    # until it sends something.
    idle = []
    wave = args.wave or args.idle
    for start in range(0, args.idle, wave):
        batch = [Conn("idle", args.to, args.port) for _ in range(min(wave, args.idle - start))]
        idle += batch
        run_connections(drips + idle, args.drip_every, args.drip_for, 2,
                        until=lambda: all(c.connected or not c.open for c in batch))
        time.sleep(args.wave_pause)
    run_connections(drips + idle, args.drip_every, args.drip_for, args.wait)
    reports = [c.report() for c in drips + idle]
    for c in drips + idle:
        if c.open:
            c.sock.close()
    print(json.dumps({"idle": summary(reports, "idle"), "drip": summary(reports, "drip")}))
    return 0


# --- many short memos over TCP ---------------------------------------------------


def cmd_tcp_memos(args):
    """Connections that each send one memo block and end their side of the
    stream at once, as a sender of a single memo does. A connection counts as
    open until the receiver closes its side: that is when the receiver has
    read the block and seen the end. New ones start at `rate` a second while
    fewer than `max_open` are open, so the receiver sets the pace when it
    falls behind instead of refusing connections beyond its limit."""
    require_test_namespace()
    raise_descriptor_limit(args.max_open + 64)
    poller = select.poll()
    by_fd = {}
    conns = []
    peak_open = 0
    deadline = None
    start = time.monotonic()

    def drop(fd, c, how):
        poller.unregister(fd)
        del by_fd[fd]
        c.finish(how)

    while True:
        now = time.monotonic()
        while (len(conns) < args.count and len(by_fd) < args.max_open
               and now >= start + len(conns) / args.rate):
            c = Conn("memo", args.to, args.port)
            c.pending = memo_block(args.text % len(conns))
            conns.append(c)
            if c.open:
                by_fd[c.fileno()] = c
                poller.register(c.fileno(), select.POLLOUT)
        peak_open = max(peak_open, len(by_fd))
        if len(conns) == args.count:
            if deadline is None:
                deadline = now + args.wait
            if not by_fd or now >= deadline:
                break
            wake = deadline
        elif len(by_fd) < args.max_open:
            wake = start + len(conns) / args.rate
        else:
            wake = now + 1  # or sooner, when one is closed
        for fd, _events in poller.poll(max(0.0, wake - now) * 1000):
            c = by_fd[fd]
            if c.connected is None:
                err = c.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    drop(fd, c, errno.errorcode.get(err, str(err)))
                    continue
                c.connected = time.monotonic()
            if c.pending:
                try:
                    c.pending = c.pending[c.sock.send(c.pending):]
                except BlockingIOError:
                    continue
                except OSError as e:
                    # Closed before it took the block, e.g. refused beyond
                    # the receiver's limit.
                    drop(fd, c, "reset" if e.errno in (errno.ECONNRESET, errno.EPIPE)
                         else errno.errorcode.get(e.errno, "send error"))
                    continue
                if not c.pending:
                    c.sock.shutdown(socket.SHUT_WR)
                    poller.modify(fd, select.POLLIN)
                continue
            try:
                how = None if c.sock.recv(4096) else "eof"
            except ConnectionResetError:
                how = "reset"
            except BlockingIOError:
                continue
            if how:
                drop(fd, c, how)
    seconds = time.monotonic() - start
    reports = [c.report() for c in conns]
    delivered = sum(1 for c in conns if c.connected is not None and not c.pending)
    for c in conns:
        if c.open:
            c.sock.close()
    out = summary(reports, "memo")
    for key in ("closed_within_2s", "closed_9_to_15s"):
        out.pop(key, None)
    out.update(started=len(conns), sent=delivered, peak_open=peak_open,
               seconds=round(seconds, 3))
    print(json.dumps(out))
    return 0


# --- responsiveness ---------------------------------------------------------------


def newest_texts(path, count):
    """The texts of the newest `count` records of a ring log file (those
    before the header's number, as far back as record 1)."""
    with open(path, "rb") as f:
        nxt = int(f.read(10))
        first = max(1, nxt - count)
        f.seek(first * RECORD)
        data = f.read((nxt - first) * RECORD)
    return [data[i + 15:i + 254].rstrip(b" ") for i in range(0, len(data), RECORD)]


def report(path, figures):
    """One JSON line to the file `path`, or to standard output for "-"."""
    line = json.dumps(figures)
    if path == "-":
        print(line)
    else:
        with open(path, "w") as f:
            f.write(line + "\n")


def cmd_chat(args):
    """One chat line, then LOG.TXT watched every 10 ms for its record: the
    time from the send to the record, without the start-up of a process in
    between."""
    require_test_namespace()
    want = encode(args.want)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.bind((args.bind, 0))
        start = time.monotonic()
        sock.sendto(frame("REQ CHAT " + args.text), (args.to, args.port))
    while True:
        elapsed = time.monotonic() - start
        try:
            if want in newest_texts(args.log, 50):
                report(args.out, {"logged_ms": round(elapsed * 1000)})
                return 0
        except (OSError, ValueError):
            pass
        if elapsed > args.timeout:
            report(args.out, {"logged_ms": None})
            print("no record %r in %s within %s s" % (args.want, args.log, args.timeout),
                  file=sys.stderr)
            return 1
        time.sleep(0.01)


# --- LOG.TXT after a flood ------------------------------------------------------
# A flood writes more records than the ring holds: it wraps around, record 1
# is overwritten and no record stays blank.

BLANK_RECORD = b" " * 14 + b"\t" + b" " * 239 + b"\r\n"
RECORD_KINDS = ((b"C<[", "chat"), (b"M<[", "memo"), (b"! UDP DATA MISS", "damaged"),
                (b"! UNKNOWN MSG SKIPPED", "unknown"))


def record_kind(text):
    return next((kind for prefix, kind in RECORD_KINDS if text.startswith(prefix)), "other")


def ring_faults(data):
    """(faults, facts) of a ring log file that may have wrapped around."""
    faults = []
    if len(data) != RECORDS * RECORD:
        return ["size %d, expected %d" % (len(data), RECORDS * RECORD)], {}
    header = data[:RECORD]
    if not re.fullmatch(rb" *\d+", header[:10]):
        return ["header number %r is not %%10d" % header[:10]], {}
    nxt = int(header[:10])
    if not 1 <= nxt < RECORDS:
        faults.append("header number %d out of range" % nxt)
    if header[10:] != BLANK_RECORD[10:]:
        faults.append("header frame broken: %r" % header[10:])
    blanks = []
    stamps = {}
    kinds = {}
    for i in range(1, RECORDS):
        rec = data[i * RECORD:(i + 1) * RECORD]
        if rec[14:15] != b"\t" or rec[254:] != b"\r\n":
            faults.append("record %d frame broken: %r" % (i, rec))
        elif rec == BLANK_RECORD:
            blanks.append(i)
        elif not STAMP.fullmatch(rec[:14]):
            faults.append("record %d time stamp %r" % (i, rec[:14]))
        else:
            stamps[i] = rec[:14]
            kind = record_kind(rec[15:254])
            kinds[kind] = kinds.get(kind, 0) + 1
        if len(faults) > 10:
            return faults, {}
    wrapped = not blanks
    # Unwritten records are exactly those from the header's number on, and
    # only before the first wrap.
    if blanks and blanks != list(range(nxt, RECORDS)):
        faults.append("blank records %d..%d do not start at the header's number %d"
                      % (blanks[0], blanks[-1], nxt))
    # Oldest to newest: from the header's number round to the one before it.
    order = list(range(nxt, RECORDS)) + list(range(1, nxt))
    ring = [stamps[i] for i in order if i in stamps]
    backwards = sum(1 for a, b in zip(ring, ring[1:]) if b < a)
    if backwards:
        faults.append("time stamps go backwards %d times in ring order" % backwards)
    return faults, {"next": nxt, "wrapped": wrapped, "written": len(stamps), "kinds": kinds}


def cmd_logring(args):
    with open(args.file, "rb") as f:
        faults, facts = ring_faults(f.read())
    for fault in faults:
        print("LOG.TXT: " + fault, file=sys.stderr)
    print(json.dumps(facts))
    return 1 if faults else 0


# --- command line -----------------------------------------------------------


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)

    s = sub.add_parser("udp", help="a flood of mixed datagrams")
    s.add_argument("--to", required=True)
    s.add_argument("--port", type=int, default=UDP_PORT)
    s.add_argument("--count", type=int, required=True)
    s.add_argument("--seed", type=int, default=1)
    s.add_argument("--only", choices=sorted(mix(random.Random())),
                   help="this kind of datagram alone instead of the mix")
    s.add_argument("--rate", type=float, default=0,
                   help="datagrams per second (0: as fast as they go)")
    s.set_defaults(func=cmd_udp)

    s = sub.add_parser("addresses", help="print the source addresses of `announce`")
    s.add_argument("--first", required=True)
    s.add_argument("--count", type=int, required=True)
    s.set_defaults(func=cmd_addresses)

    s = sub.add_parser("announce", help="one datagram from each of many source addresses")
    s.add_argument("--to", required=True)
    s.add_argument("--port", type=int, default=UDP_PORT)
    s.add_argument("--first", required=True)
    s.add_argument("--count", type=int, required=True)
    s.add_argument("--text", required=True, help="datagram text with one %%d")
    s.add_argument("--rate", type=float, default=0,
                   help="datagrams per second (0: as fast as they go)")
    s.set_defaults(func=cmd_announce)

    s = sub.add_parser("tcp-idle", help="idle and slow connections to the transfer port")
    s.add_argument("--to", required=True)
    s.add_argument("--port", type=int, default=TCP_PORT)
    s.add_argument("--idle", type=int, required=True)
    s.add_argument("--drip", type=int, default=0)
    s.add_argument("--drip-every", type=float, default=9)
    s.add_argument("--drip-for", type=float, default=25)
    s.add_argument("--wave", type=int, default=0,
                   help="open the idle ones this many at a time (0: all at once)")
    s.add_argument("--wave-pause", type=float, default=0.05)
    s.add_argument("--wait", type=float, default=40,
                   help="give up on connections still open after this many seconds")
    s.set_defaults(func=cmd_tcp_idle)

    s = sub.add_parser("tcp-memos", help="many connections, one short memo each")
    s.add_argument("--to", required=True)
    s.add_argument("--port", type=int, default=TCP_PORT)
    s.add_argument("--count", type=int, required=True)
    s.add_argument("--rate", type=float, default=100, help="connections started per second")
    s.add_argument("--max-open", type=int, default=200,
                   help="start no more while this many are not closed by the receiver")
    s.add_argument("--text", default="flood memo %d", help="memo text with one %%d")
    s.add_argument("--wait", type=float, default=60,
                   help="give up on connections still open this long after the last start")
    s.set_defaults(func=cmd_tcp_memos)

    s = sub.add_parser("chat", help="time a chat line until it is logged")
    s.add_argument("--to", required=True)
    s.add_argument("--port", type=int, default=UDP_PORT)
    s.add_argument("--bind", default="0.0.0.0", help="source address")
    s.add_argument("--text", required=True)
    s.add_argument("--log", required=True, help="the receiver's LOG.TXT")
    s.add_argument("--want", required=True, help="the record it should leave")
    s.add_argument("--timeout", type=float, default=5)
    s.add_argument("--out", default="-", help="where the JSON line goes")
    s.set_defaults(func=cmd_chat)

    s = sub.add_parser("logring", help="check LOG.TXT, wrapped around or not")
    s.add_argument("file")
    s.set_defaults(func=cmd_logring)

    args = p.parse_args(argv)
    return args.func(args) or 0


if __name__ == "__main__":
    sys.exit(main())
