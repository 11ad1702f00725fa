#!/bin/sh
# Times kestrin-digest on a file in the page cache against openssl dgst,
# coreutils' md5sum/sha1sum/sha256sum and b2sum: whole-process wall time,
# runs of ours and theirs alternating, medians, and the ratio ours/theirs
# (below 1 means ours is faster), and the same ratio of the fastest runs,
# which a busy machine disturbs less.  Also every algorithm's throughput and
# kestrin-digest's peak resident memory.  BLAKE3 against b3sum, with every
# processor and with one thread.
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

. "$(dirname "$0")/lib.sh"
bench_need_python digest

work=$(mktemp -d "$dir/kestrin-digest-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
input="$work/input"
head -c $((size_mb * 1048576)) /dev/urandom > "$input"
cat "$input" > /dev/null  # into the page cache

# compare LABEL "OURS" "THEIRS": the two commands on the input, taking turns.
compare() {
  label=$1 ours=$2 theirs=$3
  # shellcheck disable=SC2086
  set -- $(measure "$runs" /dev/null $ours "$input" -- /dev/null $theirs "$input")
  awk -v l="$label" -v a="$1" -v ba="$2" -v rss="$3" -v b="$4" -v bb="$5" -v mb="$size_mb" 'BEGIN {
    printf "%-38s %7.3f s %7.1f MB/s %7.3f s  ratio %5.2f  (best %5.2f)  peak RSS %5.2f MiB\n",
      l, a, mb * 1.048576 / a, b, a / b, ba / bb, rss / 1024 }'
}

# throughput ALG: ours alone.
throughput() {
  alg=$1
  set -- $(measure "$runs" /dev/null "$digest" -a "$alg" "$input")
  awk -v l="$alg" -v a="$1" -v mb="$size_mb" -v rss="$3" 'BEGIN {
    printf "%-12s %8.3f s %8.1f MB/s  peak RSS %5.2f MiB\n", l, a, mb * 1.048576 / a, rss / 1024 }'
}

echo "input: $size_mb MiB in the page cache; median of $runs runs, alternating;"
echo "ratio = median time ours / median time theirs (best: of the fastest runs)"
echo "ours / theirs                          ours time  throughput their time"
for a in sha256 sha1 md5 sha512 sha3-256; do
  compare "kestrin-digest -a $a / openssl dgst" "$digest -a $a" "openssl dgst -$a"
done
compare "kestrin-digest -a blake2b512 / b2sum" "$digest -a blake2b512" "b2sum"
if command -v b3sum >/dev/null 2>&1; then
  compare "kestrin-digest -a blake3 / b3sum" "$digest -a blake3" "b3sum"
  compare "-j 1 -a blake3 / b3sum --num-threads 1" "$digest -j 1 -a blake3" "b3sum --num-threads 1"
  compare "-a blake3 -l 65536 / b3sum -l 65536" "$digest -a blake3 -l 65536" "b3sum -l 65536"
else
  echo "kestrin-digest -a blake3 / b3sum: b3sum is not installed (scripts/install-deps bench); skipped"
fi
for a in sha256 sha1 md5; do
  compare "portable -a $a / ${a}sum" "env KESTRIN_PORTABLE=1 $digest -a $a" "${a}sum"
done

echo "every algorithm (kestrin-digest, median of $runs runs)"
"$digest" --list | awk 'NR > 1 { print $1 }' > "$work/algorithms"
while read -r a; do
  throughput "$a"
done < "$work/algorithms"
