#!/bin/sh
# kestrin-randstream beside `openssl rand`, 1 GiB each (BENCH_SIZE_MB to
# change), medians of BENCH_RUNS runs taking turns: written straight to
# /dev/null (ours stopped once it has written the amount, see
# stop_after.py) and through a pipe into `head -c`, where the tool's
# one 500-byte write of each block sets a floor.  That floor is
# timed too: kestrin-write-floor makes the same writes without generating.
#
#   sh bench/randstream.sh BIN_DIR
#   RANDSTREAM_BASELINE=/path/to/older/kestrin-randstream sh bench/randstream.sh build/bin
#
# With RANDSTREAM_BASELINE set, that build runs too, taking turns.
set -eu
bin=$1
mb=${BENCH_SIZE_MB:-1024}
bytes=$((mb * 1024 * 1024))
runs=${BENCH_RUNS:-5}
here=$(dirname "$0")

. "$here/lib.sh"
bench_need_python randstream
if ! command -v openssl >/dev/null 2>&1; then
  echo "randstream: openssl is needed as the peer; skipped"
  exit 0
fi
base=${RANDSTREAM_BASELINE:-}

set -- /dev/null "$bin/kestrin-randstream" 4711 -- /dev/null openssl rand $bytes \
  -- /dev/null "$bin/kestrin-write-floor"
[ -n "$base" ] && set -- "$@" -- /dev/null "$base" 4711
null=$(python3 "$here/stop_after.py" "$runs" $bytes "$@" | awk '{ printf "%s ", $1 }')

set -- /dev/null sh -c "$bin/kestrin-randstream 4711 | head -c $bytes" -- \
  /dev/null sh -c "openssl rand $bytes | head -c $bytes" -- \
  /dev/null sh -c "$bin/kestrin-write-floor | head -c $bytes"
[ -n "$base" ] && set -- "$@" -- /dev/null sh -c "$base 4711 | head -c $bytes"
pipe=$(measure "$runs" "$@" | awk '{ printf "%s ", $1 }')

python3 - $mb $null -- $pipe <<'PY'
import sys
args = sys.argv[2:]
cut = args.index("--")
mb = int(sys.argv[1]) * 1048576 / 1e6
for label, t in (("to /dev/null", args[:cut]), ("| head -c", args[cut + 1:])):
    t = [float(x) for x in t]
    line = f"{label:13s} ours {mb / t[0]:6.0f} MB/s, openssl rand {mb / t[1]:6.0f} MB/s, ratio (time) {t[0] / t[1]:4.2f}x"
    line += f"; floor {t[2] / t[1]:4.2f}x"
    if len(t) > 3:
        line += f"; baseline {t[3] / t[1]:4.2f}x"
    print(line)
PY
echo "(ratios are times over openssl's; floor: the same writes with no generator;"
echo " goals: 1.2 or less to /dev/null, 2.5 or less through the pipe)"
