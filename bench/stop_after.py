#!/usr/bin/env python3
"""Times a command that writes to /dev/null until it ends or has written
BYTES bytes, whichever comes first (for endless writers such as
kestrin-randstream, which no reader can stop when its output is /dev/null).

    stop_after.py RUNS BYTES INPUT CMD... [-- INPUT CMD...]...

The commands take turns RUNS times, each with INPUT on standard input
(/dev/null for none, as for measure.py) and /dev/null as its output.  The bytes written are the `wchar` count of /proc/PID/io,
read every 0.2 ms; a command still running when it reaches BYTES is killed,
so its time may run over by one poll.  Prints "MEDIAN_SECONDS BEST_SECONDS"
per command, in the order given.  A command that ends with a status other
than 0 before it has written BYTES stops the measurement with status 1.
"""
import os
import signal
import sys
import time

from measure import spawn, split_jobs


def written(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(limit, path, cmd):
    start = time.monotonic()
    pid = spawn(path, cmd)
    killed = False
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        if not killed and written(pid) >= limit:
            elapsed = time.monotonic() - start
            os.kill(pid, signal.SIGKILL)
            killed = True
        time.sleep(0.0002)
    if not killed:
        elapsed = time.monotonic() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit("stop_after: failed: " + " ".join(cmd))
    return elapsed


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    runs, limit = int(sys.argv[1]), int(sys.argv[2])
    jobs = split_jobs(sys.argv[3:])
    times = [[] for _ in jobs]
    for _ in range(runs):
        for i, (path, *cmd) in enumerate(jobs):
            times[i].append(run(limit, path, cmd))
    for t in times:
        t.sort()
        n = len(t)
        median = t[n // 2] if n % 2 else (t[n // 2 - 1] + t[n // 2]) / 2
        print("%.4f %.4f" % (median, t[0]))


if __name__ == "__main__":
    main()
