#!/usr/bin/env python3
"""Times commands in turns, for the figures of DEVICES.md: run r starts with
command r mod n, so that a change of load on the machine hits all alike, and
each run writes a new output (OUT is removed first, untimed). One untimed run
of each comes first. Prints, per command, the median wall time and the median
CPU time (user + system of the child, from wait4), each with its quartiles,
and both medians against those of the first command. Naming the first
command twice shows how far the machine moves a figure.

usage: bench/turns.py RUNS OUT LABEL=COMMAND ...

COMMAND is split on spaces, and {} in it stands for OUT; its standard output
is thrown away. Ends with status 1 when a command fails.
"""
import os
import statistics
import sys
import time


def run(argv, null):
    """Runs argv once; returns the wall and the CPU milliseconds."""
    t0 = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter() - t0) * 1000
    if status != 0:
        sys.exit(f"bench/turns.py: {' '.join(argv)} failed (wait status {status})")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    runs, out = int(sys.argv[1]), sys.argv[2]
    commands = []
    for arg in sys.argv[3:]:
        label, command = arg.split("=", 1)
        commands.append((label, [w.replace("{}", out) for w in command.split()]))
    null = os.open(os.devnull, os.O_WRONLY)
    times = {label: ([], []) for label, _ in commands}
    load = open("/proc/loadavg").read().split()[:3]
    for r in range(-1, runs):
        for i in range(len(commands)):
            label, argv = commands[(r + i) % len(commands)]
            if os.path.exists(out):
                os.remove(out)
            wall, cpu = run(argv, null)
            if r >= 0:
                times[label][0].append(wall)
                times[label][1].append(cpu)
    print(f"{runs} runs each, in turns; load average {' '.join(load)} at the start, "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])} at the end")
    first = times[commands[0][0]]
    for label, _ in commands:
        line = f"  {label:14s}"
        for kind, values, base in (("wall", times[label][0], first[0]), ("cpu", times[label][1], first[1])):
            q = statistics.quantiles(values, n=4)
            median = statistics.median(values)
            line += (f"  {kind} {median:9.2f} ms (quartiles {q[0]:.2f} .. {q[2]:.2f},"
                     f" {median / statistics.median(base):.3f} x the first)")
        print(line)


main()
