#!/bin/sh
# Times symtrans on a generated input of mixed S-expressions: nested lists
# of tokens, quoted strings with escapes, numbers, display hints and binary
# strings of 1 byte to 1 MiB (sizes spread evenly on a log scale, so that
# most strings are short and most bytes are in long ones).  Each direction
# -- canonical to advanced, advanced to canonical, canonical to transport,
# transport to canonical -- is timed side by side with coreutils base64
# over the same canonical bytes: encoding directions against
# `base64 -w 72`, decoding directions against `base64 -d` of that text.
# Rows give throughput over each command's own input, median wall time and
# peak resident memory; ratios are of median wall times (below 1 means
# symtrans is faster).  --hash=sha256 is timed on its own.
#
#   sh bench/symtrans.sh BIN_DIR
#   BENCH_SIZE_MB=32 BENCH_RUNS=3 sh bench/symtrans.sh build/bin   # quick
#
# BENCH_SIZE_MB  size of the canonical input (default 256)
# BENCH_RUNS     runs per command (default 5)
# BENCH_DIR      where the inputs are made (default $TMPDIR or /tmp)
#
# Targets: transport -> canonical <= 0.5 x base64 -d, canonical ->
# transport <= 0.7 x base64 -w 72, advanced -> canonical <= 1.0 x
# base64 -d, canonical -> advanced <= 0.8 x base64 -w 72; peak RSS under
# 8 MiB plus the longest string (1 MiB).
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
symtrans="$bin/symtrans"
size_mb=${BENCH_SIZE_MB:-256}
runs=${BENCH_RUNS:-5}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}}

if [ ! -x "$symtrans" ]; then
  echo "symtrans: not built; skipped"
  exit 0
fi
. "$(dirname "$0")/lib.sh"
bench_need_python symtrans

work=$(mktemp -d "$dir/symtrans-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The input: items of the form
#   (entry (id N) (name WORD) (note TEXT) (blob [HINT]BINARY) (tags W W W))
python3 - "$size_mb" "$work/canonical" <<'EOF'
import os, random, sys
size = int(sys.argv[1]) * 1048576
rng = random.Random(4711)
pool = os.urandom(3 << 20)
words = [b"alpha", b"beta", b"gamma-ray", b"x.509", b"key:id", b"_tmp", b"sha256", b"rsa-pkcs1",
         b"public-key", b"n", b"e", b"signature", b"data", b"hash", b"*", b"/usr/lib"]
hints = [b"application/octet-stream", b"image/png", b"text/plain; charset=utf-8", b"bin"]
texts = [b'a "quoted" word', b"back\\slash", b"tab\tseparated", b"two\nlines", b"plain text with spaces",
         b"carriage\r\nreturn", b"", b"3com", b"x y"]
def v(s):
    return str(len(s)).encode() + b":" + s
def binary():
    n = int(2 ** rng.uniform(0, 20))  # 1 B to 1 MiB
    off = rng.randrange(len(pool) - n)
    return pool[off:off + n]
def atom():
    k = rng.random()
    if k < 0.35:
        return v(rng.choice(words))
    if k < 0.55:
        return v(rng.choice(texts) + b" %d" % rng.randrange(1000))
    if k < 0.65:
        return v(b"%d" % rng.randrange(1 << 30))
    if k < 0.85:
        return v(binary())
    return b"[" + v(rng.choice(hints)) + b"]" + v(binary())
def expr(depth):
    if depth >= 4 or rng.random() < 0.6:
        return atom()
    return b"(" + v(rng.choice(words)) + b"".join(expr(depth + 1) for _ in range(rng.randrange(1, 6))) + b")"
total = 0
with open(sys.argv[2], "wb") as out:
    while total < size:
        item = b"(" + v(b"entry") + b"".join(expr(1) for _ in range(rng.randrange(2, 6))) + b")"
        out.write(item)
        total += len(item)
EOF

symtrans_forms "$symtrans" "$work"
canonical_bytes=$(size_of "$work/canonical")
printf 'input: %s bytes canonical, %s advanced, %s transport, %s base64; strings up to 1 MiB; %s runs each\n' \
  "$canonical_bytes" "$(size_of "$work/advanced")" "$(size_of "$work/transport")" "$(size_of "$work/base64")" "$runs"

# report NAME INPUT SECONDS KIB: throughput over INPUT's size, and peak RSS.
report() {
  python3 -c 'import sys; n, b, t, r = sys.argv[1:]; print("%-24s %8.1f MB/s  %7.3f s  peak RSS %6.2f MiB" % (n, int(b) / float(t) / 1e6, float(t), int(r) / 1024))' \
    "$1" "$(size_of "$2")" "$3" "$4"
}

# row NAME INPUT CMD...: one command timed on its own.
row() {
  name=$1
  input=$2
  shift 2
  set -- $(measure "$runs" "$input" "$@")
  report "$name" "$input" "$1" "$3"
}

# pair NAME INPUT CMD... -- NAME INPUT CMD...: two commands timed taking
# turns; prints both rows and the ratio of the first's time to the second's.
# The words of the first command must hold no blanks.
pair() {
  name_a=$1
  input_a=$2
  shift 2
  cmd_a=
  while [ "$1" != -- ]; do
    cmd_a="$cmd_a $1"
    shift
  done
  shift
  name_b=$1
  input_b=$2
  shift 2
  set -- $(measure "$runs" "$input_a" $cmd_a -- "$input_b" "$@")
  report "$name_a" "$input_a" "$1" "$3"
  report "$name_b" "$input_b" "$4" "$6"
  python3 -c 'import sys; a, b = map(float, sys.argv[2:]); print("ratio %s: %.2f" % (sys.argv[1], a / b))' \
    "$name_a / $name_b" "$1" "$4"
}

pair "canonical -> advanced" "$work/canonical" "$symtrans" -s advanced -- \
  "base64 -w 72" "$work/canonical" base64 -w 72
pair "advanced -> canonical" "$work/advanced" "$symtrans" -s canonical -- \
  "base64 -d" "$work/base64" base64 -d
pair "canonical -> transport" "$work/canonical" "$symtrans" -s transport -- \
  "base64 -w 72" "$work/canonical" base64 -w 72
pair "transport -> canonical" "$work/transport" "$symtrans" -s canonical -- \
  "base64 -d" "$work/base64" base64 -d
row "--hash=sha256" "$work/canonical" "$symtrans" --hash=sha256
