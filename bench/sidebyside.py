#!/usr/bin/env python3
"""Runs commands in turn, several rounds, and prints each one's median wall time, median CPU time (user
and system) and peak memory.

    sidebyside.py ROUNDS LABEL COMMAND [LABEL COMMAND ...]

Each COMMAND is a shell line (so "> /dev/null" works); start it with "exec" so that the measured
process is the tool itself. Ratios are to the first command. Taking turns spreads a busy machine's
noise over every command alike.
"""
import os
import statistics
import subprocess
import sys
import time


def run(command):
    start = time.perf_counter()
    process = subprocess.Popen(["/bin/sh", "-c", command], stdout=subprocess.PIPE)
    output = process.stdout.read().decode().strip()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {command}")
    return wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss / 1024, output


def main():
    rounds = int(sys.argv[1])
    pairs = list(zip(sys.argv[2::2], sys.argv[3::2]))
    walls = {label: [] for label, _ in pairs}
    peaks = {label: [] for label, _ in pairs}
    users = {label: [] for label, _ in pairs}
    systems = {label: [] for label, _ in pairs}
    notes = {}
    for _ in range(rounds):
        for label, command in pairs:
            wall, user, system, peak, output = run(command)
            walls[label].append(wall)
            users[label].append(user)
            systems[label].append(system)
            peaks[label].append(peak)
            notes[label] = output
    reference = statistics.median(walls[pairs[0][0]])
    for label, _ in pairs:
        wall = statistics.median(walls[label])
        note = f"  [{notes[label]}]" if notes[label] else ""
        user = statistics.median(users[label])
        system = statistics.median(systems[label])
        print(f"  {label:<34} median {wall * 1000:8.1f} ms  {wall / reference:5.2f}x  "
              f"cpu {user * 1000:7.1f} user {system * 1000:7.1f} sys ms  "
              f"peak {max(peaks[label]):7.1f} MiB{note}")


main()
