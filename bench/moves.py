#!/usr/bin/env python3
"""The calls from one source file into another in a traced run (see
bench/moves.sh), each kind once, in the order each first happens.

    moves.py BINARY TRACE FUNCTION N [all]

Only the calls made within the Nth call of FUNCTION on the main thread
count (with "all", every call on the other threads too: the FLAC
encoders'). A header and its .cc are one file. A call is marked CLIMB when
it enters a file already on its caller's stack (a call back into a file the
way has come through). Left out as carrying nothing on: constructors,
destructors and operators, and base/ and app/progress (failure, the cause
line, temporaries, workers, the progress line)."""
import os
import re
import subprocess
import sys

LEAVES = ("base/", "app/progress")
FOLDERS = r"/(app|input|output|encode|listing|cut|flac|sheet|analysis|base|split)/[^/]+$"


def files_of(binary, addresses):
    lines = subprocess.run(["addr2line", "-f", "-C", "-e", binary] +
                           ["0x" + a for a in addresses],
                           capture_output=True, text=True, check=True).stdout.splitlines()
    found = {}
    for i, address in enumerate(addresses):
        function, place = lines[2 * i], lines[2 * i + 1]
        match = re.search(FOLDERS, place.split(":")[0])
        found[address] = (function, os.path.splitext(match.group(0)[1:])[0] if match else None)
    return found


def plain(function):
    return re.search(r"::~|::operator|(\b\w+)::\1\(", function) is not None


def main():
    binary, trace, start, nth = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    every_thread = sys.argv[5:6] == ["all"]
    events = [line.split() for line in open(trace)]
    where = files_of(binary, sorted({event[2] for event in events}))
    first_thread = events[0][0]
    stacks, edges, order = {}, {}, []
    calls, inside, depth = 0, False, 0

    def is_start(function):
        return f"::{start}(" in function or function.startswith(start + "(")

    for thread, kind, address in events:
        function, name = where[address]
        stack = stacks.setdefault(thread, [])
        if kind == "<":
            stack.pop()
            if thread == first_thread and inside and is_start(function) and len(stack) == depth:
                inside = False
            continue
        if thread == first_thread and not inside and is_start(function):
            calls += 1
            if calls == nth:
                inside, depth = True, len(stack)
        left_out = name is None or name.startswith(LEAVES) or plain(function)
        counted = inside if thread == first_thread else every_thread
        callers = [file for file in stack if file is not None]
        if counted and not left_out and callers and callers[-1] != name:
            key = (callers[-1], name)
            climb = name in callers
            if key not in edges:
                order.append(key)
                edges[key] = (climb, function)
            elif climb:
                edges[key] = (True, function)
        stack.append(None if left_out else name)
    for key in order:
        climb, function = edges[key]
        print(f"{'CLIMB ' if climb else '      '}{key[0]:24} -> {key[1]:24} {function[:70]}")
    print(f"{len(order)} calls between files, "
          f"{sum(1 for key in order if edges[key][0])} climbing back")


main()
