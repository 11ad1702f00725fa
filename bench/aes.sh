#!/bin/sh
# AES-256 throughput against `openssl speed -evp` on 16 KiB buffers: CTR,
# CBC decryption (openssl's -decrypt) and, for reference, CBC encryption,
# which is serial in both.  Each side is one process that runs the cipher
# over one buffer for BENCH_SECONDS of processor time and reports bytes per
# second (openssl divides by user time, ours by process time); ours and
# theirs take turns BENCH_RUNS times.  Printed: the medians and the best
# runs in MB/s and the ratios ours/theirs (above 1 means ours is faster).
# Both report throughput themselves, so lib.sh's whole-process timing is not
# used here.  The portable bitsliced build (KESTRIN_PORTABLE=1) is shown
# after, against the same openssl figure.
#
#   sh bench/aes.sh BIN_DIR
#   BENCH_RUNS=3 BENCH_SECONDS=1 sh bench/aes.sh build/bin   # quick
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
speed="$bin/kestrin-aes-speed"
runs=${BENCH_RUNS:-5}
seconds=${BENCH_SECONDS:-2}
bytes=16384

if ! command -v openssl >/dev/null 2>&1; then
  echo "aes: openssl is needed as the peer; skipped"
  exit 0
fi

# theirs MODE: openssl's bytes per second for the mode.
theirs() {
  case $1 in
    ctr) set -- -evp aes-256-ctr ;;
    cbc-decrypt) set -- -decrypt -evp aes-256-cbc ;;
    cbc-encrypt) set -- -evp aes-256-cbc ;;
  esac
  openssl speed "$@" -bytes $bytes -seconds "$seconds" -mr 2>/dev/null |
    awk -F: '/^\+F:/ { print $NF }'
}

# stats: the median and the largest of the numbers on standard input.
stats() {
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    print m, v[NR] }'
}

printf '%-26s %12s %12s %12s %12s %8s %8s\n' "AES-256, 16 KiB buffers" \
  "ours MB/s" "best" "openssl MB/s" "best" "median" "best"
for mode in ctr cbc-decrypt cbc-encrypt portable-ctr portable-cbc-decrypt; do
  case $mode in
    portable-*) ours_mode=${mode#portable-} env=KESTRIN_PORTABLE=1 ;;
    *) ours_mode=$mode env=KESTRIN_PORTABLE=0 ;;
  esac
  ours_all= theirs_all=
  i=0
  while [ $i -lt "$runs" ]; do
    ours_all="$ours_all $(env $env "$speed" "$ours_mode" "$seconds" $bytes)"
    theirs_all="$theirs_all $(theirs "$ours_mode")"
    i=$((i + 1))
  done
  set -- $(printf '%s\n' $ours_all | stats) $(printf '%s\n' $theirs_all | stats)
  awk -v l="$mode" -v om="$1" -v ob="$2" -v tm="$3" -v tb="$4" 'BEGIN {
    printf "%-26s %12.0f %12.0f %12.0f %12.0f %7.2fx %7.2fx\n", l, om / 1e6, ob / 1e6,
      tm / 1e6, tb / 1e6, om / tm, ob / tb }'
done
echo "(ratios are ours/theirs throughput; the goal for ctr and cbc-decrypt is 0.8 or more)"
