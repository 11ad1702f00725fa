#!/bin/sh
# keyimport on one PEM file of 10,000 RSA 2048-bit private keys: keys per
# second and peak resident memory, beside those of a run on one key.  Then
# 1,000 of those keys encrypted in the traditional way (Proc-Type and
# DEK-Info DES-EDE3-CBC, the passphrase from a file), beside `openssl
# storeutl` on the same file with the same passphrase: the ratio of the
# times, ours over openssl's.
#
#   sh bench/keyimport.sh BIN_DIR
#   KEYIMPORT_BASELINE=/path/to/older/keyimport sh bench/keyimport.sh build/bin
#
# With KEYIMPORT_BASELINE set, that build runs on the same file, taking
# turns with this one, and the ratio of their rates is printed (above 1
# means this build is faster).  The keys are made once with the openssl
# command line and kept beside the build (not in the tree): 1,000 distinct
# keys, the file holding each of them ten times (conversion time does not
# depend on which key it is, and making 10,000 keys takes minutes).
set -eu
bin=$1
cache=${KEYIMPORT_BENCH_DIR:-$bin/../bench-data}
distinct=1000
copies=10
count=$((distinct * copies))
keys=$cache/rsa2048-x$count.pem
runs=${BENCH_RUNS:-5}

if [ ! -s "$keys" ]; then
  command -v openssl >/dev/null 2>&1 || { echo "openssl not found: skipped"; exit 0; }
  mkdir -p "$cache/parts"
  echo "generating $distinct RSA 2048-bit keys (once)"
  i=0
  while [ $i -lt $distinct ]; do echo $i; i=$((i + 1)); done |
    xargs -P 4 -I N sh -c \
      'openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
         openssl rsa -traditional -out "$0/parts/N.pem" 2>/dev/null' "$cache"
  cat "$cache"/parts/*.pem > "$cache/distinct.pem"
  : > "$keys.tmp"
  i=0
  while [ $i -lt $copies ]; do cat "$cache/distinct.pem" >> "$keys.tmp"; i=$((i + 1)); done
  mv "$keys.tmp" "$keys"
  rm -rf "$cache/parts" "$cache/distinct.pem"
fi
[ "$(grep -c 'BEGIN RSA PRIVATE KEY' "$keys")" -eq $count ] || { echo "bad key file $keys"; exit 1; }

one=$cache/rsa2048-x1.pem
sed -n '1,/END RSA PRIVATE KEY/p' "$keys" > "$one"

. "$(dirname "$0")/lib.sh"
bench_need_python keyimport
size=$(wc -c < "$keys")
rate() { awk "BEGIN { printf \"%d\", $count / $1 }"; }

if [ -n "${KEYIMPORT_BASELINE:-}" ]; then
  # this build and the baseline on all keys, then this build on one key
  set -- $(measure "$runs" /dev/null "$bin/keyimport" "$keys" -- /dev/null "$KEYIMPORT_BASELINE" "$keys" \
    -- /dev/null "$bin/keyimport" "$one")
  median=$1 rss_all=$3 base_median=$4 rss_one=$9
  echo "keyimport: $count RSA 2048-bit keys ($size bytes of PEM), median of $runs runs:" \
    "$(rate "$median") keys/s (${median}s); baseline $(rate "$base_median") keys/s (${base_median}s);" \
    "rate ratio $(awk "BEGIN { printf \"%.2f\", $base_median / $median }")"
else
  set -- $(measure "$runs" /dev/null "$bin/keyimport" "$one" -- /dev/null "$bin/keyimport" "$keys")
  rss_one=$3 median=$4 rss_all=$6
  echo "keyimport: $count RSA 2048-bit keys ($size bytes of PEM), median of $runs runs:" \
    "$(rate "$median") keys/s (${median}s)"
fi
echo "keyimport: peak RSS ${rss_all} KiB for $count keys, ${rss_one} KiB for one key"

# The distinct keys, each encrypted with DES-EDE3-CBC by `openssl rsa`.
enc=$cache/rsa2048-des3-x$distinct.pem
pass=$cache/passphrase
[ -s "$pass" ] || echo "kestrin bench passphrase" > "$pass"
if [ ! -s "$enc" ]; then
  echo "encrypting $distinct keys with DES-EDE3-CBC (once)"
  rm -rf "$cache/parts"
  mkdir -p "$cache/parts"
  awk -v dir="$cache/parts" -v n=$distinct '/BEGIN RSA PRIVATE KEY/ { k++ } k > n { exit }
    { print > (dir "/" k ".pem") }' "$keys"
  i=1
  while [ $i -le $distinct ]; do echo $i; i=$((i + 1)); done |
    xargs -P 4 -I N openssl rsa -traditional -des3 -passout "file:$pass" \
      -in "$cache/parts/N.pem" -out "$cache/parts/N.enc" 2>/dev/null
  i=1
  : > "$enc.tmp"
  while [ $i -le $distinct ]; do cat "$cache/parts/$i.enc" >> "$enc.tmp"; i=$((i + 1)); done
  mv "$enc.tmp" "$enc"
  rm -rf "$cache/parts"
fi
[ "$(grep -c 'DEK-Info: DES-EDE3-CBC' "$enc")" -eq $distinct ] || { echo "bad key file $enc"; exit 1; }
if ! command -v openssl >/dev/null 2>&1; then
  echo "keyimport: openssl is needed for the encrypted keys; skipped"
  exit 0
fi
set -- /dev/null "$bin/keyimport" --passphrase-file="$pass" "$enc" \
  -- /dev/null openssl storeutl -passin "file:$pass" "$enc"
[ -n "${KEYIMPORT_BASELINE:-}" ] && set -- "$@" -- /dev/null "$KEYIMPORT_BASELINE" --passphrase-file="$pass" "$enc"
set -- $(measure "$runs" "$@")
line="keyimport: $distinct DES-EDE3-CBC encrypted keys, median of $runs runs: ${1}s, openssl storeutl ${4}s,"
line="$line ratio $(awk "BEGIN { printf \"%.2f\", $1 / $4 }")x"
[ -n "${KEYIMPORT_BASELINE:-}" ] && line="$line; baseline ${7}s, $(awk "BEGIN { printf \"%.2f\", $7 / $4 }")x"
echo "$line (times ours over openssl's)"
