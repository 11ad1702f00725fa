#!/bin/sh
# Times kestrin-digest on folder trees and on many tiny files, files in the
# page cache, commands taking turns:
#   tree   -r over BENCH_TREE_FILES files of 4 KiB in 100 folders, against
#          find | LC_ALL=C sort | xargs sha256sum (target: ratio <= 1.0),
#          and -r -j 8 against -r alone (target: speed-up >= 4x)
#   wide   -r over one folder of BENCH_WIDE_FILES empty files, against
#          find | LC_ALL=C sort | xargs sha256sum (target: ratio <= 1.0)
#   tiny   -c over a list of BENCH_TINY_LINES lines naming one file of 3
#          bytes, -j 8 against -j 1 (target: never slower, ratio <= 1.0)
# Ratios are median time ours / median time theirs (best: of the fastest
# runs); below 1 means ours is faster.
#
#   sh bench/digest-tree.sh BIN_DIR
#
# BENCH_RUNS         runs per command (default 5)
# BENCH_TREE_FILES   default 10000
# BENCH_WIDE_FILES   default 100000
# BENCH_TINY_LINES   default 200000
# BENCH_DIR          where the inputs are made (default $TMPDIR or /tmp)
set -eu

bin=$(cd "${1:-build/bin}" && pwd)
digest="$bin/kestrin-digest"
runs=${BENCH_RUNS:-5}
tree_files=${BENCH_TREE_FILES:-10000}
wide_files=${BENCH_WIDE_FILES:-100000}
tiny_lines=${BENCH_TINY_LINES:-200000}
dir=${BENCH_DIR:-${TMPDIR:-/tmp}}

. "$(dirname "$0")/lib.sh"
bench_need_python digest-tree

work=$(mktemp -d "$dir/kestrin-digest-tree.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

echo "processors: $(nproc) online to this process; $(uname -m)"
echo "median of $runs runs, taking turns; ratio = ours / theirs; speed-up = theirs / ours"
echo "ours / theirs                                  ours time  their time"

python3 - "$work/tree" "$tree_files" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    d = os.path.join(root, "d%03d" % (i % 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%06d" % i), "wb") as f:
        f.write(os.urandom(4096))
EOF
cat "$work"/tree/*/* > /dev/null
cd "$work"
set -- $(measure "$runs" /dev/null "$digest" -r -a sha256 tree \
  -- /dev/null "$digest" -r -j 8 -a sha256 tree \
  -- /dev/null sh -c "find tree -type f | LC_ALL=C sort | xargs sha256sum")
ratio_line "-r, $tree_files x 4 KiB / find|sort|xargs sha256sum" "$1" "$2" "$7" "$8"
ratio_line "-r -j 8 / find|sort|xargs sha256sum" "$4" "$5" "$7" "$8"
ratio_line "-r -j 8 / -r" "$4" "$5" "$1" "$2"

python3 - "$work/wide" "$wide_files" <<'EOF'
import os, sys
os.mkdir(sys.argv[1])
for i in range(int(sys.argv[2])):
    open(os.path.join(sys.argv[1], "entry-of-a-wide-folder-%06d" % i), "wb").close()
EOF
cd "$work"
set -- $(measure "$runs" /dev/null "$digest" -r -a sha256 wide \
  -- /dev/null sh -c "find wide -type f | LC_ALL=C sort | xargs sha256sum")
ratio_line "-r, 1 folder of $wide_files / find|sort|xargs" "$1" "$2" "$4" "$5"
echo "  peak memory of -r: $3 KiB"
rm -rf "$work/wide"

mkdir "$work/tiny"
cd "$work/tiny"
printf abc > a
yes 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  a' | head -n "$tiny_lines" > list
set -- $(measure "$runs" /dev/null "$digest" -c -a sha256 --quiet -j 8 list \
  -- /dev/null "$digest" -c -a sha256 --quiet -j 1 list)
ratio_line "-c -j 8 / -j 1, $tiny_lines x 3 bytes" "$1" "$2" "$4" "$5"
