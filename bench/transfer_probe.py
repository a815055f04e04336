#!/usr/bin/env python3
"""Measuring helpers of bench/transfer_bench.sh, run inside its network
namespaces. Standard library only.

  send --receiver PID --received PATH --size BYTES -- SENDER ARGS...
      Runs SENDER (tolvane-send) and waits until PATH (the receiver's copy,
      through /proc/PID/root when DOWN is a mount of the receiver's own)
      holds BYTES bytes and the receiver has closed the connection. Prints
      one JSON line: the seconds from the sender's start until the file was
      complete, the sender's CPU seconds (from wait4), the CPU the receiver
      PID spent meanwhile and its peak RSS (VmHWM) before and after. (The
      sender's peak RSS from wait4 would count this helper's own pages from
      before the exec, so it is left out.)

  first-login --out FILE [--launched LAUNCHFILE] [--timeout S]
      Listens on UDP 8123 and writes the wall-clock time at which the first
      datagram beginning with "REQ LOGIN" arrived. FILE.ready appears once
      the socket is bound. With the file of `launch`, the CPU seconds the
      program had used by then follow on the same line: less sensitive to
      the machine's load than the time.

  launch --out FILE -- PROGRAM ARGS...
      Writes the wall-clock time, its own process id (which PROGRAM keeps)
      and the CPU time it used itself to FILE and replaces itself with PROGRAM, so the time taken is
      the moment the program starts, without the cost of starting this
      helper or `ip netns exec`.

The two wall-clock times come from the same clock in every namespace.
Every subcommand refuses to run outside the namespaces of tests/e2e/lib/netns.sh.
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from scripted_peer import in_test_namespace  # noqa: E402

TRANSFER_PORT_HEX = "%04X" % 8124
POLL_S = 0.001


# --- the receiver's CPU time --------------------------------------------------


def task_runtimes(pid):
    """Nanoseconds on a CPU of every thread of PID, from schedstat, by thread id."""
    times = {}
    task_dir = "/proc/%d/task" % pid
    for tid in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, tid, "schedstat")) as f:
                times[tid] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return times


def stat_ticks(pid):
    """utime + stime of PID in clock ticks; counts threads that have ended too."""
    with open("/proc/%d/stat" % pid) as f:
        rest = f.read().rsplit(")", 1)[1].split()
    return int(rest[11]) + int(rest[12])


def cpu_seconds_between(before, after, ticks_before, ticks_after):
    """Nanosecond-exact when every thread seen before is still there (a thread
    that ended took its schedstat with it); otherwise the coarser ticks."""
    if set(before) <= set(after):
        return sum(after[t] - before.get(t, 0) for t in after) / 1e9
    return (ticks_after - ticks_before) / os.sysconf("SC_CLK_TCK")


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def open_transfer_connections(pid):
    """Connections of PID's network namespace on local port 8124 that are not
    yet closed by their owner (established, or the peer closed first)."""
    count = 0
    with open("/proc/%d/net/tcp" % pid) as f:
        next(f)
        for line in f:
            fields = line.split()
            local, state = fields[1], fields[3]
            if local.endswith(":" + TRANSFER_PORT_HEX) and state in ("01", "08"):
                count += 1
    return count


def file_size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return -1


# --- subcommands ------------------------------------------------------------------


def command_send(args):
    pid = args.receiver
    idle_peak_kib = status_kib(pid, "VmHWM")
    runtimes_before = task_runtimes(pid)
    ticks_before = stat_ticks(pid)

    start = time.monotonic()
    deadline = start + args.timeout
    sender = subprocess.Popen(args.sender, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    complete = None
    ended = None  # (wait status, resource usage) once the sender has ended
    while time.monotonic() < deadline:
        if file_size(args.received) >= args.size:
            complete = time.monotonic()
            break
        if ended is None:
            done, status, usage = os.wait4(sender.pid, os.WNOHANG)
            if done:
                ended = (status, usage)
                if os.waitstatus_to_exitcode(status) != 0:
                    break  # the file will not fill up
        time.sleep(POLL_S)
    if ended is None:
        if complete is None:
            sender.kill()  # out of time
        _, status, usage = os.wait4(sender.pid, 0)
        ended = (status, usage)
    status, usage = ended
    sender.returncode = os.waitstatus_to_exitcode(status)

    # The receiver's CPU figure must include closing the file and the
    # connection, which it does once the stream has ended.
    while open_transfer_connections(pid) > 0 and time.monotonic() < deadline:
        time.sleep(POLL_S)

    result = {
        "seconds": None if complete is None else complete - start,
        "sender_rc": sender.returncode,
        "sender_err": sender.stderr.read().decode(errors="replace").strip(),
        "sender_cpu": usage.ru_utime + usage.ru_stime,
        "receiver_cpu": cpu_seconds_between(runtimes_before, task_runtimes(pid), ticks_before,
                                            stat_ticks(pid)),
        "receiver_idle_peak_kib": idle_peak_kib,
        "receiver_peak_kib": status_kib(pid, "VmHWM"),
        "received_bytes": file_size(args.received),
    }
    print(json.dumps(result))


def command_first_login(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", 8123))
    open(args.out + ".ready", "w").close()
    sock.settimeout(args.timeout)
    while True:
        try:
            data, _ = sock.recvfrom(65536)
        except socket.timeout:
            sys.exit("transfer_probe: no REQ LOGIN within %g s" % args.timeout)
        arrived = time.time()
        if data.startswith(b"REQ LOGIN"):
            line = "%.6f" % arrived
            if args.launched:
                with open(args.launched) as f:
                    _, pid, helper_cpu = f.read().split()
                used = sum(task_runtimes(int(pid)).values()) / 1e9 - float(helper_cpu)
                line += " %.6f" % used
            with open(args.out, "w") as f:
                f.write(line + "\n")
            return


def command_launch(args):
    with open(args.out, "w") as f:
        # The CPU this helper used counts to the process, which PROGRAM keeps.
        used = sum(task_runtimes(os.getpid()).values()) / 1e9
        f.write("%.6f %d %.6f\n" % (time.time(), os.getpid(), used))
    os.execvp(args.program[0], args.program)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)

    send = sub.add_parser("send")
    send.add_argument("--receiver", type=int, required=True)
    send.add_argument("--received", required=True)
    send.add_argument("--size", type=int, required=True)
    send.add_argument("--timeout", type=float, default=300)
    send.add_argument("sender", nargs="+")

    first = sub.add_parser("first-login")
    first.add_argument("--out", required=True)
    first.add_argument("--launched")
    first.add_argument("--timeout", type=float, default=30)

    launch = sub.add_parser("launch")
    launch.add_argument("--out", required=True)
    launch.add_argument("program", nargs="+")

    args = parser.parse_args()
    if not in_test_namespace():
        sys.exit("transfer_probe: refusing to run outside a test namespace")
    {"send": command_send, "first-login": command_first_login,
     "launch": command_launch}[args.command](args)


if __name__ == "__main__":
    main()
