#!/bin/sh
# Times kestrin-digest on a file in the page cache against openssl dgst,
# coreutils' md5sum/sha1sum/sha256sum and b2sum: whole-process wall time,
# runs of ours and theirs alternating, medians, and the ratio ours/theirs
# (below 1 means ours is faster), and the same ratio of the fastest runs,
# which a busy machine disturbs less.  Also every algorithm's throughput and
# kestrin-digest's peak resident memory.
#
#   sh bench/digest.sh BIN_DIR
#   BENCH_SIZE_MB=64 BENCH_RUNS=3 sh bench/digest.sh build/bin   # quick
#
# BENCH_SIZE_MB  size of the generated input (default 1024 = 1 GiB)
# BENCH_RUNS     runs per command (default 5)
# BENCH_DIR      where the input is made (default $TMPDIR or /tmp)
#
# The comparisons with coreutils use kestrin's portable code
# (KESTRIN_PORTABLE=1); those with openssl use what the processor offers.
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
digest="$bin/kestrin-digest"
size_mb=${BENCH_SIZE_MB:-1024}
runs=${BENCH_RUNS:-5}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}}

if ! command -v python3 >/dev/null 2>&1; then
  echo "digest: python3 is needed to time the runs; skipped"
  exit 0
fi

work=$(mktemp -d "$dir/kestrin-digest-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
input="$work/input"
head -c $((size_mb * 1048576)) /dev/urandom > "$input"
cat "$input" > /dev/null  # into the page cache

# measure CMD...: runs CMD with output discarded; prints its wall time in
# seconds and its peak resident set in KiB; fails when CMD fails.  The peak
# comes from GNU time when it is installed; otherwise the VmHWM of the
# running process is sampled every millisecond.  (A rusage taken by the
# python parent itself would count the forked interpreter.)
if /usr/bin/time -f %M true >/dev/null 2>&1; then gnu_time=/usr/bin/time; else gnu_time=; fi
measure() {
  python3 -c '
import os, sys, time
gnu_time, out, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
if gnu_time:
    cmd = [gnu_time, "-f", "%M", "-o", out] + cmd
start = time.monotonic()
pid = os.fork()
if pid == 0:
    null = os.open("/dev/null", os.O_WRONLY)
    os.dup2(null, 1)
    try:
        os.execvp(cmd[0], cmd)
    finally:
        os._exit(127)
peak = 0
self_exe = os.readlink("/proc/self/exe")
while True:
    done, status = os.waitpid(pid, 0 if gnu_time else os.WNOHANG)
    if done:
        break
    try:
        # Until the exec, the process is a copy of this interpreter.
        if os.readlink("/proc/%d/exe" % pid) == self_exe:
            continue
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]))
    except OSError:
        pass
    finally:
        time.sleep(0.001)
elapsed = time.monotonic() - start
if gnu_time:
    with open(out) as f:
        peak = int(f.read().split()[-1])
print("%.4f %d" % (elapsed, peak))
sys.exit(0 if status == 0 else 1)
' "$gnu_time" "$work/time.out" "$@"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# compare LABEL "OURS" "THEIRS": alternates the two commands `runs` times.
compare() {
  label=$1 ours=$2 theirs=$3
  : > "$work/ours"
  : > "$work/theirs"
  : > "$work/rss"
  i=0
  while [ "$i" -lt "$runs" ]; do
    # shellcheck disable=SC2086
    set -- $(measure $ours "$input")
    echo "$1" >> "$work/ours"
    echo "$2" >> "$work/rss"
    # shellcheck disable=SC2086
    set -- $(measure $theirs "$input")
    echo "$1" >> "$work/theirs"
    i=$((i + 1))
  done
  t_ours=$(median < "$work/ours")
  t_theirs=$(median < "$work/theirs")
  best_ours=$(sort -n "$work/ours" | head -n 1)
  best_theirs=$(sort -n "$work/theirs" | head -n 1)
  rss=$(sort -n "$work/rss" | tail -n 1)
  awk -v l="$label" -v a="$t_ours" -v b="$t_theirs" -v mb="$size_mb" -v rss="$rss" \
      -v ba="$best_ours" -v bb="$best_theirs" 'BEGIN {
    printf "%-38s %7.3f s %7.1f MB/s %7.3f s  ratio %5.2f  (best %5.2f)  peak RSS %5.2f MiB\n",
      l, a, mb * 1.048576 / a, b, a / b, ba / bb, rss / 1024 }'
}

# throughput ALG: ours alone.
throughput() {
  alg=$1
  : > "$work/ours"
  : > "$work/rss"
  i=0
  while [ "$i" -lt "$runs" ]; do
    set -- $(measure "$digest" -a "$alg" "$input")
    echo "$1" >> "$work/ours"
    echo "$2" >> "$work/rss"
    i=$((i + 1))
  done
  t_ours=$(median < "$work/ours")
  rss=$(sort -n "$work/rss" | tail -n 1)
  awk -v l="$alg" -v a="$t_ours" -v mb="$size_mb" -v rss="$rss" 'BEGIN {
    printf "%-12s %8.3f s %8.1f MB/s  peak RSS %5.2f MiB\n", l, a, mb * 1.048576 / a, rss / 1024 }'
}

echo "input: $size_mb MiB in the page cache; median of $runs runs, alternating;"
echo "ratio = median time ours / median time theirs (best: of the fastest runs)"
echo "ours / theirs                          ours time  throughput their time"
for a in sha256 sha1 md5 sha512 sha3-256; do
  compare "kestrin-digest -a $a / openssl dgst" "$digest -a $a" "openssl dgst -$a"
done
compare "kestrin-digest -a blake2b512 / b2sum" "$digest -a blake2b512" "b2sum"
for a in sha256 sha1 md5; do
  compare "portable -a $a / ${a}sum" "env KESTRIN_PORTABLE=1 $digest -a $a" "${a}sum"
done

echo "every algorithm (kestrin-digest, median of $runs runs)"
"$digest" --list | awk 'NR > 1 { print $1 }' > "$work/algorithms"
while read -r a; do
  throughput "$a"
done < "$work/algorithms"
