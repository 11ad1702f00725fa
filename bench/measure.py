#!/usr/bin/env python3
"""Times commands for the benchmark scripts (through `measure` in lib.sh).

    measure.py [--bare] RUNS INPUT CMD... [-- INPUT CMD...]...

Runs every command RUNS times, the commands taking turns (so a busy machine
disturbs them alike), each with INPUT on standard input (/dev/null for none)
and its output discarded.  A command of the form `sh -c SCRIPT` is timed as
a whole pipeline.  Prints one line per command, in the order given:

    MEDIAN_SECONDS BEST_SECONDS PEAK_KIB

With --bare (for start-up times), each run is the command alone, started
with posix_spawn and waited for, standard error discarded too, and exit
status 1 (a reported failure, such as a usage message) is accepted; no
peak is taken (PEAK_KIB is 0).

The peak resident set comes from GNU time (/usr/bin/time) when it is
installed.  Without it, the VmHWM of the running process is sampled every
millisecond after its exec; a process that ends within a millisecond may
then show 0.  The first line on standard error names the method once per
run of a script (see lib.sh).  A command that fails stops the measurement
with status 1.
"""
import os
import sys
import time

GNU_TIME = "/usr/bin/time"


def split_jobs(args):
    jobs, cur = [], []
    for a in args:
        if a == "--":
            jobs.append(cur)
            cur = []
        else:
            cur.append(a)
    jobs.append(cur)
    for job in jobs:
        if len(job) < 2:
            sys.exit("measure: each command needs an input and a program")
    return jobs


def have_gnu_time():
    try:
        with open(os.devnull, "wb") as null:
            pid = os.fork()
            if pid == 0:
                os.dup2(null.fileno(), 1)
                os.dup2(null.fileno(), 2)
                try:
                    os.execv(GNU_TIME, [GNU_TIME, "-f", "%M", "true"])
                finally:
                    os._exit(127)
            _, status = os.waitpid(pid, 0)
            return os.waitstatus_to_exitcode(status) == 0
    except OSError:
        return False


def sample_peak(pid, self_exe, peak):
    try:
        # Until the exec, the child is a copy of this interpreter.
        if os.readlink("/proc/%d/exe" % pid) == self_exe:
            return peak
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return max(peak, int(line.split()[1]))
    except OSError:
        pass
    return peak


def spawn(path, cmd, close=None):
    """Starts cmd with the file `path` on its standard input and /dev/null as
    its output, closing the descriptor `close` in it; returns its pid."""
    with open(path, "rb") as inp, open(os.devnull, "wb") as null:
        pid = os.fork()
        if pid == 0:
            os.dup2(inp.fileno(), 0)
            os.dup2(null.fileno(), 1)
            if close is not None:
                os.close(close)
            try:
                os.execvp(cmd[0], cmd)
            finally:
                os._exit(127)
    return pid


def run(path, cmd, gnu):
    r = w = None
    if gnu:
        r, w = os.pipe()
        os.set_inheritable(w, True)
        cmd = [GNU_TIME, "-f", "%M", "-o", "/dev/fd/%d" % w] + cmd
    start = time.monotonic()
    pid = spawn(path, cmd, r)
    peak = 0
    self_exe = os.readlink("/proc/self/exe")
    while True:
        done, status = os.waitpid(pid, 0 if gnu else os.WNOHANG)
        if done:
            break
        peak = sample_peak(pid, self_exe, peak)
        time.sleep(0.001)
    elapsed = time.monotonic() - start
    if gnu:
        os.close(w)
        text = b""
        while True:
            part = os.read(r, 4096)
            if not part:
                break
            text += part
        os.close(r)
        words = text.split()
        peak = int(words[-1]) if words else 0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("measure: failed: " + " ".join(cmd))
    return elapsed, peak


def run_bare(path, cmd):
    with open(path, "rb") as inp, open(os.devnull, "wb") as null:
        actions = [(os.POSIX_SPAWN_DUP2, inp.fileno(), 0), (os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                   (os.POSIX_SPAWN_DUP2, null.fileno(), 2)]
        start = time.monotonic()
        pid = os.posix_spawnp(cmd[0], cmd, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        sys.exit("measure: failed: " + " ".join(cmd))
    return elapsed, 0


def main():
    args = sys.argv[1:]
    bare = bool(args) and args[0] == "--bare"
    if bare:
        args = args[1:]
    if len(args) < 3:
        sys.exit(__doc__)
    runs = int(args[0])
    jobs = split_jobs(args[1:])
    gnu = not bare and have_gnu_time()
    times = [[] for _ in jobs]
    peaks = [0 for _ in jobs]
    for _ in range(runs):
        for i, (path, *cmd) in enumerate(jobs):
            t, peak = run_bare(path, cmd) if bare else run(path, cmd, gnu)
            times[i].append(t)
            peaks[i] = max(peaks[i], peak)
    for t, peak in zip(times, peaks):
        t.sort()
        n = len(t)
        median = t[n // 2] if n % 2 else (t[n // 2 - 1] + t[n // 2]) / 2
        # Start-up times need finer figures.
        print(("%.6f %.6f %d" if bare else "%.4f %.4f %d") % (median, t[0], peak))


if __name__ == "__main__":
    main()
