#!/bin/sh
# Fixed-base multiplication d·G per curve against `openssl speed ecdh...`
# for the same curve (one ECDH operation there is one variable-base
# multiplication).  Each side is one process that runs for BENCH_SECONDS of
# processor time and reports operations per second; ours and theirs take
# turns BENCH_RUNS times.  Printed: the medians in operations per second and
# the ratio of times per operation, ours/theirs (the goal is 4 or less).
# openssl speed has no secp256k1 test: that curve is shown alone.
#
#   sh bench/ecc.sh BIN_DIR
#   BENCH_RUNS=1 BENCH_SECONDS=1 sh bench/ecc.sh build/bin   # quick
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
speed="$bin/kestrin-ecc-speed"
runs=${BENCH_RUNS:-3}
seconds=${BENCH_SECONDS:-2}

if ! command -v openssl >/dev/null 2>&1; then
  echo "ecc: openssl is needed as the peer; skipped"
  exit 0
fi

# theirs TEST: openssl's operations per second.
theirs() {
  openssl speed -seconds "$seconds" -mr "$1" 2>/dev/null | awk -F: '/^\+F5:/ { print $4 }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '%-18s %12s %12s %10s\n' "d·G" "ours op/s" "openssl op/s" "time ratio"
for row in "NIST P-256:ecdhp256" "NIST P-384:ecdhp384" "NIST P-521:ecdhp521" \
  "secp256k1:" "brainpoolP256r1:ecdhbrp256r1" "brainpoolP384r1:ecdhbrp384r1" \
  "brainpoolP512r1:ecdhbrp512r1"; do
  curve=${row%%:*} test=${row#*:}
  ours_all= theirs_all=
  i=0
  while [ $i -lt "$runs" ]; do
    ours_all="$ours_all $("$speed" "$curve" "$seconds")"
    [ -n "$test" ] && theirs_all="$theirs_all $(theirs "$test")"
    i=$((i + 1))
  done
  ours=$(printf '%s\n' $ours_all | median)
  if [ -n "$test" ]; then
    t=$(printf '%s\n' $theirs_all | median)
    awk -v l="$curve" -v o="$ours" -v t="$t" 'BEGIN { printf "%-18s %12.0f %12.0f %9.2fx\n", l, o, t, t / o }'
  else
    awk -v l="$curve" -v o="$ours" 'BEGIN { printf "%-18s %12.0f %12s %10s\n", l, o, "-", "-" }'
  fi
done
echo "(time ratio: our time per operation over openssl's; 4 or less is the goal)"
