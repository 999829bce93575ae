#!/usr/bin/env python3
"""Runs commands in turn, several rounds, and prints each one's median wall time with its range, median
CPU time (user and system) and peak memory, with the load average before and after.

    sidebyside.py ROUNDS LABEL COMMAND [LABEL COMMAND ...]

Each COMMAND is a shell line (so "> /dev/null" works); start it with "exec" so that the measured
process is the tool itself. Ratios are to the first command. Taking turns, round by round, spreads a
busy machine's noise over every command alike.

Peak memory is the maximum resident set size the kernel counted for the command's process, read by
/usr/bin/time (whose own few hundred KiB are all it adds): a process forked from this script would
start out as a copy of the Python interpreter and could never report less than its size.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def run(command, report):
    start = time.perf_counter()
    process = subprocess.Popen([TIME, "-q", "-o", report, "-f", "%M %U %S", "/bin/sh", "-c", command],
                               stdout=subprocess.PIPE)
    output = process.stdout.read().decode().strip()
    status = process.wait()
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed ({status}): {command}")
    with open(report) as f:
        peak_kib, user, system = f.read().split()[-3:]
    return wall, float(user), float(system), int(peak_kib) / 1024, output


def main():
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing: install the Debian package time (scripts/setup does)")
    rounds = int(sys.argv[1])
    pairs = list(zip(sys.argv[2::2], sys.argv[3::2]))
    walls = {label: [] for label, _ in pairs}
    peaks = {label: [] for label, _ in pairs}
    users = {label: [] for label, _ in pairs}
    systems = {label: [] for label, _ in pairs}
    notes = {}
    before = load()
    with tempfile.NamedTemporaryFile(prefix="velm-time-") as report:
        for _ in range(rounds):
            for label, command in pairs:
                wall, user, system, peak, output = run(command, report.name)
                walls[label].append(wall)
                users[label].append(user)
                systems[label].append(system)
                peaks[label].append(peak)
                notes[label] = output
    after = load()
    print(f"  load average before {before}, after {after}; {rounds} rounds, sides taking turns")
    reference = statistics.median(walls[pairs[0][0]])
    for label, _ in pairs:
        wall = statistics.median(walls[label])
        note = f"  [{notes[label]}]" if notes[label] else ""
        user = statistics.median(users[label])
        system = statistics.median(systems[label])
        print(f"  {label:<34} median {wall * 1000:8.1f} ms (min {min(walls[label]) * 1000:.1f}, max "
              f"{max(walls[label]) * 1000:.1f})  {wall / reference:5.2f}x  "
              f"cpu {user * 1000:7.1f} user {system * 1000:7.1f} sys ms  "
              f"peak {max(peaks[label]):7.1f} MiB{note}")


main()
