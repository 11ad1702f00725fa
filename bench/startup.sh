#!/bin/sh
# Start-up of every tool beside coreutils `sha256sum /dev/null`: the median
# wall time of 1,000 runs of each (the commands taking turns), and its ratio
# to sha256sum's (below 1 means faster); and the shared libraries each tool
# loads.  Each tool does the least a script would ask of it:
#   symtrans < /dev/null, keyimport < /dev/null,
#   kestrin-digest -a sha256 /dev/null,
#   kestrin-randstream 0 (a refused seed: its stream would never end).
#
#   sh bench/startup.sh BIN_DIR
#   BENCH_STARTUP_RUNS=200 sh bench/startup.sh build/bin   # quick
#
# Targets: every ratio at most 1.0; each tool loads libc only (and GMP,
# for keyimport).
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
runs=${BENCH_STARTUP_RUNS:-1000}
. "$(dirname "$0")/lib.sh"
bench_need_python startup

peer=$(command -v sha256sum) || { echo "startup: sha256sum not found; skipped"; exit 0; }
for t in symtrans keyimport kestrin-digest kestrin-randstream; do
  [ -x "$bin/$t" ] || { echo "startup: $t not built; skipped"; exit 0; }
done

if command -v ldd >/dev/null 2>&1; then
  for t in symtrans keyimport kestrin-digest kestrin-randstream; do
    libs=$(ldd "$bin/$t" | awk '$1 !~ /^(linux-vdso|\/)/ { printf " %s", $1 }')
    printf '%-20s loads%s\n' "$t" "$libs"
  done
fi

set -- $(measure --bare "$runs" /dev/null "$peer" /dev/null \
  -- /dev/null "$bin/symtrans" \
  -- /dev/null "$bin/keyimport" \
  -- /dev/null "$bin/kestrin-digest" -a sha256 /dev/null \
  -- /dev/null "$bin/kestrin-randstream" 0)
peer_s=$1
shift 3
printf '%-20s %7.3f ms  (%s runs)\n' "sha256sum /dev/null" "$(python3 -c "print($peer_s * 1000)")" "$runs"
for t in symtrans keyimport kestrin-digest kestrin-randstream; do
  python3 -c 'import sys; n, a, b = sys.argv[1:]; print("%-20s %7.3f ms  ratio %.2f" % (n, float(a) * 1000, float(a) / float(b)))' \
    "$t" "$1" "$peer_s"
  shift 3
done
