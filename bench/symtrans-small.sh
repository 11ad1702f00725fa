#!/bin/sh
# Times symtrans on many small atoms, the shape of keys, certificates and
# agent files: a canonical file written by small-atoms.py from a fixed seed
# (at 200 MB about 148,000 items, each a chain of 20 to 60 nested lists, and
# 26 million atoms of 1 to 16 octets), and its advanced and transport forms.
# Each direction is timed side by side with its peer over the same payload:
#   canonical -> canonical   against cat of the canonical file
#   advanced  -> canonical   against base64 -d of the canonical bytes' base64
#   transport -> canonical   against base64 -d, likewise
#   canonical -> transport   against base64 -w 72 of the canonical file
#   canonical -> advanced    against base64 -w 72, likewise
#   --hash=sha256            against sha256sum of the canonical file
# Rows give throughput over each command's own input and median wall time;
# ratios are of median wall times (below 1 means symtrans is faster).  With
# BENCH_BASELINE naming another symtrans binary (an older build), it is
# timed in the same turns and its ratios are printed too.
#
#   sh bench/symtrans-small.sh BIN_DIR
#   BENCH_SIZE_MB=50 BENCH_RUNS=3 sh bench/symtrans-small.sh build/bin   # quick
#
# BENCH_SIZE_MB   size of the canonical input (default 200)
# BENCH_RUNS      runs per command (default 3)
# BENCH_SEED      seed of the generator (default 4711)
# BENCH_DIR       where the inputs are made (default $TMPDIR or /tmp); the
#                 advanced form is about 17 times the canonical size
# BENCH_BASELINE  a second symtrans to time beside the first
#
# Targets: canonical -> canonical at least 500 MB/s and at most 10 x cat;
# advanced -> canonical and transport -> canonical at most 1.5 x base64 -d;
# canonical -> transport and canonical -> advanced at most 2.0 x base64
# -w 72; --hash=sha256 at most 1.5 x sha256sum.
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
symtrans="$bin/symtrans"
size_mb=${BENCH_SIZE_MB:-200}
runs=${BENCH_RUNS:-3}
seed=${BENCH_SEED:-4711}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}}
baseline=${BENCH_BASELINE:-}
here=$(cd "$(dirname "$0")" && pwd)

if [ ! -x "$symtrans" ]; then
  echo "symtrans: not built; skipped"
  exit 0
fi
. "$here/lib.sh"
bench_need_python symtrans-small

work=$(mktemp -d "$dir/symtrans-small.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

python3 "$here/small-atoms.py" "$seed" "$size_mb" "$work/canonical" 2> "$work/counts"
symtrans_forms "$symtrans" "$work"
# Tokens: every atom, and every list's two parentheses.
counts() { python3 -c 'import re, sys; print(re.search(r"(\d+) " + sys.argv[2], open(sys.argv[1]).read()).group(1))' "$work/counts" "$1"; }
atoms=$(counts atoms)
lists=$(counts lists)
tokens=$((atoms + 2 * lists))
printf 'input: %s bytes canonical (%s atoms, %s lists), %s advanced, %s transport, %s base64; %s runs each\n' \
  "$(size_of "$work/canonical")" "$atoms" "$lists" "$(size_of "$work/advanced")" "$(size_of "$work/transport")" \
  "$(size_of "$work/base64")" "$runs"

# report NAME INPUT SECONDS: throughput over INPUT's size.
report() {
  python3 -c 'import sys; n, b, t = sys.argv[1:]; print("%-28s %8.1f MB/s  %7.3f s" % (n, int(b) / float(t) / 1e6, float(t)))' \
    "$1" "$(size_of "$2")" "$3"
}

ratio() {
  python3 -c 'import sys; a, b = map(float, sys.argv[2:]); print("ratio %s: %.2f" % (sys.argv[1], a / b))' "$@"
}

# pair NAME INPUT "SYMTRANS ARGS" PEER_NAME PEER_INPUT PEER_CMD...: symtrans
# (and the baseline) with ARGS beside the peer, taking turns.
pair() {
  name=$1
  input=$2
  args=$3
  peer=$4
  peer_input=$5
  shift 5
  if [ -n "$baseline" ]; then
    set -- $(measure "$runs" "$input" "$symtrans" $args -- "$input" "$baseline" $args -- "$peer_input" "$@")
    report "symtrans $name" "$input" "$1"
    report "baseline $name" "$input" "$4"
    report "$peer" "$peer_input" "$7"
    ratio "symtrans $name / $peer" "$1" "$7"
    ratio "baseline $name / $peer" "$4" "$7"
  else
    set -- $(measure "$runs" "$input" "$symtrans" $args -- "$peer_input" "$@")
    report "symtrans $name" "$input" "$1"
    report "$peer" "$peer_input" "$4"
    ratio "symtrans $name / $peer" "$1" "$4"
  fi
  last=$1
}

pair "canonical -> canonical" "$work/canonical" "-s canonical" "cat" "$work/canonical" cat
python3 -c 'import sys; t, n = float(sys.argv[1]), int(sys.argv[2]); print("canonical -> canonical: %.1f ns per token (%d tokens)" % (t / n * 1e9, n))' \
  "$last" "$tokens"
pair "advanced -> canonical" "$work/advanced" "-s canonical" "base64 -d" "$work/base64" base64 -d
pair "transport -> canonical" "$work/transport" "-s canonical" "base64 -d" "$work/base64" base64 -d
pair "canonical -> transport" "$work/canonical" "-s transport" "base64 -w 72" "$work/canonical" base64 -w 72
pair "canonical -> advanced" "$work/canonical" "-s advanced" "base64 -w 72" "$work/canonical" base64 -w 72
pair "--hash=sha256" "$work/canonical" "--hash=sha256" "sha256sum" "$work/canonical" sha256sum
