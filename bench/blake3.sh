#!/bin/sh
# Times the library's BLAKE3 (kestrin-blake3-speed: the file mapped, then
# kestrin_blake3_update_parallel) against b3sum on a file in the page cache:
# one thread against `b3sum --num-threads 1`, every processor against plain
# `b3sum`; whole-process wall time, runs alternating, medians, the ratio
# ours/theirs (below 1 means ours is faster) and that of the fastest runs.
# The AVX2 and SSE4.1 builds (KESTRIN_X86_CAP) are shown on one thread too.
#
#   sh bench/blake3.sh BIN_DIR
#   BENCH_SIZE_MB=256 BENCH_RUNS=3 sh bench/blake3.sh build/bin   # quick
#
# BENCH_SIZE_MB  size of the generated input (default 1024 = 1 GiB)
# BENCH_RUNS     runs per command (default 5)
# BENCH_DIR      where the input is made (default $TMPDIR or /tmp)
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
speed="$bin/kestrin-blake3-speed"
size_mb=${BENCH_SIZE_MB:-1024}
runs=${BENCH_RUNS:-5}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}}

. "$(dirname "$0")/lib.sh"
bench_need_python blake3
if ! command -v b3sum >/dev/null 2>&1; then
  echo "blake3: b3sum is needed as the peer (scripts/install-deps bench); skipped"
  exit 0
fi

work=$(mktemp -d "$dir/kestrin-blake3-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
input="$work/input"
head -c $((size_mb * 1048576)) /dev/urandom > "$input"
cat "$input" > /dev/null  # into the page cache

ours=$("$speed" "$input" 1 | cut -d' ' -f1)
theirs=$(b3sum --no-names "$input")
if [ "$ours" != "$theirs" ]; then
  echo "blake3: the digests differ: $ours (ours), $theirs (b3sum)"
  exit 1
fi

# compare LABEL "OURS" "THEIRS": the two commands on the input, taking turns.
compare() {
  label=$1 ours=$2 theirs=$3
  # shellcheck disable=SC2086
  set -- $(measure "$runs" /dev/null $ours -- /dev/null $theirs)
  awk -v l="$label" -v a="$1" -v ba="$2" -v b="$4" -v bb="$5" -v mb="$size_mb" 'BEGIN {
    printf "%-44s %7.3f s %7.1f MB/s %7.3f s  ratio %5.2f  (best %5.2f)\n",
      l, a, mb * 1.048576 / a, b, a / b, ba / bb }'
}

threads=$(nproc)
echo "input: $size_mb MiB in the page cache; median of $runs runs, alternating; $threads processors"
echo "ratio = median time ours / median time theirs (best: of the fastest runs)"
echo "ours / theirs                                ours time  throughput their time"
compare "1 thread / b3sum --num-threads 1" "$speed $input 1" "b3sum --num-threads 1 $input"
compare "$threads threads / b3sum" "$speed $input $threads" "b3sum $input"
for cap in avx2 avx; do
  compare "1 thread, KESTRIN_X86_CAP=$cap / b3sum -j1" "env KESTRIN_X86_CAP=$cap $speed $input 1" \
    "b3sum --num-threads 1 $input"
done
