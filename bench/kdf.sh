#!/bin/sh
# PBKDF2-HMAC-SHA256 with 100,000 iterations and scrypt with N = 16384,
# r = 8, p = 1, each one run of kestrin-kdf-speed against python3's
# hashlib.pbkdf2_hmac and hashlib.scrypt (openssl's code), timed as whole
# processes, taking turns.  The interpreter's start-up (python3 importing
# hashlib and doing nothing) is measured alongside and taken off python's
# times.  Printed: the medians and best runs in seconds and the ratios
# ours/theirs (below 1 means ours is faster; the goal is 1.2 or less).
#
#   sh bench/kdf.sh BIN_DIR
#   BENCH_RUNS=3 sh bench/kdf.sh build/bin   # quick
set -eu
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

bin=$(cd "${1:-build/bin}" && pwd)
speed="$bin/kestrin-kdf-speed"
runs=${BENCH_RUNS:-7}
bench_need_python kdf
# The interpreter itself, not a wrapper script that would add its own
# start-up time.
python=$(python3 -c 'import sys; print(sys.executable)')

pbkdf2_py='import hashlib; hashlib.pbkdf2_hmac("sha256", b"password", b"salt", 100000, 32)'
scrypt_py='import hashlib; hashlib.scrypt(b"password", salt=b"salt", n=16384, r=8, p=1, maxmem=1 << 26, dklen=32)'

# Make sure both sides compute the same thing before timing them.
ours=$("$speed" pbkdf2-sha256 100000)
theirs=$("$python" -c "${pbkdf2_py%;*}; print(${pbkdf2_py#*; }.hex())")
[ "$ours" = "$theirs" ] || { echo "kdf: pbkdf2 results differ: $ours $theirs" >&2; exit 1; }
ours=$("$speed" scrypt 16384 8 1)
theirs=$("$python" -c "${scrypt_py%;*}; print(${scrypt_py#*; }.hex())")
[ "$ours" = "$theirs" ] || { echo "kdf: scrypt results differ: $ours $theirs" >&2; exit 1; }

# report LABEL OURS THEIRS START: lines "median best peak" of measure.
report() {
  awk -v l="$1" -v o="$2" -v t="$3" -v s="$4" 'BEGIN {
    split(o, a, " "); split(t, b, " "); split(s, c, " ")
    tm = b[1] - c[1]; tb = b[2] - c[2]
    printf "%-34s %8.3f %8.3f %8.3f %8.3f %7.2f %7.2f %8.1f\n", l, a[1], a[2], tm, tb,
      a[1] / tm, a[2] / tb, a[3] / 1024 }'
}

printf '%-34s %8s %8s %8s %8s %7s %7s %8s\n' "median of $runs runs, seconds" ours best \
  python best median best "MiB RSS"
set -- $(measure "$runs" /dev/null "$speed" pbkdf2-sha256 100000 \
  -- /dev/null "$python" -c "$pbkdf2_py" -- /dev/null "$python" -c 'import hashlib')
report "PBKDF2-HMAC-SHA256, 100000 iter." "$1 $2 $3" "$4 $5 $6" "$7 $8 $9"
set -- $(measure "$runs" /dev/null "$speed" scrypt 16384 8 1 \
  -- /dev/null "$python" -c "$scrypt_py" -- /dev/null "$python" -c 'import hashlib')
report "scrypt N=16384 r=8 p=1" "$1 $2 $3" "$4 $5 $6" "$7 $8 $9"
echo "(python's times less its start-up; ratios ours/theirs, medians then best runs)"
