#!/bin/sh
# The Ed25519 public key from a seed (SHA-512, clamping, one fixed-base
# multiplication) and the X25519 public key (one Montgomery ladder) against
# `openssl speed ed25519 ecdhx25519`: openssl's Ed25519 sign, whose cost is
# one fixed-base multiplication and two SHA-512 runs, and its X25519 ECDH
# operation, one ladder.  Both sides count operations for one second in
# their own loop, taking turns; printed: the medians of the microseconds
# per operation and the ratio ours/openssl (the goal is 4 or less).
#
#   sh bench/curve25519.sh BIN_DIR
#   BENCH_RUNS=3 sh bench/curve25519.sh build/bin   # quick
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
speed="$bin/kestrin-curve25519-speed"
runs=${BENCH_RUNS:-5}
if ! command -v openssl >/dev/null 2>&1; then
  echo "curve25519: openssl is needed as the baseline; skipped"
  exit 0
fi

ed= x= oed= ox=
i=0
while [ $i -lt "$runs" ]; do
  ed="$ed $("$speed" ed25519 1 | cut -d' ' -f1)"
  x="$x $("$speed" x25519 1 | cut -d' ' -f1)"
  # "253 bits ecdh (X25519)   0.0000s  22571.4" and
  # "253 bits EdDSA (Ed25519)   0.0001s   0.0001s  17411.3   6704.3"
  out=$(openssl speed -seconds 1 ed25519 ecdhx25519 2>/dev/null)
  ox="$ox $(echo "$out" | awk '/ecdh \(X25519\)/ { print $NF }')"
  oed="$oed $(echo "$out" | awk '/EdDSA \(Ed25519\)/ { print $(NF - 1) }')"
  i=$((i + 1))
done

# median OPS_PER_SECOND...: the median, as microseconds per operation.
median() {
  echo "$@" | tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 }
    END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", 1e6 / m }'
}

printf '%-44s %9s %9s %7s\n' "median of $runs runs, microseconds per op." ours openssl ratio
for row in "Ed25519 public key / openssl Ed25519 sign:$ed:$oed" \
           "X25519 public key / openssl X25519 ECDH:$x:$ox"; do
  label=${row%%:*}
  rest=${row#*:}
  o=$(median ${rest%%:*})
  t=$(median ${rest#*:})
  printf '%-44s %9s %9s %7.2f\n' "$label" "$o" "$t" "$(echo "$o $t" | awk '{ print $1 / $2 }')"
done
