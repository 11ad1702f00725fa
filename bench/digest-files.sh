#!/bin/sh
# Times kestrin-digest on many files, side by side with coreutils, files in
# the page cache, commands taking turns:
#   check  -c over a list of BENCH_CHECK_FILES files of 1 MiB, written by
#          sha256sum, against sha256sum -c on the same list (target: ratio
#          <= 1.0); also with kestrin's portable code, as coreutils has no
#          SHA instructions
#   jobs   BENCH_BIG_FILES files of BENCH_BIG_MB MiB with -j BENCH_BIG_FILES
#          against our serial run (target: >= 5x faster on 8 cores) and
#          against xargs -P running one sha256sum per file
#   small  BENCH_SMALL_FILES files of 4 KiB on one command line against
#          sha256sum (start-up and per-file cost; target: ratio <= 1.0)
# Ratios are median time ours / median time theirs (best: of the fastest
# runs); below 1 means ours is faster.  The processor count is printed.
#
#   sh bench/digest-files.sh BIN_DIR
#   BENCH_RUNS=3 BENCH_BIG_MB=64 sh bench/digest-files.sh build/bin   # quick
#
# BENCH_RUNS         runs per command (default 5)
# BENCH_CHECK_FILES  default 1000
# BENCH_BIG_FILES    default 8
# BENCH_BIG_MB       default 256
# BENCH_SMALL_FILES  default 10000
# BENCH_DIR          where the inputs are made (default $TMPDIR or /tmp)
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
digest="$bin/kestrin-digest"
runs=${BENCH_RUNS:-5}
check_files=${BENCH_CHECK_FILES:-1000}
big_files=${BENCH_BIG_FILES:-8}
big_mb=${BENCH_BIG_MB:-256}
small_files=${BENCH_SMALL_FILES:-10000}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}}

. "$(dirname "$0")/lib.sh"
bench_need_python digest-files

work=$(mktemp -d "$dir/kestrin-digest-files.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# make_files DIR COUNT KIB: COUNT files of KIB KiB of random bytes.
make_files() {
  mkdir -p "$1"
  python3 - "$1" "$2" "$3" <<'EOF'
import os, sys
d, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    with open(os.path.join(d, "f%06d" % i), "wb") as f:
        f.write(os.urandom(kib * 1024))
EOF
  cat "$1"/* > /dev/null  # into the page cache
}

echo "processors: $(nproc) online to this process, $(getconf _NPROCESSORS_ONLN) in the machine; $(uname -m)"
echo "median of $runs runs, taking turns; ratio = ours / theirs; speed-up = theirs / ours"
echo "ours / theirs                                  ours time  their time"

# check: the same list, written by sha256sum, read by both.
make_files "$work/check" "$check_files" 1024
(cd "$work/check" && sha256sum f* > "$work/check.list")
cd "$work/check"
set -- $(measure "$runs" /dev/null "$digest" -c -a sha256 "$work/check.list" \
  -- /dev/null env KESTRIN_PORTABLE=1 "$digest" -c -a sha256 "$work/check.list" \
  -- /dev/null sha256sum -c "$work/check.list")
ratio_line "check $check_files x 1 MiB / sha256sum -c" "$1" "$2" "$7" "$8"
ratio_line "check, portable code / sha256sum -c" "$4" "$5" "$7" "$8"
set -- $(measure "$runs" /dev/null "$digest" -j 0 -c -a sha256 "$work/check.list" \
  -- /dev/null sha256sum -c "$work/check.list")
ratio_line "check -j 0 / sha256sum -c" "$1" "$2" "$4" "$5"
cd "$work"
rm -rf "$work/check"

# jobs: N big files, -j N against serial and against xargs -P N.
make_files "$work/big" "$big_files" $((big_mb * 1024))
cd "$work/big"
set -- $(measure "$runs" /dev/null "$digest" -j "$big_files" -a sha256 f* \
  -- /dev/null "$digest" -a sha256 f* \
  -- /dev/null sh -c "ls f* | xargs -P $big_files -n 1 sha256sum")
ratio_line "-j $big_files, $big_files x $big_mb MiB / serial" "$1" "$2" "$4" "$5"
ratio_line "-j $big_files / xargs -P $big_files sha256sum" "$1" "$2" "$7" "$8"
set -- $(measure "$runs" /dev/null env KESTRIN_PORTABLE=1 "$digest" -j "$big_files" -a sha256 f* \
  -- /dev/null env KESTRIN_PORTABLE=1 "$digest" -a sha256 f* \
  -- /dev/null sh -c "ls f* | xargs -P $big_files -n 1 sha256sum")
ratio_line "portable -j $big_files / portable serial" "$1" "$2" "$4" "$5"
ratio_line "portable -j $big_files / xargs -P $big_files sha256sum" "$1" "$2" "$7" "$8"
cd "$work"
rm -rf "$work/big"

# small: many files of 4 KiB on one command line.
make_files "$work/small" "$small_files" 4
cd "$work/small"
set -- $(measure "$runs" /dev/null "$digest" -a sha256 f* \
  -- /dev/null env KESTRIN_PORTABLE=1 "$digest" -a sha256 f* \
  -- /dev/null sha256sum f*)
ratio_line "$small_files x 4 KiB / sha256sum" "$1" "$2" "$7" "$8"
ratio_line "$small_files x 4 KiB, portable / sha256sum" "$4" "$5" "$7" "$8"
set -- $(measure "$runs" /dev/null "$digest" -a md5 f* -- /dev/null md5sum f*)
ratio_line "$small_files x 4 KiB, md5 / md5sum" "$1" "$2" "$4" "$5"
cd "$work"
rm -rf "$work/small"
