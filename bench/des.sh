#!/bin/sh
# DES-EDE3 throughput against `openssl speed -evp des-ede3-cbc` on 16 KiB
# buffers: CBC decryption (bitsliced over many blocks) against openssl's
# decryption and its encryption (the figure `openssl speed` shows by
# default), and, for reference, CBC encryption, which is one block at a
# time in ours.  Each side is one process that runs the cipher over one
# buffer for BENCH_SECONDS of processor time and reports bytes per second;
# ours and theirs take turns BENCH_RUNS times.  Our rows are the build the
# library chooses, then the AVX2 build (KESTRIN_X86_CAP=avx2) and the
# portable one (KESTRIN_PORTABLE=1).  Printed: medians in MB/s and the
# ratios ours/theirs (above 1 means ours is faster).
#
#   sh bench/des.sh BIN_DIR
#   DES_BASELINE=/path/to/older/kestrin-des-speed sh bench/des.sh build/bin
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
speed="$bin/kestrin-des-speed"
runs=${BENCH_RUNS:-5}
seconds=${BENCH_SECONDS:-1}
bytes=16384
base=${DES_BASELINE:-}

if ! command -v openssl >/dev/null 2>&1; then
  echo "des: openssl is needed as the peer; skipped"
  exit 0
fi

# theirs DIRECTION: openssl's bytes per second.
theirs() {
  case $1 in
    decrypt) set -- -decrypt ;;
    *) set -- ;;
  esac
  openssl speed "$@" -evp des-ede3-cbc -bytes $bytes -seconds "$seconds" -mr 2>/dev/null |
    awk -F: '/^\+F:/ { print $NF }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '%-34s %10s %14s %8s %14s %8s\n' "DES-EDE3, 16 KiB buffers" "ours MB/s" \
  "openssl -d" "ratio" "openssl enc" "ratio"
rows="cbc-decrypt:KESTRIN_PORTABLE=0 cbc-decrypt:KESTRIN_X86_CAP=avx2 cbc-decrypt:KESTRIN_PORTABLE=1 cbc-encrypt:KESTRIN_PORTABLE=0"
[ -n "$base" ] && rows="$rows baseline-cbc-decrypt:KESTRIN_PORTABLE=0 baseline-cbc-encrypt:KESTRIN_PORTABLE=0"
for row in $rows; do
  mode=${row%%:*} env=${row#*:}
  prog=$speed
  case $mode in baseline-*) prog=$base mode=${mode#baseline-} ;; esac
  ours= dec= enc=
  i=0
  while [ $i -lt "$runs" ]; do
    ours="$ours $(env $env "$prog" "$mode" "$seconds" $bytes)"
    dec="$dec $(theirs decrypt)"
    enc="$enc $(theirs encrypt)"
    i=$((i + 1))
  done
  o=$(printf '%s\n' $ours | median) d=$(printf '%s\n' $dec | median) e=$(printf '%s\n' $enc | median)
  label="$mode ($env)"
  [ "$prog" = "$base" ] && label="baseline $mode"
  awk -v l="$label" -v o="$o" -v d="$d" -v e="$e" 'BEGIN {
    printf "%-34s %10.1f %14.1f %7.2fx %14.1f %7.2fx\n", l, o / 1e6, d / 1e6, o / d, e / 1e6, o / e }'
done
echo "(ratios are ours/theirs throughput; the goal for cbc-decrypt is 0.5 or more)"
