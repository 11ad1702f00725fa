#!/usr/bin/env python3
"""Times a command that writes to /dev/null until it ends or has written
BYTES bytes, whichever comes first (for endless writers such as
kestrin-randstream, which no reader can stop when its output is /dev/null).

    stop_after.py RUNS BYTES CMD... [-- CMD...]...

The commands take turns RUNS times; each run's standard input and output
are /dev/null.  The bytes written are the `wchar` count of /proc/PID/io,
read every 0.2 ms; a command still running when it reaches BYTES is killed,
so its time may run over by one poll.  Prints "MEDIAN_SECONDS BEST_SECONDS"
per command, in the order given.  A command that ends with a status other
than 0 before it has written BYTES stops the measurement with status 1.
"""
import os
import signal
import sys
import time


def written(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("wchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(limit, cmd):
    with open(os.devnull, "rb") as inp, open(os.devnull, "wb") as null:
        start = time.monotonic()
        pid = os.fork()
        if pid == 0:
            os.dup2(inp.fileno(), 0)
            os.dup2(null.fileno(), 1)
            try:
                os.execvp(cmd[0], cmd)
            finally:
                os._exit(127)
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
    jobs, cur = [], []
    for a in sys.argv[3:]:
        if a == "--":
            jobs.append(cur)
            cur = []
        else:
            cur.append(a)
    jobs.append(cur)
    times = [[] for _ in jobs]
    for _ in range(runs):
        for i, cmd in enumerate(jobs):
            times[i].append(run(limit, cmd))
    for t in times:
        t.sort()
        n = len(t)
        median = t[n // 2] if n % 2 else (t[n // 2 - 1] + t[n // 2]) / 2
        print("%.4f %.4f" % (median, t[0]))


if __name__ == "__main__":
    main()
