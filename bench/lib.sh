# Shared by the benchmark scripts; sourced after `set -eu`.
#
#   measure RUNS INPUT CMD... [-- INPUT CMD...]...
#       runs the commands RUNS times, taking turns, each with INPUT on
#       standard input (/dev/null for none) and its output discarded; prints
#       "MEDIAN_SECONDS BEST_SECONDS PEAK_KIB", one line per command.
#   measure --bare RUNS INPUT CMD... [-- INPUT CMD...]...
#       the same for start-up times: each command run alone, no peak taken,
#       exit status 1 accepted (measure.py says more).
#   bench_need_python NAME
#       ends the script with a note when python3 is missing.
#   ratio_line LABEL MEDIAN_OURS BEST_OURS MEDIAN_THEIRS BEST_THEIRS
#       prints one line of a side-by-side comparison: both times, the ratio
#       ours / theirs of the medians and of the best runs, the speed-up.
#   symtrans_forms SYMTRANS DIR
#       writes DIR/advanced, DIR/transport and DIR/base64 (base64 -w 72)
#       from DIR/canonical, checks that the first two convert back, and
#       reads them all into the page cache; ends the script if they do not.
#   size_of FILE
#       prints the size of FILE in bytes.
#
# The peak resident set comes from GNU time when /usr/bin/time is installed
# (Debian package `time`), else from sampling the process; which one is said
# once on standard error.

bench_lib_dir=$(cd "$(dirname "$0")" && pwd)

bench_need_python() {
  if ! command -v python3 >/dev/null 2>&1; then
    echo "$1: python3 is needed to time the runs; skipped"
    exit 0
  fi
}

if /usr/bin/time -f %M true >/dev/null 2>&1; then
  echo "(peak RSS from GNU time)" >&2
else
  echo "(peak RSS sampled every millisecond: /usr/bin/time is not installed)" >&2
fi

measure() {
  python3 "$bench_lib_dir/measure.py" "$@"
}

ratio_line() {
  awk -v l="$1" -v a="$2" -v ba="$3" -v b="$4" -v bb="$5" 'BEGIN {
    printf "%-44s %8.3f s %8.3f s  ratio %5.2f  (best %5.2f)  speed-up %5.2fx\n", l, a, b, a / b, ba / bb, b / a }'
}

symtrans_forms() {
  "$1" -s advanced < "$2/canonical" > "$2/advanced"
  "$1" -s transport < "$2/canonical" > "$2/transport"
  base64 -w 72 < "$2/canonical" > "$2/base64"
  for f in transport advanced; do
    "$1" -s canonical < "$2/$f" | cmp -s - "$2/canonical" || {
      echo "symtrans: $f output does not convert back"
      exit 1
    }
  done
  cat "$2"/* > /dev/null
}

size_of() { wc -c < "$1" | tr -d ' '; }
