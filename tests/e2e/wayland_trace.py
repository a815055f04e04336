#!/usr/bin/env python3
"""Reads the protocol trace a Wayland client writes with WAYLAND_DEBUG=client.

  wayland_trace.py mapped TRACE --title T --size WxH [--timeout S]

waits until the trace shows a toplevel titled T whose surface got a W x H
buffer and a commit after it (what maps a window on Wayland: a toplevel that
was only created has no buffer), and the compositor's answer that the surface
entered an output, i.e. is on screen. Exit 0 when it does, 1 with a reason
when it does not within the time.

Requests in the trace look like
  [ 622588.902]  -> xdg_surface@13.get_toplevel(new id xdg_toplevel@14)
and events from the compositor have no arrow:
  [ 622858.302] wl_surface@7.enter(wl_output@10)
Object ids are reused after a destroy, so the trace is read in order and every
new id replaces the old.
"""

import argparse
import re
import sys
import time

MESSAGE = re.compile(r"^\[ *[\d.]+\] +(-> )?(\w+)@(\d+)\.(\w+)\((.*)\)$")


class Trace:
    def __init__(self, title, size):
        self.title = title
        self.size = size
        self.surface_of = {}   # xdg_surface -> wl_surface
        self.toplevel_of = {}  # xdg_toplevel -> wl_surface
        self.buffer_size = {}  # wl_buffer -> (width, height)
        self.attached = {}     # wl_surface -> size of its last attached buffer
        self.titled = set()    # wl_surfaces of the toplevels titled `title`
        self.committed = set() # those of them with a buffer of `size` committed

    def event(self, interface, obj, name):
        """Takes one event in; True once the window is on an output."""
        return interface == "wl_surface" and name == "enter" and obj in self.committed

    def request(self, interface, obj, name, args):
        """Takes one request in."""
        if name == "get_xdg_surface":
            m = re.match(r"new id xdg_surface@(\d+), wl_surface@(\d+)", args)
            if m:
                self.surface_of[m[1]] = m[2]
        elif interface == "xdg_surface" and name == "get_toplevel":
            m = re.match(r"new id xdg_toplevel@(\d+)", args)
            if m:
                self.toplevel_of[m[1]] = self.surface_of.get(obj)
        elif interface == "xdg_toplevel" and name == "set_title":
            surface = self.toplevel_of.get(obj)
            if args == '"%s"' % self.title:
                self.titled.add(surface)
            else:
                self.titled.discard(surface)
        elif name == "create_buffer":
            m = re.match(r"new id wl_buffer@(\d+), -?\d+, (\d+), (\d+),", args)
            if m:
                self.buffer_size[m[1]] = (int(m[2]), int(m[3]))
        elif interface == "wl_surface" and name == "attach":
            m = re.match(r"wl_buffer@(\d+),", args)
            self.attached[obj] = self.buffer_size.get(m[1]) if m else None
        elif interface == "wl_surface" and name == "commit":
            if obj in self.titled and self.attached.get(obj) == self.size:
                self.committed.add(obj)


def mapped(path, title, size):
    trace = Trace(title, size)
    with open(path, errors="replace") as lines:
        for line in lines:
            m = MESSAGE.match(line.rstrip("\n"))
            if not m:
                continue
            arrow, interface, obj, name, args = m.groups()
            if arrow:
                trace.request(interface, obj, name, args)
            elif trace.event(interface, obj, name):
                return True
    return False


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="command", required=True)
    s = sub.add_parser("mapped", help="wait until a titled toplevel is mapped")
    s.add_argument("trace")
    s.add_argument("--title", required=True)
    s.add_argument("--size", required=True, help="WIDTHxHEIGHT of the buffer")
    s.add_argument("--timeout", type=float, default=5)
    args = parser.parse_args(argv)

    size = tuple(int(n) for n in args.size.split("x"))
    deadline = time.monotonic() + args.timeout
    while True:
        try:
            if mapped(args.trace, args.title, size):
                return 0
        except FileNotFoundError:
            pass
        if time.monotonic() > deadline:
            break
        time.sleep(0.1)
    print("no toplevel titled %r with a %dx%d buffer entered an output in %s"
          % (args.title, size[0], size[1], args.trace))
    return 1


if __name__ == "__main__":
    sys.exit(main())
