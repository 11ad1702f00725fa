#!/bin/sh
# Times symtrans on a generated input of S-expressions (many items with
# short strings, text, display hints and binary data of 16 bytes to 64 KiB,
# one string of 1 MiB): canonical to advanced, advanced to canonical,
# canonical to transport, transport to canonical and --hash=sha256, each as
# throughput of the input in MB/s and peak resident memory.  Canonical to
# transport is compared with coreutils `base64 -w 72` over the same
# canonical bytes, transport to canonical with `base64 -d`, as ratios of
# median wall times (below 1 means symtrans is faster).
#
#   sh bench/symtrans.sh BIN_DIR
#   BENCH_SIZE_MB=32 BENCH_RUNS=3 sh bench/symtrans.sh build/bin   # quick
#
# BENCH_SIZE_MB  size of the canonical input (default 256)
# BENCH_RUNS     runs per command (default 5)
# BENCH_DIR      where the inputs are made (default $TMPDIR or /tmp)
#
# Targets: both transport directions no slower than base64; peak RSS under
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
pool = os.urandom(4 << 20)
words = [b"alpha", b"beta", b"gamma-ray", b"x.509", b"key:id", b"_tmp", b"sha256", b"rsa-pkcs1"]
def v(s):
    return str(len(s)).encode() + b":" + s
total, n, big = 0, 0, False
with open(sys.argv[2], "wb") as out:
    while total < size:
        n += 1
        note = b'note number %d: some "quoted" text\twith tabs' % n
        blen = rng.randint(1024, 65536) if rng.random() < 0.9 else rng.randint(16, 1024)
        if not big and total > size // 2:
            blen, big = 1 << 20, True
        off = rng.randint(0, len(pool) - blen)
        item = b"".join([
            b"(", v(b"entry"), b"(", v(b"id"), v(str(n).encode()), b")",
            b"(", v(b"name"), v(rng.choice(words)), b")",
            b"(", v(b"note"), v(note), b")",
            b"(", v(b"blob"), b"[", v(b"application/octet-stream"), b"]", v(pool[off:off + blen]), b")",
            b"(", v(b"tags"), b"".join(v(t) for t in rng.sample(words, 3)), b"))"])
        out.write(item)
        total += len(item)
EOF

"$symtrans" -s advanced < "$work/canonical" > "$work/advanced"
"$symtrans" -s transport < "$work/canonical" > "$work/transport"
base64 -w 72 < "$work/canonical" > "$work/base64"
"$symtrans" -s canonical < "$work/transport" | cmp -s - "$work/canonical" || {
  echo "symtrans: transport output does not convert back"
  exit 1
}
cat "$work"/* > /dev/null  # into the page cache

size_of() { wc -c < "$1" | tr -d ' '; }
canonical_bytes=$(size_of "$work/canonical")
printf 'input: %s bytes canonical, %s advanced, %s transport; longest string 1 MiB; %s runs each\n' \
  "$canonical_bytes" "$(size_of "$work/advanced")" "$(size_of "$work/transport")" "$runs"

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

row "canonical -> advanced" "$work/canonical" "$symtrans" -s advanced
row "advanced -> canonical" "$work/advanced" "$symtrans" -s canonical
row "--hash=sha256" "$work/canonical" "$symtrans" --hash=sha256
pair "canonical -> transport" "$work/canonical" "$symtrans" -s transport -- \
  "base64 -w 72" "$work/canonical" base64 -w 72
pair "transport -> canonical" "$work/transport" "$symtrans" -s canonical -- \
  "base64 -d" "$work/base64" base64 -d
